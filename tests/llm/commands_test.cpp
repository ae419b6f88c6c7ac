// The LLM settings commands through the dispatcher (and once over the
// loopback bridge), with the provider fake, a knowledge base and a private HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/shell/serve.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "tests/fakes/llm_provider_fake.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;
using fakes::LlmProviderFake;
using fakes::LlmReply;
using fakes::LlmRequestKind;

//! A store whose writes can be made to fail.
class FlakyStore final : public CredentialStore {
public:
    // Reads ignore fail_writes, so a key that is already stored can still be looked up while
    // saving is broken.
    Result<std::optional<std::string>> get(const std::string& s, const std::string& a) override { return inner.get(s, a); }
    Result<void> set(const std::string& s, const std::string& a, const std::string& v) override {
        // The check comes before the inner store is touched, so a refused write leaves the old
        // entry in place. FailedSavesChangeNothing expects this text at the end of the command's
        // error.
        if (fail_writes) return fail("Secret Service is locked");
        return inner.set(s, a, v);
    }
    Result<bool> remove(const std::string& s, const std::string& a) override {
        // Removal counts as a write, so clearing a key fails under the same switch.
        if (fail_writes) return fail("Secret Service is locked");
        return inner.remove(s, a);
    }
    // Public so that tests can seed and read entries directly, without going through the failure
    // switch.
    MemoryCredentialStore inner;
    bool fail_writes = false;
};

// Remembers a variable's value when built and puts it back when destroyed; it changes nothing in
// between. A variable that was unset is kept as an empty optional, so it is unset again rather
// than set to an empty string.
class EnvVar {
public:
    explicit EnvVar(const char* name) : name_(name) {
        // The value is copied into a string because a later setenv may invalidate the pointer
        // getenv returned.
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Not a copy: the name must outlive the object, which the string literals used by the fixture
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

// Member order matters here. The two EnvVar members record HOME and USERPROFILE before SetUp
// overwrites them, and endpoints_ needs the address of fake_. Destruction runs in reverse, so the
// core goes before the store, the endpoints, the fake, the restored environment and the temporary
// folders.
class LlmCommandsTest : public ::testing::Test {
protected:
    // The environment is changed before the core is built, so settings looked up under HOME at
    // that point come from the empty private folder and not from the account running the tests.
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        ::unsetenv("USERPROFILE");
        core_ = build_core(store_);
        // A short limit keeps the hanging listing in SavingDoesNotWaitForAHangingProbe down to
        // about three seconds.
        core_->llm->http.listing_timeout_s = 3;
    }
    // Opens a database in its own folder and shares one handle between exec() and the core's state
    // slot. Until a test calls this, commands find no knowledge base, which several tests check
    // first. A failed ASSERT leaves this helper but not the calling test.
    void open_kb() {
        auto kb = KnowledgeBase::open(kb_dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        kb_ = *kb;
        *core_->app->kb->lock() = kb_;
    }
    // Writes rows behind the commands' back. Needs open_kb() first, since kb_ is null until then.
    void exec(const std::string& sql) {
        auto c = kb_->connection();
        ASSERT_TRUE(c);
        auto r = (*c)->execute_batch(sql);
        ASSERT_TRUE(r) << r.error().message();
    }
    // Runs a command to completion and parses its answer as JSON. A failure is recorded but does
    // not stop the test; the caller then gets a null Json.
    Json value(const std::string& name, Json args = Json::object()) {
        auto o = core_->dispatcher->invoke_blocking(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": " << o.text;
        return o.ok ? Json::parse(o.text) : Json();
    }
    // The counterpart of value(): expects the command to fail and returns the message as plain
    // text, not JSON.
    std::string error(const std::string& name, Json args = Json::object()) {
        auto o = core_->dispatcher->invoke_blocking(name, std::move(args));
        EXPECT_FALSE(o.ok) << name << " answered " << o.text;
        return o.text;
    }
    // Builds the four required fields, pointed at the fixture's fake. A test that starts its own
    // fake has to replace base_url afterwards.
    Json config_json(const std::string& provider, const std::string& key, Json extra = Json::object()) {
        Json c = {{"provider", provider}, {"base_url", fake_.base_url()}, {"model", "m"}, {"api_key", key}};
        // Runs last so that extra can replace a required field as well as add one: {"model",
        // "other"} overrides "m".
        for (auto& [k, v] : extra.items()) c[k] = v;
        return c;
    }
    // Looks at the provider's own entry in the inner store, so it works while writes fail. A store
    // error and a missing entry both come back as nullopt.
    std::optional<std::string> stored(const std::string& provider) {
        auto v = store_->inner.get(credential_service(kLlmKeyArea), llm_key_account(provider));
        return v ? *v : std::nullopt;
    }
    // A file that cannot be opened yields an empty string, so compare against expected content,
    // not just for equality of two reads.
    std::string file_text(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The live settings with the real key, which get_llm_config would show masked. Returned by
    // value, so a copy taken before a command can be compared with the state after it.
    LlmConfig memory() { return core_->llm->config->snapshot(); }

    testing::TempDir home_;
    testing::TempDir kb_dir_;
    EnvVar saved_home_{"HOME"};
    EnvVar saved_profile_{"USERPROFILE"};
    LlmProviderFake fake_;
    fakes::ScopedLlmEndpoints endpoints_{fake_.base_url()};
    std::shared_ptr<FlakyStore> store_ = std::make_shared<FlakyStore>();
    std::unique_ptr<Core> core_;
    std::shared_ptr<KnowledgeBase> kb_;
};

// Sends one out-of-range or boundary value at a time and reads it back through the command, so the
// clamp is checked on what a user would see.
TEST_F(LlmCommandsTest, UpdateClampsAndMasks) {
    struct Case {
        const char* key;
        Json sent;
        Json stored;
    };
    // The pairs mark the range ends. A token cap of 100 rises to 512 while 513 passes untouched,
    // so 512 is a floor and not a rounding step. Zero calls per session becomes 1, but zero is
    // kept for the cache lifetime and for the number of reused messages.
    const Case cases[] = {
        {"daily_budget_usd", 0.5, 1.0},         {"daily_budget_usd", 20000, 10000.0},
        {"budget_alert_threshold", 0.0, 0.1},   {"budget_alert_threshold", 1.5, 1.0},
        {"per_query_max_tokens", 100, 512},     {"per_query_max_tokens", 513, 513},
        {"per_query_max_tokens", 200000, 128000}, {"per_session_max_calls", 0, 1},
        {"per_session_max_calls", 50000, 10000}, {"prompt_cache_ttl_seconds", 0, 0},
        {"context_reuse_max_messages", 0, 0},
    };
    for (const auto& c : cases) {
        value("update_llm_config", {{"newConfig", config_json("openai", "sk-1", {{c.key, c.sent}})}});
        EXPECT_EQ(value("get_llm_config")[c.key], c.stored) << c.key << " " << c.sent;
    }
    auto shown = value("get_llm_config");
    EXPECT_EQ(shown["api_key"], "********");
    EXPECT_TRUE(shown["planner_model"].is_null());
    // Only the four required keys: the rest take their defaults.
    value("update_llm_config", {{"newConfig", config_json("openai", "********")}});
    // This default of 16000 is also the starting point of the chain in
    // EnforcementTightensAndSaves.
    EXPECT_EQ(memory().per_query_max_tokens, 16000u);
    // The mask was resolved to the key already held for openai; the eight asterisks were not saved
    // as a key.
    EXPECT_EQ(memory().api_key, "sk-1");
    // Only the argument name is camel case. Inside the object the fields are snake case, so
    // baseUrl does not satisfy base_url.
    EXPECT_EQ(error("update_llm_config", {{"newConfig", {{"provider", "openai"}, {"baseUrl", "u"}, {"model", "m"}, {"api_key", ""}}}}),
              "invalid args `newConfig` for command `update_llm_config`: missing field `base_url`");
}

TEST_F(LlmCommandsTest, MaskStandsForTheSameProvidersKeyOnly) {
    value("update_llm_config", {{"newConfig", config_json("openai", "sk-openai")}});
    EXPECT_EQ(stored("openai"), "sk-openai");
    // Switching provider with the mask must not carry OpenAI's key over.
    value("update_llm_config", {{"newConfig", config_json("anthropic", "********")}});
    // Memory held OpenAI's key a moment ago. With no entry for Anthropic, the mask resolves to an
    // empty key.
    EXPECT_EQ(memory().api_key, "");
    // An empty key is shown as empty rather than masked, so the page can tell "no key" from
    // "hidden key".
    EXPECT_EQ(value("get_llm_config")["api_key"], "");
    // Resolving the mask to nothing must not create an entry either.
    EXPECT_FALSE(stored("anthropic"));
    value("update_llm_config", {{"newConfig", config_json("anthropic", "sk-ant")}});
    // Back to OpenAI with the mask: OpenAI's own stored key.
    value("update_llm_config", {{"newConfig", config_json("openai", "********")}});
    // Memory held sk-ant just before this save, so the key can only have come from OpenAI's entry
    // in the store.
    EXPECT_EQ(memory().api_key, "sk-openai");
    // Switching provider leaves the other provider's entry alone.
    EXPECT_EQ(stored("anthropic"), "sk-ant");
    // Seven or nine asterisks are a key like any other; the empty key clears the entry.
    value("update_llm_config", {{"newConfig", config_json("openai", "*********")}});
    // The mask is matched exactly: nine asterisks are stored as they are, where eight would have
    // kept sk-openai.
    EXPECT_EQ(stored("openai"), "*********");
    value("update_llm_config", {{"newConfig", config_json("openai", "")}});
    EXPECT_FALSE(stored("openai"));
    EXPECT_EQ(value("get_llm_config")["api_key"], "");
    // The listing's mask resolves the same way: Anthropic's own key is sent.
    value("fetch_available_models", {{"config", config_json("anthropic", "********")}});
    auto seen = fake_.requests();
    // A single request in total: the saves above did not contact the provider, only the listing
    // did.
    ASSERT_EQ(seen.size(), 1u);
    // The current provider is openai with an empty key, so this key was looked up by the provider
    // named in the request.
    EXPECT_EQ(seen[0].header("x-api-key"), "sk-ant");
}

TEST_F(LlmCommandsTest, SettingsFileNeverHoldsTheKey) {
    value("update_llm_config", {{"newConfig", config_json("gemini", "sk-secret-gem", {{"planner_model", "p"}})}});
    const fs::path file = home_.path() / ".korvudb_llm.json";
    auto text = file_text(file);
    EXPECT_EQ(text.find("sk-secret-gem"), std::string::npos);
    // The field stays in the file as an empty string. A file without api_key is treated as invalid
    // on load, as the first case of AnInvalidSettingsFileGivesDefaultsAndOneWarning shows.
    EXPECT_NE(text.find("\"api_key\": \"\""), std::string::npos);
    EXPECT_NE(text.find("\"planner_model\": \"p\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // The next start reads the file and takes the key from the store.
    auto again = load_llm_config(store_.get());
    // load_llm_config is called directly with the store, so nothing here can come from the running
    // core's memory.
    EXPECT_EQ(again.provider, "gemini");
    EXPECT_EQ(again.api_key, "sk-secret-gem");
}

TEST_F(LlmCommandsTest, SettingsFileFollowsHomeThenUserProfile) {
    testing::TempDir profile;
    ::unsetenv("HOME");
    ::setenv("USERPROFILE", profile.path().c_str(), 1);
    // The core was built while HOME was set, yet the file lands under USERPROFILE: the path is
    // worked out at each save, not once at startup.
    value("update_llm_config", {{"newConfig", config_json("openai", "k")}});
    EXPECT_TRUE(fs::exists(profile.path() / ".korvudb_llm.json"));
    // Neither: the working folder.
    testing::TempDir cwd;
    // The working folder belongs to the whole process, so it is put back before the temporary
    // folder is removed and before other tests run.
    auto old = fs::current_path();
    ::unsetenv("USERPROFILE");
    fs::current_path(cwd.path());
    value("update_llm_config", {{"newConfig", config_json("openai", "k")}});
    fs::current_path(old);
    EXPECT_TRUE(fs::exists(cwd.path() / ".korvudb_llm.json"));
}

TEST_F(LlmCommandsTest, FailedSavesChangeNothing) {
    value("update_llm_config", {{"newConfig", config_json("openai", "sk-old")}});
    // A full copy, so the comparison below covers the model as well as the key.
    const LlmConfig before = memory();

    store_->fail_writes = true;
    auto e = error("update_llm_config", {{"newConfig", config_json("openai", "sk-new", {{"model", "other"}})}});
    EXPECT_EQ(e, "the LLM key could not be saved: Secret Service is locked");
    // The request also changed the model. Nothing of it may stick when the key could not be
    // stored.
    EXPECT_EQ(memory(), before);
    // An unchanged key needs no store write: the file and memory follow.
    value("update_llm_config", {{"newConfig", config_json("openai", "********", {{"model", "other"}})}});
    // Writes still fail here. The mask resolved to sk-old, which is what the store already holds,
    // so the save went through without a store write.
    EXPECT_EQ(memory().model, "other");
    store_->fail_writes = false;

    // A settings file that cannot be written: the error names it, memory stays.
    ::setenv("HOME", (home_.path() / "missing" / "dir").c_str(), 1);
    // HOME now points below a folder that does not exist, and saving does not create it. The key
    // is unchanged, so the file is the step that fails.
    auto f = error("update_llm_config", {{"newConfig", config_json("openai", "********", {{"model", "third"}})}});
    EXPECT_NE(f.find(".korvudb_llm.json"), std::string::npos) << f;
    // Memory still has the model of the last good save, so a new config counts only once its file
    // is written.
    EXPECT_EQ(memory().model, "other");
}

TEST_F(LlmCommandsTest, AnInvalidSettingsFileGivesDefaultsAndOneWarning) {
    // Three ways to be invalid: the required api_key is missing, the closing brace is missing, and
    // a number field holds a string. The last two carry a key-like text that a parser message
    // could easily quote.
    const std::string files[] = {
        R"({"provider":"openai","base_url":"u","model":"m"})",
        R"({"provider":"openai","base_url":"u","model":"m","api_key":"sk-live-SECRET-0001")",
        R"({"provider":"openai","base_url":"u","model":"m","api_key":"","per_query_max_tokens":"sk-live-SECRET-0001"})",
    };
    for (const auto& text : files) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the load below reads it.
        std::ofstream(home_.path() / ".korvudb_llm.json") << text;
        std::ostringstream out;
        auto previous = spdlog::default_logger();
        // The load logs through the default logger, so that is swapped for one that writes into
        // out. The sink keeps a reference to out, so the previous logger has to be back before out
        // goes out of scope.
        spdlog::set_default_logger(
            std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out)));
        auto config = load_llm_config(store_.get());
        spdlog::set_default_logger(previous);
        // No field is salvaged: the readable provider and model are dropped together with the
        // broken part.
        EXPECT_EQ(config, LlmConfig{}) << text;
        const std::string log = out.str();
        // A log record ends in one newline, so this proves a single record and also that no
        // multi-line parser text got in.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find((home_.path() / ".korvudb_llm.json").string()), std::string::npos) << log;
        // The warning may name the file but must not repeat its content, which could include a
        // key.
        EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    }
    // A missing file is no fault: defaults, silently.
    fs::remove(home_.path() / ".korvudb_llm.json");
    std::ostringstream out;
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out)));
    EXPECT_EQ(load_llm_config(store_.get()), LlmConfig{});
    spdlog::set_default_logger(previous);
    EXPECT_EQ(out.str(), "");
}

TEST_F(LlmCommandsTest, EarlierSingleKeyEntryMovesToTheConfiguredProvider) {
    // Seeds the older layout: one entry under a fixed account, with no provider in its name.
    ASSERT_TRUE(store_->inner.set(credential_service(kLlmKeyArea), kLlmKeyAccount, "sk-legacy"));
    std::ofstream(home_.path() / ".korvudb_llm.json")
        << R"({"provider":"anthropic","base_url":"u","model":"m","api_key":""})";
    // The file's api_key is empty, so the key comes from the old entry. Loading is also what
    // performs the move checked below.
    EXPECT_EQ(load_llm_config(store_.get()).api_key, "sk-legacy");
    EXPECT_EQ(stored("anthropic"), "sk-legacy");
    // The asterisk unwraps the Result; what is tested is the optional inside. The old entry must
    // be gone, or it could be claimed again by another provider later.
    EXPECT_FALSE(*store_->inner.get(credential_service(kLlmKeyArea), kLlmKeyAccount));
    EXPECT_FALSE(stored("openai"));
}

TEST_F(LlmCommandsTest, ConnectionTest) {
    struct Case {
        const char* provider;
        const char* key;
        std::optional<LlmReply> listing;
        bool ok;
        std::string text;
    };
    // Ollama is judged by status alone, so a 200 with a body that is not JSON passes. For OpenAI
    // the reply repeats the key twice and both copies must come out masked. Gemini and Anthropic
    // need a key that is not empty, and a single space is enough. Provider names are
    // case-sensitive: "OpenAI" is unknown.
    const Case cases[] = {
        {"ollama", "", LlmReply::raw(200, "not json", "text/plain"), true, "Successfully connected to Ollama!"},
        {"ollama", "", LlmReply::text_error(404, "nope"), false, "Ollama error status: nope"},
        {"openai", "sk-probe-key", std::nullopt, true, "Successfully connected to OpenAI!"},
        {"openai", "sk-probe-key", LlmReply::echo_key(401), false,
         R"(OpenAI error status: {"error":{"message":"Incorrect API key provided: ********. Key ******** is not valid."}})"},
        {"gemini", "", std::nullopt, false, "API key is required for Gemini"},
        {"gemini", " ", std::nullopt, true, "Gemini configured"},
        {"anthropic", "", std::nullopt, false, "API key is required for Anthropic"},
        {"anthropic", "x", std::nullopt, true, "Anthropic configured"},
        {"local_embedded", "", std::nullopt, false,
         "Embedded local inference is not available: Korvudb has no local model runtime"},
        {"OpenAI", "k", std::nullopt, false, "Unknown provider"},
    };
    for (const auto& c : cases) {
        // A fresh fake for each case, so a reply scripted for one row cannot answer the next.
        LlmProviderFake fake;
        fakes::ScopedLlmEndpoints endpoints(fake.base_url());
        // Without a scripted reply the fake gives its own default answer, which the successful
        // OpenAI case relies on.
        if (c.listing) fake.on({.kind = LlmRequestKind::Listing}, *c.listing);
        auto cfg = config_json(c.provider, c.key);
        cfg["base_url"] = fake.base_url();
        // Saving accepts an unknown provider name such as "OpenAI"; it is the connection test that
        // rejects it.
        value("update_llm_config", {{"newConfig", cfg}});
        auto o = core_->dispatcher->invoke_blocking("test_llm_connection", Json::object());
        EXPECT_EQ(o.ok, c.ok) << c.provider << " " << o.text;
        // A success is a JSON string and has to be parsed to lose its quotes, while an error is
        // already plain text.
        EXPECT_EQ(o.ok ? Json::parse(o.text).get<std::string>() : o.text, c.text) << c.provider;
    }
    auto closed = config_json("ollama", "");
    closed["base_url"] = "http://127.0.0.1:" + std::to_string(fakes::free_port());
    value("update_llm_config", {{"newConfig", closed}});
    // The wording depends on how the connection fails, so the test asks for some message and not
    // for an exact one.
    EXPECT_FALSE(error("test_llm_connection").empty());
}

TEST_F(LlmCommandsTest, SavingDoesNotWaitForAHangingProbe) {
    fake_.on({.kind = LlmRequestKind::Listing}, LlmReply::hang());
    value("update_llm_config", {{"newConfig", config_json("ollama", "")}});
    // invoke_blocking does not return until the probe ends, so it needs a thread of its own.
    auto probe = std::async(std::launch::async, [&] {
        return core_->dispatcher->invoke_blocking("test_llm_connection", Json::object());
    });
    while (fake_.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above made sure the probe has reached the provider. If the probe held the settings
    // lock during its request, this save would be stuck until the listing timed out.
    value("update_llm_config", {{"newConfig", config_json("ollama", "", {{"model", "while-probing"}})}});
    // A zero wait only asks for the state. Had the save waited for the probe, the future would be
    // ready by now.
    EXPECT_EQ(probe.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // still probing
    EXPECT_EQ(memory().model, "while-probing");
    // Blocks until the three-second limit from SetUp expires, and the probe then reports failure.
    EXPECT_FALSE(probe.get().ok);  // the listing time limit ends it
}

TEST_F(LlmCommandsTest, ListingsAndLocalModels) {
    // dall-e-3 is there to be filtered out. The remaining names come back in descending order: o1,
    // gpt-4o-mini, gpt-4o.
    fake_.on({.kind = LlmRequestKind::Listing},
             LlmReply::raw(200, fakes::llm_listing_body("openai", {"gpt-4o", "o1", "dall-e-3", "gpt-4o-mini"})));
    EXPECT_EQ(value("fetch_available_models", {{"config", config_json("openai", "k")}}),
              Json::parse(R"(["o1","gpt-4o-mini","gpt-4o"])"));
    // With an empty key a fixed list is returned, even though the fake still has a listing to
    // offer.
    EXPECT_EQ(value("fetch_available_models", {{"config", config_json("openai", "")}}),
              Json::parse(R"(["gpt-4o","gpt-4-turbo","gpt-3.5-turbo"])"));
    // An unknown provider, here because of its capital letter, gives an empty list and no error,
    // unlike test_llm_connection.
    EXPECT_EQ(value("fetch_available_models", {{"config", config_json("Gemini", "k")}}), Json::array());
    struct Fallback {
        const char* provider;
        LlmReply reply;
        const char* expected;
    };
    // A rejected key and unreadable bodies all end in the provider's built-in list, so the command
    // still succeeds. The Ollama reply is the same one that passes the connection test.
    const Fallback fallbacks[] = {
        {"anthropic", LlmReply::echo_key(401),
         R"(["claude-3-7-sonnet-20250219","claude-3-5-sonnet-20241022","claude-3-5-haiku-20241022","claude-3-opus-20240229"])"},
        {"gemini", LlmReply::raw(200, "<html>", "text/html"), R"(["gemini-2.0-flash"])"},
        {"ollama", LlmReply::raw(200, "not json", "text/plain"), R"(["llama3"])"},
    };
    for (const auto& f : fallbacks) {
        LlmProviderFake fake;
        fakes::ScopedLlmEndpoints endpoints(fake.base_url());
        fake.on({.kind = LlmRequestKind::Listing}, f.reply);
        auto cfg = config_json(f.provider, "k");
        cfg["base_url"] = fake.base_url();
        EXPECT_EQ(value("fetch_available_models", {{"config", cfg}}), Json::parse(f.expected)) << f.provider;
    }
    ::setenv("KORVUDB_GEMINI_ENDPOINT", ("http://127.0.0.1:" + std::to_string(fakes::free_port())).c_str(), 1);
    // A failed connection leads to the same fallback as an unreadable body. The address is changed
    // through the environment variable set just above.
    EXPECT_EQ(value("fetch_available_models", {{"config", config_json("gemini", "k")}}), Json::parse(R"(["gemini-2.0-flash"])"));
    EXPECT_EQ(error("download_local_model", {{"model", "phi-3"}}),
              "Local model download is not available: Korvudb has no model source or local model runtime");
}

TEST_F(LlmCommandsTest, BudgetStatus) {
    // The two commands differ without a knowledge base: the statistics fail, while the budget
    // status answers with zero calls.
    EXPECT_EQ(error("get_token_usage_stats"), "Knowledge base not initialized");
    // Before the knowledge base opens the status still answers.
    auto early = value("get_llm_budget_status");
    EXPECT_EQ(early["today_calls"], 0);

    open_kb();
    struct Case {
        double budget, threshold, today_cost;
        std::uint32_t session_cap, session_calls;
        bool hard;
        bool daily_alert, session_alert, hard_reached;
    };
    // The alerts include their limit: 10.0 * 0.8 = 8, so a cost of 8.0 triggers and 7.99 does not,
    // and 80 of 100 calls triggers the session alert. The hard limit needs either figure to reach
    // its full cap and enforcement to be on; the last row has both at the cap with enforcement off
    // and stays false.
    const Case cases[] = {
        {10.0, 0.8, 8.0, 100, 0, false, true, false, false},
        {10.0, 0.8, 7.99, 100, 80, false, false, true, false},
        {10.0, 0.8, 0.0, 100, 100, true, false, true, true},
        {10.0, 0.8, 10.0, 100, 0, true, true, false, true},
        {10.0, 0.8, 10.0, 100, 100, false, true, true, false},
    };
    for (const auto& c : cases) {
        // Starting from an empty table makes the row inserted next the whole of today's usage,
        // hence today_calls of 1 below.
        exec("DELETE FROM llm_usage_logs");
        exec(fmt::format("INSERT INTO llm_usage_logs (provider, model, operation, total_cost_usd) VALUES ('o','m','x',{})",
                         c.today_cost));
        value("update_llm_config",
              {{"newConfig", config_json("ollama", "", {{"daily_budget_usd", c.budget},
                                                        {"budget_alert_threshold", c.threshold},
                                                        {"per_session_max_calls", c.session_cap},
                                                        {"enforce_budget_hard_limit", c.hard}})}});
        *core_->llm->session_calls->lock() = c.session_calls;
        // The session counter was set directly in the core's state, because no LLM call is made in
        // this test.
        auto s = value("get_llm_budget_status");
        EXPECT_EQ(s["daily_alert_triggered"], c.daily_alert) << c.today_cost;
        EXPECT_EQ(s["session_alert_triggered"], c.session_alert) << c.session_calls;
        EXPECT_EQ(s["hard_limit_reached"], c.hard_reached) << c.today_cost << " " << c.session_calls;
        EXPECT_EQ(s["today_calls"], 1);
    }
    // The stored settings are shown as the guard applies them.
    core_->llm->config->lock()->daily_budget_usd = std::numeric_limits<double>::quiet_NaN();
    // Written straight into the live config, past the clamping in update_llm_config, so the status
    // has to correct the values itself.
    core_->llm->config->lock()->per_query_max_tokens = 100;
    auto s = value("get_llm_budget_status");
    // NaN has no place in a range and falls back to 10.0, whereas the token cap of 100 is raised
    // to its floor of 512.
    EXPECT_EQ(s["daily_budget_usd"], 10.0);
    EXPECT_EQ(s["per_query_max_tokens"], 512);
    auto keys = Json::array();
    for (auto& [k, v] : s.items()) keys.push_back(k);
    // Names and order are both compared, so adding, renaming or moving a field of the answer fails
    // here.
    EXPECT_EQ(keys, Json::parse(R"(["daily_budget_usd","budget_alert_threshold","per_query_max_tokens",
        "per_session_max_calls","enforce_budget_hard_limit","today_estimated_cost_usd","today_calls","session_calls",
        "daily_alert_triggered","session_alert_triggered","hard_limit_reached"])"));
}

TEST_F(LlmCommandsTest, UsageStatsPeriods) {
    open_kb();
    // One row for each window: two hours, three days and twenty days old. The windows nest, so the
    // expected counts are 1, 2 and 3.
    exec("INSERT INTO llm_usage_logs (provider, model, operation, created_at) VALUES "
         "('o','m','x',datetime('now','-2 hours')), ('o','m','x',datetime('now','-3 day')), "
         "('o','m','x',datetime('now','-20 day'))");
    struct Case {
        Json period;
        const char* label;
        int calls;
    };
    // An unrecognised period is not an error. "Today" with a capital, an empty string and no
    // period at all are answered as a week, and the label says so.
    const Case cases[] = {{"today", "today", 1}, {"Today", "week", 2}, {nullptr, "week", 2}, {"", "week", 2},
                          {"month", "month", 3}};
    for (const auto& c : cases) {
        Json args = Json::object();
        // A null period in the table means the argument is left out, not sent as null.
        if (!c.period.is_null()) args["period"] = c.period;
        auto s = value("get_token_usage_stats", args);
        EXPECT_EQ(s["period"], c.label);
        EXPECT_EQ(s["total_calls"], c.calls) << c.label;
    }
}

TEST_F(LlmCommandsTest, CallsAfterAnIdAreListedOldestFirst) {
    open_kb();
    // This row exists before the mark is taken and must not show up in the later listing.
    exec("INSERT INTO llm_usage_logs (provider, model, operation, prompt_tokens, completion_tokens, total_cost_usd, "
         "success, latency_ms) VALUES ('openai','gpt-4o-mini','before',1,1,0.0,1,5)");
    // Without an id: where the list stands now, and no calls.
    auto mark = value("list_llm_calls");
    EXPECT_EQ(mark["calls"], Json::array());
    // The caller keeps this id and passes it back later to get just the calls made since.
    const std::int64_t from = mark["last_id"];
    exec("INSERT INTO llm_usage_logs (provider, model, operation, prompt_tokens, completion_tokens, total_cost_usd, "
         "success, latency_ms) VALUES ('openai','gpt-4o-mini','agent_director_plan',900,40,0.0002,1,1010), "
         "('openai','gpt-4o-mini','generate_sql',1200,30,0.0003,0,1240)");
    auto after = value("list_llm_calls", Json{{"afterId", from}});
    ASSERT_EQ(after["calls"].size(), 2u);
    // The two inserts take the next two ids, and last_id moves to the newest one, ready for the
    // next request.
    EXPECT_EQ(after["last_id"], from + 2);
    const Json& first = after["calls"][0];
    EXPECT_EQ(first["operation"], "agent_director_plan");
    EXPECT_EQ(first["model"], "gpt-4o-mini");
    EXPECT_EQ(first["prompt_tokens"], 900);
    EXPECT_EQ(first["completion_tokens"], 40);
    EXPECT_EQ(first["latency_ms"], 1010);
    EXPECT_EQ(first["success"], true);
    // Failed calls are listed too, and the stored 0 comes back as a JSON false.
    EXPECT_EQ(after["calls"][1]["success"], false);
    // The id itself is excluded, so asking again from the newest id yields nothing twice.
    EXPECT_EQ(value("list_llm_calls", Json{{"afterId", from + 2}})["calls"], Json::array());
}

TEST_F(LlmCommandsTest, ProviderPreference) {
    EXPECT_EQ(value("get_provider_preference"), "local_only");
    // The match is exact: wrong case, a leading space and an empty string are refused and quoted
    // back unchanged. This happens with no knowledge base open, so the value is checked before the
    // storage.
    for (const char* bad : {"Local_only", " prefer_cloud", ""})
        EXPECT_EQ(error("set_provider_preference", {{"preference", bad}}),
                  fmt::format("invalid provider preference '{}' — must be 'local_only' or 'prefer_cloud'", bad));
    // A valid value gets past that check and then fails, because there is nowhere to save it.
    EXPECT_EQ(error("set_provider_preference", {{"preference", "prefer_cloud"}}), "Knowledge base not initialized");
    open_kb();
    // A new knowledge base starts at local_only, and the refused attempts above left no trace.
    EXPECT_EQ(value("get_provider_preference"), "local_only");
    value("set_provider_preference", {{"preference", "prefer_cloud"}});
    EXPECT_EQ(value("get_provider_preference"), "prefer_cloud");
}

// Usage rows over the last 14 days that put each figure exactly on its gate.
void boundary_rows(const std::function<void(const std::string&)>& exec, bool just_over) {
    // 20 generate_sql calls, 19 successful (0.95 and, for SQL, 0.95 >= 0.92);
    // total cost 0.4 (0.02 per call); latencies 1..20 ms but the p95 row at
    // position floor(0.95 * 20) = 19 is the largest: 6000 (or 6001).
    for (int i = 0; i < 20; ++i) {
        int latency = i == 19 ? (just_over ? 6001 : 6000) : i + 1;
        // The first row carries the whole cost and the one failure: 0.4 / 20 = 0.02 per call and
        // 19 / 20 = 0.95 successful.
        exec(fmt::format("INSERT INTO llm_usage_logs (provider, model, operation, total_cost_usd, success, latency_ms) "
                         "VALUES ('openai','gpt-4o','generate_sql',{},{},{})",
                         i == 0 ? 0.4 : 0.0, i == 0 ? 0 : 1, latency));
    }
    // The 99999 row would ruin the end-to-end figure if it were counted.
    exec("INSERT INTO phase0_benchmarks (suite, scenario, metric_name, metric_value, metric_unit) VALUES "
         "('s','a','dashboard_refresh_ms',3000.0,'ms'), ('s','a','end_to_end_ms',9000.0,'ms'), "
         "('s','old','end_to_end_ms',99999.0,'ms')");
    // Moves that row 31 days back, out of the benchmark window, so the observed value stays 9000.
    exec("UPDATE phase0_benchmarks SET created_at = datetime('now','-31 day') WHERE scenario = 'old'");
}

TEST_F(LlmCommandsTest, ReleaseGateBoundaries) {
    EXPECT_EQ(error("evaluate_release_gates"), "Knowledge base not initialized");
    open_kb();
    // Nothing measured: cost, latency and benchmarks pass, the two rates fail.
    auto empty = value("evaluate_release_gates");
    EXPECT_FALSE(empty["passed"]);
    std::vector<bool> passed;
    for (const auto& g : empty["evaluations"]) passed.push_back(g["passed"]);
    // The order is fixed: cost, the two success rates, p95 latency, then the two benchmarks.
    // Having no data fails the rates but not the limits that ask for "at most".
    EXPECT_EQ(passed, (std::vector<bool>{true, false, false, true, true, true}));

    boundary_rows([&](const std::string& sql) { exec(sql); }, false);
    auto report = value("evaluate_release_gates");
    // With each figure exactly on its limit the report must pass, so the comparisons include the
    // limit.
    EXPECT_TRUE(report["passed"]) << report.dump();
    EXPECT_EQ(report["evaluations"][0], Json::parse(R"({"gate":"llm_cost_per_call_usd","target":"<= 0.02","observed":"0.020000","passed":true})"));
    EXPECT_EQ(report["evaluations"][1]["observed"], "0.9500");
    EXPECT_EQ(report["evaluations"][3]["observed"], "6000");
    EXPECT_EQ(report["evaluations"][5]["observed"], "9000.00");
    EXPECT_EQ(report["baseline"]["llm_p95_latency_ms"], 6000);

    // One millisecond more on the p95 row, with the other figures untouched, is enough to fail the
    // latency gate and the whole report.
    exec("UPDATE llm_usage_logs SET latency_ms = 6001 WHERE latency_ms = 6000");
    auto over = value("evaluate_release_gates");
    EXPECT_FALSE(over["passed"]);
    EXPECT_FALSE(over["evaluations"][3]["passed"]);
}

TEST_F(LlmCommandsTest, EnforcementTightensAndSaves) {
    open_kb();
    // Cost and latency failing, with 16000 tokens: 16000 -> 12000 -> 10000.
    for (int i = 0; i < 20; ++i)
        exec("INSERT INTO llm_usage_logs (provider, model, operation, total_cost_usd, success, latency_ms) "
             "VALUES ('openai','gpt-4o','generate_sql',1.0,1,9000)");
    value("update_llm_config", {{"newConfig", config_json("openai", "sk-e")}});
    // Memory and file are both recorded, because a dry run must leave the two alone.
    const LlmConfig before = memory();
    const std::string file_before = file_text(home_.path() / ".korvudb_llm.json");

    auto dry = value("enforce_release_gates", {{"dryRun", true}});
    EXPECT_TRUE(dry["dry_run"]);
    EXPECT_FALSE(dry["passed_before_enforcement"]);
    ASSERT_EQ(dry["actions"].size(), 4u);
    EXPECT_EQ(dry["actions"][0], Json::parse(R"({"gate":"llm_cost_per_call_usd","field":"per_query_max_tokens",
        "previous_value":"16000","next_value":"12000","reason":"Cost gate failed; tighten token budget.","applied":false})"));
    // The latency step starts from the 12000 proposed by the cost step and not from the stored
    // 16000, so steps build on each other even in a dry run.
    EXPECT_EQ(dry["actions"][2]["previous_value"], "12000");
    EXPECT_EQ(dry["actions"][2]["next_value"], "10000");
    EXPECT_EQ(memory(), before);
    EXPECT_EQ(file_text(home_.path() / ".korvudb_llm.json"), file_before);

    // A null dryRun counts as false, so this run really applies the steps.
    auto applied = value("enforce_release_gates", {{"dryRun", nullptr}});
    EXPECT_FALSE(applied["dry_run"]);
    EXPECT_TRUE(applied["actions"][0]["applied"]);
    EXPECT_GT(applied["applied_at_ms"].get<std::int64_t>(), 0);
    // Both token steps took effect: 16000 to 12000 for cost, then to 10000 for latency.
    EXPECT_EQ(memory().per_query_max_tokens, 10000u);
    EXPECT_EQ(memory().per_session_max_calls, 80u);
    EXPECT_EQ(memory().context_reuse_max_messages, 8u);
    // Enforcement saves the whole config, and the key has to survive that.
    EXPECT_EQ(memory().api_key, "sk-e");
    EXPECT_NE(file_text(home_.path() / ".korvudb_llm.json").find("\"per_query_max_tokens\": 10000"), std::string::npos);
    // Once tightened, a second run changes nothing more for those gates.
    EXPECT_EQ(value("enforce_release_gates")["actions"].size(), 0u);
}

TEST_F(LlmCommandsTest, ValidityAndBenchmarkRulesMeetOnTheCache) {
    open_kb();
    // A single failed SQL call puts both success rates at zero. Cost and latency have nothing to
    // complain about, so the steps below come from the rate and benchmark rules.
    exec("INSERT INTO llm_usage_logs (provider, model, operation, success) VALUES ('o','m','generate_sql',0)");
    exec("INSERT INTO phase0_benchmarks (suite, scenario, metric_name, metric_value, metric_unit) VALUES "
         "('s','a','dashboard_refresh_ms',5000.0,'ms'), ('s','a','end_to_end_ms',10000.0,'ms')");
    value("update_llm_config", {{"newConfig", config_json("ollama", "")}});
    auto r = value("enforce_release_gates", {{"dryRun", true}});
    std::vector<std::string> steps;
    for (const auto& a : r["actions"])
        steps.push_back(a["field"].get<std::string>() + ":" + a["previous_value"].get<std::string>() + ">" +
                        a["next_value"].get<std::string>());
    // The rate rule switches the cache off and the benchmark rule, running later, switches it on
    // again with a longer lifetime. The third step reads false as the previous value because it
    // sees the second step's result, so changing the rule order changes the outcome.
    EXPECT_EQ(steps, (std::vector<std::string>{"enable_context_reuse:true>false", "enable_prompt_cache:true>false",
                                               "enable_prompt_cache:false>true", "prompt_cache_ttl_seconds:300>600"}));
    // rfind with position 0 tests for a prefix. Unlike null, a string is not accepted for the
    // flag.
    EXPECT_EQ(error("enforce_release_gates", {{"dryRun", "yes"}}).rfind("invalid args `dryRun`", 0), 0u);
}

TEST_F(LlmCommandsTest, OverTheBridge) {
    value("update_llm_config", {{"newConfig", config_json("openai", "sk-bridge-secret")}});
    BridgeServer server(*core_->dispatcher, *core_->events);
    // Port 0 lets the system choose a free port, and start returns the one it got.
    auto port = server.start(0);
    ASSERT_TRUE(port) << port.error().message();
    httplib::Client client("127.0.0.1", *port);
    auto r = client.Post("/ipc/invoke/get_llm_config", {{"X-Korvu-Key", server.key()}}, "{}", "application/json");
    ASSERT_TRUE(r);
    // Searches the raw body, so the key would be found in whichever field it leaked.
    EXPECT_EQ(r->body.find("sk-bridge-secret"), std::string::npos);
    auto answer = Json::parse(r->body);
    EXPECT_TRUE(answer["ok"]);
    EXPECT_EQ(answer["value"]["api_key"], "********");
    // What the page got back, sent back unchanged, keeps the key.
    auto back = client.Post("/ipc/invoke/update_llm_config", {{"X-Korvu-Key", server.key()}},
                            Json{{"newConfig", answer["value"]}}.dump(), "application/json");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body, R"({"ok":true,"value":null})");
    // The page sent the mask back, and it resolved to the stored key instead of replacing it.
    EXPECT_EQ(memory().api_key, "sk-bridge-secret");
    // The server holds references to the core's dispatcher and events, so it is stopped before the
    // fixture takes the core down.
    server.stop();
}

}  // namespace
}  // namespace korvu
