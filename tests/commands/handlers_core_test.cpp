/*
 * Sends commands by name through a Dispatcher that holds the full command table and compares the
 * decoded JSON replies with exact expected values. Each fixture test gets its own table, runtime
 * and dispatcher, and replies are parsed in one helper that also reports a failed command. The
 * local model test steers its command through environment variables, which belong to the whole
 * process, so the fixture clears them before a test body runs. The last test needs no dispatcher:
 * it reads a new AppState directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/state/app_state.hpp"
#include "app/util/local_model.hpp"

namespace korvu {
namespace {

class CoreCommands : public ::testing::Test {
protected:
    CoreCommands() {
        auto t = std::make_shared<CommandTable>();
        register_all_commands(*t);
        dispatcher_ = std::make_unique<Dispatcher>(t, Context{}, runtime_);
        // A value left by the calling shell, or by a test that stopped at a failed ASSERT before
        // its own clean-up, would otherwise change the engine and the number of notes.
        for (auto* v : {kLocalModelWeightsVar, kLocalModelPathVar, kLocalModelVar}) unsetenv(v);
    }
    Json value(const std::string& name, Json args = Json::object()) {
        auto o = dispatcher_->invoke_blocking(name, std::move(args));
        EXPECT_TRUE(o.ok) << o.text;
        return Json::parse(o.text);
    }
    // Declared before dispatcher_, so it exists when the constructor hands it over and is
    // destroyed after the dispatcher that was given it.
    Runtime runtime_{1, 4};
    std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(CoreCommands, GreetKeepsTheNameAsSent) {
    // The quote, backslash, newline and non-ASCII letters have to survive being written as JSON
    // and parsed again. The empty name is accepted and gives "Hello, ! You've been greeted from
    // C++!", and the unknown argument `extra` is ignored.
    for (std::string name : std::vector<std::string>{"", "Ada", "quote\" back\\slash\nline", "Zoë 名前"}) {
        EXPECT_EQ(value("greet", {{"name", name}, {"extra", 1}}),
                  "Hello, " + name + "! You've been greeted from C++!");
    }
}

TEST_F(CoreCommands, ConnectorCatalogue) {
    // The two raw texts are compared, not parsed values, so neither an argument nor a repeated
    // call may change even the order of the output.
    auto first = dispatcher_->invoke_blocking("list_connectors", {{"ignored", true}}).text;
    EXPECT_EQ(first, dispatcher_->invoke_blocking("list_connectors", {}).text);
    auto list = Json::parse(first);
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list.front()["id"], "postgres");
    EXPECT_EQ(list.back()["id"], "local");
    const std::vector<std::string> keys = {"id", "label", "category", "description", "tags", "queryLanguage",
                                           "supportsSchemaIntrospection", "supportsSqlGeneration",
                                           "supportsWindowFunctions", "supportsTimeseriesAnalysis",
                                           "supportsForecasting", "supportsMlExperimental"};
    std::map<std::string, int> categories;
    for (const auto& c : list) {
        // Keys are collected in iteration order and compared as a vector, so moving a key fails
        // the test just as dropping one does.
        std::vector<std::string> got;
        for (auto it = c.begin(); it != c.end(); ++it) got.push_back(it.key());
        EXPECT_EQ(got, keys);
        EXPECT_FALSE(c["tags"].empty());
        EXPECT_TRUE(c["supportsSchemaIntrospection"].get<bool>());
        EXPECT_TRUE(c["supportsSqlGeneration"].get<bool>());
        // Two entries break the common pattern: mongodb has its own query language and lacks
        // window functions and forecasting, and bigquery alone has the experimental flag.
        bool mongo = c["id"] == "mongodb";
        EXPECT_EQ(c["queryLanguage"], mongo ? "mongo_select_subset" : "sql");
        EXPECT_EQ(c["supportsWindowFunctions"].get<bool>(), !mongo);
        EXPECT_EQ(c["supportsForecasting"].get<bool>(), !mongo);
        EXPECT_EQ(c["supportsMlExperimental"].get<bool>(), c["id"] == "bigquery");
        categories[c["category"]]++;
    }
    // The counts add up to the nine entries asserted above (1 + 3 + 1 + 4), so a new connector
    // means changing both places.
    EXPECT_EQ(categories, (std::map<std::string, int>{{"API", 1}, {"Files", 3}, {"NoSQL", 1}, {"Warehouse", 4}}));
    EXPECT_NE(list[5]["description"].get<std::string>().find("DuckDB"), std::string::npos);
}

TEST_F(CoreCommands, GlueFlagIsAlwaysTrue) { EXPECT_EQ(value("glue_catalog_feature_enabled", Json::array()), true); }

TEST_F(CoreCommands, LocalModelStatus) {
    namespace fs = std::filesystem;
    // The process id keeps two test processes running at once from sharing, and removing, the same
    // folder.
    auto dir = fs::temp_directory_path() / ("korvu-model-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Invokes the command again on each call, so it shows the environment as it stands at that
    // moment.
    auto notes = [&] { return value("get_local_llm_productization_status")["notes"]; };

    auto none = value("get_local_llm_productization_status");
    EXPECT_EQ(none["engine"], "none");
    EXPECT_EQ(none[kLocalModelIncludedKey], false);
    ASSERT_EQ(none["notes"].size(), 3u);

    // A set variable whose path is missing gives its length, never its value.
    setenv(kLocalModelWeightsVar, "  \xC3\xA9  ", 1);  // one two-byte character with blanks
    // The value is six bytes: two blanks, C3 A9, two blanks. A reported length of 2 means it is
    // trimmed first and then counted in bytes, as characters would give 1. The extra note comes
    // third of four, not at the end.
    auto n = notes();
    ASSERT_EQ(n.size(), 4u);
    EXPECT_EQ(n[2], std::string("`") + kLocalModelWeightsVar +
                        "` is set but the path does not exist on this machine (value length 2).");

    // The model path is found; the model variable is not examined.
    setenv(kLocalModelPathVar, (" " + dir.string() + " ").c_str(), 1);
    // The weights variable is still set to its missing path, so its note is expected too, now in
    // last place. A further note about `/nowhere` would make five instead of four.
    setenv(kLocalModelVar, "/nowhere", 1);
    auto found = value("get_local_llm_productization_status");
    EXPECT_EQ(found["engine"], kLocalModelDetectedEngine);
    ASSERT_EQ(found["notes"].size(), 4u);
    EXPECT_NE(found["notes"][0].get<std::string>().find("model path"), std::string::npos);
    // The closing bracket directly after the folder name shows that the blanks put around the
    // value were trimmed before the path was looked up and printed.
    EXPECT_NE(found["notes"][0].get<std::string>().find("(" + dir.string() + ")"), std::string::npos);
    EXPECT_NE(found["notes"][3].get<std::string>().find(kLocalModelWeightsVar), std::string::npos);

    // Blank values are passed over without a note.
    setenv(kLocalModelWeightsVar, "   ", 1);
    unsetenv(kLocalModelPathVar);
    unsetenv(kLocalModelVar);
    EXPECT_EQ(notes().size(), 3u);
    unsetenv(kLocalModelWeightsVar);
    fs::remove_all(dir);
}

TEST(AppStateTest, FreshSessionAndMissingKnowledgeBase) {
    auto app = AppState::create();
    auto j = app->session->snapshot().to_json();
    // Ten characters cover the brace, the quoted key, the colon and the digit, which fixes `epoch`
    // as the first key of the written text.
    EXPECT_EQ(to_json_text(j).substr(0, 10), "{\"epoch\":0");
    EXPECT_EQ(j["schemaSignature"], "");
    EXPECT_TRUE(j["engineKind"].is_null());
    EXPECT_TRUE(j["tableNames"].empty());
    EXPECT_GT(j["updatedAtMs"].get<std::int64_t>(), 0);
    auto kb = require_kb(*app);
    // Has to stop the test when a knowledge base is present, because error() on the next line is
    // meaningful only for a failed result.
    ASSERT_FALSE(kb);
    EXPECT_EQ(kb.error().message(), "Knowledge base not initialized");
}

}  // namespace
}  // namespace korvu
