/*
 * Checks how the language model settings are read from a JSON file in the home directory and how
 * the API key moves from that file into a credential store. The fixture points HOME at an empty
 * directory and keeps credentials in memory, so tests write a file, load it, and look at the
 * config, the store and the file afterwards. A separate test covers the identifier and call
 * counter of a new LlmState.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/platform/credential_store.hpp"
#include "app/state/llm_state.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;

// Changes HOME for the whole process, so tests of this fixture must not run at the same time in
// one process.
class LlmSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process number and test name keep the directories of parallel runs apart; leftovers from
        // an earlier run with the same name are removed first.
        home_ = fs::temp_directory_path() / ("korvu-llm-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
        // getenv gives null for an unset variable, and a string must not be built from null. The
        // old value has to be saved before setenv replaces it.
        old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", old_home_.c_str(), 1);
        fs::remove_all(home_);
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // test goes on to load it.
    void write(const std::string& text) { std::ofstream(home_ / ".korvudb_llm.json") << text; }
    std::string read() {
        std::ifstream in(home_ / ".korvudb_llm.json");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path home_;
    std::string old_home_;
    MemoryCredentialStore store_;
};

// Three of the four required keys, without braces. Tests add api_key themselves, since its value,
// or its absence, is what they vary.
constexpr const char* kRequired = R"("provider":"openai","base_url":"https://api.example","model":"gpt-x")";

TEST_F(LlmSettingsTest, FaultyFilesGiveTheWholeDefault) {
    // One fault discards everything, including the valid provider and model beside it. 4294967296
    // is 2 to the power of 32, one more than an unsigned 32-bit number can hold.
    const std::string faulty[] = {
        R"({"provider":"openai","base_url":"u","model":"m"})",                      // api_key missing
        std::string("{") + kRequired + R"(,"api_key":"","per_session_max_calls":-1})",  // negative unsigned
        std::string("{") + kRequired + R"(,"api_key":"","per_query_max_tokens":4294967296})",
        std::string("{") + kRequired + R"(,"api_key":"","enable_prompt_cache":"yes"})",
        std::string("{") + kRequired + R"(,"api_key":"","model":"again"})",        // a key given twice
        std::string("{") + kRequired + R"(,"api_key":""} trailing)",
        std::string("{") + kRequired + R"(,"api_key":"")",                          // unclosed
        "[]",
        "not json",
        "{\"provider\":\"\xff\",\"base_url\":\"u\",\"model\":\"m\",\"api_key\":\"\"}",  // not UTF-8
    };
    for (const auto& text : faulty) {
        write(text);
        auto c = load_llm_config(&store_);
        EXPECT_EQ(c.provider, "ollama") << text;
        EXPECT_EQ(c.model, "llama3") << text;
    }
}

TEST_F(LlmSettingsTest, NoFileGivesDefaults) {
    auto c = load_llm_config(&store_);
    EXPECT_EQ(c.provider, "ollama");
    EXPECT_EQ(c.per_query_max_tokens, 16000u);
    EXPECT_TRUE(c.enable_prompt_cache);
    EXPECT_FALSE(c.planner_model);
}

TEST_F(LlmSettingsTest, RequiredKeysOnlyTakeDefaultsForTheRest) {
    write(std::string("{") + kRequired + R"(,"api_key":"","temperature":0.3})");
    auto c = load_llm_config(&store_);
    EXPECT_EQ(c.provider, "openai");
    EXPECT_EQ(c.base_url, "https://api.example");
    EXPECT_EQ(c.model, "gpt-x");
    EXPECT_EQ(c.api_key, "");
    EXPECT_EQ(c.per_query_max_tokens, 16000u);
    EXPECT_EQ(c.per_session_max_calls, 100u);
    EXPECT_DOUBLE_EQ(c.daily_budget_usd, 10.0);
    EXPECT_TRUE(c.enable_prompt_cache);
    EXPECT_EQ(c.context_reuse_max_messages, 12u);
}

TEST_F(LlmSettingsTest, EmptyFileKeyTakesTheStoredKey) {
    write(std::string("{") + kRequired + R"(,"api_key":""})");
    // Stored under kLlmKeyAccount, while the tests below use the account made for openai; loading
    // has to find a key in this place too.
    ASSERT_TRUE(store_.set(credential_service(kLlmKeyArea), kLlmKeyAccount, "sk-stored"));
    EXPECT_EQ(load_llm_config(&store_).api_key, "sk-stored");
}

TEST_F(LlmSettingsTest, KeyInTheFileMovesIntoTheStore) {
    write(std::string("{") + kRequired + R"(,"api_key":"sk-from-file","daily_budget_usd":3})");
    auto c = load_llm_config(&store_);
    EXPECT_EQ(c.api_key, "sk-from-file");
    EXPECT_DOUBLE_EQ(c.daily_budget_usd, 3.0);
    auto stored = store_.get(credential_service(kLlmKeyArea), llm_key_account("openai"));
    // The outer value tells whether the lookup worked, the inner one whether there is an entry,
    // hence the double dereference below.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, "sk-from-file");
    // The file no longer holds the key, keeps the rest, and only its owner can read it.
    std::string text = read();
    EXPECT_EQ(text.find("sk-from-file"), std::string::npos);
    // The key name has to stay with an empty value: a file without api_key would load as the whole
    // default, losing provider and model. The space after the colon shows that the file was
    // written anew.
    EXPECT_NE(text.find("\"api_key\": \"\""), std::string::npos);
    EXPECT_NE(text.find("gpt-x"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((home_ / ".korvudb_llm.json").c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // The next start reads the key from the store.
    EXPECT_EQ(load_llm_config(&store_).api_key, "sk-from-file");
}

TEST_F(LlmSettingsTest, StoredKeyWinsOverAFileKey) {
    ASSERT_TRUE(store_.set(credential_service(kLlmKeyArea), llm_key_account("openai"), "sk-stored"));
    write(std::string("{") + kRequired + R"(,"api_key":"sk-old"})");
    EXPECT_EQ(load_llm_config(&store_).api_key, "sk-stored");
    // The key from the file is not used, yet it is still wiped from the file.
    EXPECT_EQ(read().find("sk-old"), std::string::npos);
}

TEST_F(LlmSettingsTest, PlaceholderKeyCountsAsNotConfigured) {
    write(std::string("{") + kRequired + R"(,"api_key":"REPLACE_ME"})");
    EXPECT_EQ(load_llm_config(&store_).api_key, "");
    // The placeholder must not reach the store either, where it would later be taken for a real
    // key.
    EXPECT_FALSE(*store_.get(credential_service(kLlmKeyArea), llm_key_account("openai")));
}

TEST_F(LlmSettingsTest, PathRule) {
    EXPECT_EQ(llm_settings_path(), home_.string() + "/.korvudb_llm.json");
    // An empty HOME still counts as set and gives a path at the root. Only when HOME is unset does
    // USERPROFILE apply, and with neither the name is relative to the working directory.
    setenv("HOME", "", 1);
    EXPECT_EQ(llm_settings_path(), "/.korvudb_llm.json");
    unsetenv("HOME");
    setenv("USERPROFILE", "/profiles/u", 1);
    EXPECT_EQ(llm_settings_path(), "/profiles/u/.korvudb_llm.json");
    unsetenv("USERPROFILE");
    EXPECT_EQ(llm_settings_path(), ".korvudb_llm.json");
}

TEST(LlmState, SessionIdentifierIsTheCreationTime) {
    // A null store is accepted here, so a state can be created without any credentials.
    auto s = LlmState::create(nullptr);
    ASSERT_TRUE(s->session_id.starts_with("korvudb-session-"));
    // The prefix is 16 characters long. The assertion before it has to be fatal, because substr
    // throws when the string is shorter than that.
    auto digits = s->session_id.substr(16);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(*s->session_calls->lock(), 0u);
}

}  // namespace
}  // namespace korvu
