// Profiling, the insight catalog and bronze registration against a real folder
// engine (CSV and Parquet files) through the whole core's dispatcher.
#include <gtest/gtest.h>

#include <duckdb.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "common/digest.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/parquet_files.hpp"

namespace korvu {
namespace {

using testsupport::write_parquet;

// Binary mode writes the newline bytes as given, and an existing file is overwritten from the
// start. The stream closes on return, so the file is complete before a command reads it.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// SetUp builds the core and the data folder but opens no knowledge base and configures no engine,
// so a test picks the state it needs. open_kb gives the core a knowledge base, and activate_folder
// or configure_local_engine gives it the folder. Commands then go through ok, which gives the
// answer, or err, which gives the error text.
class KbEngineCommands : public testsupport::CoreFixture {
protected:
    void SetUp() override {
        core_ = build_core(std::make_shared<MemoryCredentialStore>());
        // Three columns, the widest table of the folder: the profile cases below expect 3 as the
        // largest column count. The date column also serves the type word test.
        write_text(data_.path() / "Order Items (2024).csv", "id,amount,placed_at\n1,10,2024-01-01\n2,20,2024-01-02\n");
        // Differs from the first only in case and punctuation: the same dataset id.
        write_text(data_.path() / "order-items-2024.csv", "id,qty\n1,5\n");
        // The 200 rows are what the profile cases count: a full sample finds 200 distinct ids, a
        // sample of 50 rows finds 50.
        write_parquet((data_.path() / "events.parquet").string(), 200);
    }
    // Lets go of the core here, before the members are destroyed, so that the folders still exist
    // while it shuts down.
    void TearDown() override { core_.reset(); }

    // Puts the same shared knowledge base into the core's slot and into kb_, so a test can set up
    // or inspect rows by SQL that the commands see too. A failed ASSERT leaves just this helper,
    // not the calling test.
    void open_kb() {
        auto kb = KnowledgeBase::open(kb_dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        kb_ = *kb;
        *core_->app->kb->lock() = kb_;
    }
    //! The schema text the page sends: the engine's schema as the page got it.
    std::string schema_text() { return to_json_text(ok("get_schema_info", Json::object())); }
    // A discarded value means the options argument is not sent at all, which differs from sending
    // null. The command answers with a JSON string holding the document's text, hence the second
    // parse.
    Json profile(const std::string& schema, Json options) {
        Json args = {{"schemaJson", schema}};
        if (!options.is_discarded()) args["options"] = std::move(options);
        return Json::parse(ok("profile_data_source", args).get<std::string>());
    }
    //! The sampled distinct ids of the Parquet table (200 rows stored).
    static std::uint64_t sampled_ids(const Json& doc) {
        // Relies on the id being the first column of events. It stays in the profile even when the
        // column limit is 1.
        for (const auto& t : doc["tables"])
            if (t["name"] == "events") return t["columns"][0]["distinct_estimate"].get<std::uint64_t>();
        // No case expects 0, so a profile without the events table fails the comparison instead of
        // passing unnoticed.
        return 0;
    }
    // For queries that give exactly one integer, such as COUNT(*).
    std::int64_t count(const std::string& sql) { return *(*kb_->connection())->query_one<std::int64_t>(sql); }

    // Members are destroyed in reverse order, so kb_ drops its hold on the database before the
    // folder with the file is removed.
    testing::TempDir data_, kb_dir_;
    std::shared_ptr<KnowledgeBase> kb_;
};

// Each case pairs an options value with the number of tables, the widest column count and the
// sampled ids it must lead to. An object sets limits by key, an array by position: tables,
// columns, sample rows. What is left out keeps its own default, so [3] still samples all 200 rows,
// while [3, 1, 20] gives 3 tables, 1 column and 20 ids.
TEST_F(KbEngineCommands, ProfileOptionsTakeTheirDefaultsOneByOne) {
    open_kb();
    activate_folder(data_.path());
    const auto schema = schema_text();
    struct Case { Json options; std::size_t tables; std::size_t columns; std::uint64_t ids; };
    for (const auto& c : std::vector<Case>{
             {Json(Json::value_t::discarded), 3, 3, 200},
             {nullptr, 3, 3, 200},
             {Json::object(), 3, 3, 200},
             {{{"sample_rows", 50}}, 3, 3, 50},
             {{{"maxTables", 1}, {"sample_rows", 50}}, 3, 3, 50},  // camelCase keys are not its keys
             {Json::array({3, 1, 20}), 3, 1, 20},
             {Json::array({3}), 3, 3, 200},
         }) {
        SCOPED_TRACE(c.options.is_discarded() ? "absent" : c.options.dump());
        auto doc = profile(schema, c.options);
        ASSERT_EQ(doc["tables"].size(), c.tables);
        // The tables differ in width (the second CSV has two columns), so the maximum is compared.
        // A maximum of 1 also proves that the column limit held for every table.
        std::size_t widest = 0;
        for (const auto& t : doc["tables"]) widest = std::max(widest, t["columns"].size());
        EXPECT_EQ(widest, c.columns);
        // The ids do not repeat, so the distinct estimate equals the number of rows sampled and
        // shows which row limit was used.
        EXPECT_EQ(sampled_ids(doc), c.ids);
    }
    // One element too many, a negative count, a fraction and a plain string: each is refused as a
    // bad argument and not replaced by a default. The search is for a part of the message, which
    // leaves the reader's further detail open.
    for (const Json& bad : {Json::array({1, 2, 3, 4}), Json({{"sample_rows", -1}}), Json({{"max_tables", 1.5}}),
                            Json("all")}) {
        EXPECT_NE(err("profile_data_source", {{"schemaJson", schema}, {"options", bad}})
                      .find("invalid args `options` for command `profile_data_source`"),
                  std::string::npos)
            << bad.dump();
    }
}

// Profile and catalog are filed under a signature of the schema text itself, not of its parsed
// meaning. The steps build on each other: A is profiled and cataloged, then B is profiled in its
// place, and the later checks depend on what is stored by then.
TEST_F(KbEngineCommands, DocumentsBelongToTheExactSchemaText) {
    open_kb();
    activate_folder(data_.path());
    const auto a = schema_text();
    // The same JSON with one more blank. It parses equal to A but has another signature, so it
    // must find nothing of A's.
    const std::string a_spaced = a + " ";
    // Before anything is stored, both lookups answer null and not an error.
    EXPECT_TRUE(ok("get_data_profile", {{"schemaJson", a}}).is_null());
    EXPECT_TRUE(ok("get_insight_catalog", {{"schemaJson", a}}).is_null());

    auto stored = ok("profile_data_source", {{"schemaJson", a}});
    EXPECT_EQ(ok("get_data_profile", {{"schemaJson", a}}), stored);
    EXPECT_TRUE(ok("get_data_profile", {{"schemaJson", a_spaced}}).is_null());
    // Building reads the stored profile of that signature. It does not profile by itself, so a
    // text without one is an error.
    EXPECT_EQ(err("build_insight_catalog", {{"schemaJson", a_spaced}}),
              "No data profile found for this schema. Run 'profile_data_source' first.");
    auto catalog_a = ok("build_insight_catalog", {{"schemaJson", a}});
    auto parsed = Json::parse(catalog_a.get<std::string>());
    EXPECT_FALSE(parsed["candidates"].empty());
    // The 24 characters are the brace, the newline, two blanks, the quoted key (18), the colon and
    // a blank. This pins the indented form of the stored text and the signature as its first key.
    EXPECT_EQ(catalog_a.get<std::string>().substr(0, 24), "{\n  \"schema_signature\": ");

    // B replaces A's profile; A's catalog stays until rebuilt.
    const std::string b = R"({"engine_kind":"x","tables":[{"name":"events","columns":[]}]})";
    ok("profile_data_source", {{"schemaJson", b}, {"options", {{"max_tables", 0}}}});
    EXPECT_TRUE(ok("get_data_profile", {{"schemaJson", a}}).is_null());
    EXPECT_EQ(ok("get_insight_catalog", {{"schemaJson", a}}), catalog_a);
    // B has a profile by now but no catalog of its own yet, and A's must not be given out for it.
    EXPECT_TRUE(ok("get_insight_catalog", {{"schemaJson", b}}).is_null());

    // max_tables 0: no table profiled, an empty catalog with its note.
    EXPECT_EQ(Json::parse(ok("get_data_profile", {{"schemaJson", b}}).get<std::string>())["tables"], Json::array());
    auto catalog_b = Json::parse(ok("build_insight_catalog", {{"schemaJson", b}}).get<std::string>());
    EXPECT_EQ(catalog_b["candidates"], Json::array());
    EXPECT_EQ(catalog_b["notes"], Json::array({"No tables were profiled; insight catalog is empty."}));
    // The folder engine is still active, so the made-up kind "x" shows that the catalog takes the
    // kind from the profiled schema text and not from the engine.
    EXPECT_EQ(catalog_b["engine_kind"], "x");

    // A schema text that does not read fails with the reader's words and stores nothing.
    EXPECT_FALSE(err("profile_data_source", {{"schemaJson", ""}}).empty());
    EXPECT_FALSE(ok("get_data_profile", {{"schemaJson", b}}).is_null());

    // The semantic model is looked up by the signature as sent.
    (*kb_->connection())->execute("INSERT INTO semantic_model (id, payload, schema_signature) VALUES (1, 'm', 'abc')");
    // This command takes a signature, not a schema text, so nothing is hashed: 'abc' finds the row
    // as stored, and 'ABC' shows that case counts.
    EXPECT_EQ(ok("get_semantic_model_for_signature", {{"schemaSignature", "abc"}}), "m");
    EXPECT_TRUE(ok("get_semantic_model_for_signature", {{"schemaSignature", "ABC"}}).is_null());
}

// A profile stored without the keys that have defaults (no notes, no time
// columns, a column of its three required keys) still builds its catalog.
TEST_F(KbEngineCommands, StoredProfileWithoutDefaultedKeysBuildsItsCatalog) {
    open_kb();
    const std::string schema = R"({"tables":[{"name":"events","columns":[]}]})";
    // Stored under the digest of the schema text, the same key the build command derives from
    // schemaJson. With any other key the build would report that no profile exists.
    ASSERT_TRUE(kb_->upsert_data_profile(R"({"schema_signature":"s","generated_at_iso":"g","tables":[)"
                                         R"({"name":"events","columns":[{"name":"id","data_type":"INTEGER",)"
                                         R"("nullable":false}]}]})",
                                         sha256_hex(schema)));
    // No folder is activated in this test: the catalog comes from the stored profile alone,
    // without an engine.
    auto catalog = Json::parse(ok("build_insight_catalog", {{"schemaJson", schema}}).get<std::string>());
    // The profile's own text says "s", yet the catalog carries the digest of the schema that was
    // sent.
    EXPECT_EQ(catalog["schema_signature"], sha256_hex(schema));
    EXPECT_TRUE(catalog["candidates"].is_array());
}

// The schema names one table the folder does not have and one it has. A table that cannot be
// sampled must not fail the whole profile.
TEST_F(KbEngineCommands, FailedSamplesBecomeNotes) {
    open_kb();
    activate_folder(data_.path());
    const std::string schema =
        R"({"tables":[{"name":"missing_table","columns":[{"name":"x","data_type":"INT","nullable":true}]},)"
        R"({"name":"events","columns":[{"name":"id","data_type":"BIGINT","nullable":true}]}]})";
    auto doc = Json::parse(ok("profile_data_source", {{"schemaJson", schema}}).get<std::string>());
    // The missing table keeps its entry among the tables; the failure shows up as a note.
    ASSERT_EQ(doc["tables"].size(), 2u);
    ASSERT_EQ(doc["notes"].size(), 1u);
    // rfind with position 0 tests for a prefix. The engine's own reason follows it and is not
    // fixed here.
    EXPECT_EQ(doc["notes"][0].get<std::string>().rfind("Profiling failed for table 'missing_table': ", 0), 0u);

    // A sample cut by the row cap is a failed sample too, not a silently short one.
    setenv("KORVUDB_QUERY_ROW_CAP", "10", 1);
    // The cap of 10 lies below the 200 rows of events. It takes effect although the core was built
    // before it was set. The notes follow the schema's order, so events comes second.
    auto capped = Json::parse(ok("profile_data_source", {{"schemaJson", schema}}).get<std::string>());
    // Removed before the ASSERT below, which could leave the test early and pass the cap on to
    // later tests in the same process.
    unsetenv("KORVUDB_QUERY_ROW_CAP");
    ASSERT_EQ(capped["notes"].size(), 2u);
    EXPECT_EQ(capped["notes"][1].get<std::string>().rfind("Profiling failed for table 'events': ", 0), 0u);
}

// A file of the folder that vanishes after the engine registered it (deleted,
// or a link whose target went) is left out of the listing and named in its
// warnings; the other tables are still listed.
TEST_F(KbEngineCommands, SchemaListsTheOtherTablesWhenAFileVanished) {
    write_text(data_.path() / "gone.csv", "id\n1\n");
    std::filesystem::create_directory(data_.path() / "sub");
    // The link's target lies in a subfolder, whose files do not become tables: the warnings name
    // "linked", not "target".
    write_text(data_.path() / "sub" / "target.csv", "id\n2\n");
    std::filesystem::create_symlink(data_.path() / "sub" / "target.csv", data_.path() / "linked.csv");
    // The files must exist at this point and vanish only afterwards, or the engine would never
    // have registered them.
    ok("configure_local_engine", {{"path", data_.path().string()}});
    std::filesystem::remove(data_.path() / "gone.csv");
    std::filesystem::remove(data_.path() / "sub" / "target.csv");

    Json schema = ok("get_schema_info", Json::object());
    std::vector<std::string> keys, tables;
    for (const auto& [k, v] : schema.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"tables", "engine_kind", "warnings"}));
    for (const auto& t : schema["tables"]) tables.push_back(t["name"]);
    // Sorted because the order of the listing is not part of what is checked. Capitals sort before
    // small letters, which puts "Order Items (2024)" first.
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables, (std::vector<std::string>{"Order Items (2024)", "events", "order-items-2024"}));
    ASSERT_EQ(schema["warnings"].size(), 2u) << schema["warnings"];
    std::set<std::string> named;
    for (const auto& w : schema["warnings"]) {
        const std::string text = w;
        EXPECT_TRUE(text.starts_with("Skipped table ")) << text;
        // "Skipped table " is 14 characters long, and the name runs from there to the first colon:
        // in "Skipped table gone:" the colon is at 18, so 18 - 14 = 4 characters give "gone".
        named.insert(text.substr(14, text.find(':') - 14));
    }
    EXPECT_EQ(named, (std::set<std::string>{"gone", "linked"}));

    // With every file in place the answer has no warnings key at all.
    write_text(data_.path() / "gone.csv", "id\n1\n");
    write_text(data_.path() / "sub" / "target.csv", "id\n2\n");
    // The engine is not configured again: the files are looked at anew on each call, and both
    // tables return by themselves.
    EXPECT_FALSE(ok("get_schema_info", Json::object()).contains("warnings"));
}

// The schema tree and the prompts read the engine's own words beside the
// descriptive form: a CSV date column is DATE, not Date32 (which normalises
// to "unknown").
TEST_F(KbEngineCommands, SchemaCarriesTheEnginesOwnTypeWords) {
    ok("configure_local_engine", {{"path", data_.path().string()}});
    Json schema = ok("get_schema_info", Json::object());
    // Stays null if the table is not listed. Its size is then 0, and the ASSERT stops the test
    // before the columns are read.
    Json items;
    for (const auto& t : schema["tables"])
        if (t["name"] == "Order Items (2024)") items = t["columns"];
    ASSERT_EQ(items.size(), 3u) << schema.dump();
    // Comparing the dumped text and not the values also pins the order of the keys.
    EXPECT_EQ(items[2].dump(),
              R"({"name":"placed_at","data_type":"Date32","nullable":true,"raw_data_type":"DATE","normalized_type":"date"})");
    EXPECT_EQ(items[0]["raw_data_type"], "BIGINT");
    EXPECT_EQ(items[0]["normalized_type"], "int");
}

// Walks from nothing, to an engine alone, to both. With both missing the engine is reported first,
// so each message tells the user the next step.
TEST_F(KbEngineCommands, MissingEngineOrKnowledgeBase) {
    const std::string schema = R"({"tables":[]})";
    EXPECT_EQ(err("profile_data_source", {{"schemaJson", schema}}),
              "No engine configured. Please configure a data source first.");
    EXPECT_EQ(err("auto_register_bronze_from_active_engine", Json::object()),
              "No active engine — connect to a data source first.");
    ok("configure_local_engine", {{"path", data_.path().string()}});
    EXPECT_EQ(err("profile_data_source", {{"schemaJson", schema}}), "Knowledge base not initialized");
    EXPECT_EQ(err("auto_register_bronze_from_active_engine", Json::object()), "Knowledge base not initialized");
    open_kb();
    // A schema without tables is still profiled once both are there; the answer is the document's
    // text.
    EXPECT_TRUE(ok("profile_data_source", {{"schemaJson", schema}}).is_string());
}

// The folder has three tables but two ids, since both CSV names reduce to ds_order_items_2024.
// With ds_events taken by the silver dataset, one table is registered and two count as already
// present.
TEST_F(KbEngineCommands, BronzeRegistersEachNewIdOnceAndNeverRewrites) {
    open_kb();
    activate_folder(data_.path());
    // A silver dataset already holds the Parquet table's id: it is counted, not touched.
    ok("upsert_catalog_dataset", {{"dataset", {{"datasetId", "ds_events"}, {"name", "Events"}, {"layer", "silver"},
                                               {"sinkUri", "s3://lake/silver/events"}, {"version", 3},
                                               {"tagsJson", R"(["curated"])"}}}});
    // Taken before the run, so the comparison afterwards covers all listed fields of the silver
    // dataset.
    auto before = ok("list_catalog_datasets", {{"layer", "silver"}});

    auto report = ok("auto_register_bronze_from_active_engine", Json::object());
    std::vector<std::string> keys;
    for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"registered", "already_present", "errors", "profile_key", "engine_kind"}));
    EXPECT_EQ(report["profile_key"], "files");
    EXPECT_EQ(report["errors"], Json::array());
    ASSERT_EQ(report["registered"].size(), 1u);
    const auto& first = report["registered"][0];
    EXPECT_EQ(first["dataset_id"], "ds_order_items_2024");
    // Whichever twin the engine lists first gets the id; the order is not fixed, so both names are
    // accepted.
    EXPECT_TRUE(first["name"] == "Order Items (2024)" || first["name"] == "order-items-2024") << first;
    // The URI is the engine kind, "://" and the table name as it stands, with its blanks and
    // brackets.
    EXPECT_EQ(first["sink_uri"], report["engine_kind"].get<std::string>() + "://" + first["name"].get<std::string>());
    EXPECT_EQ(report["already_present"], 2);  // the punctuation twin and the silver dataset

    EXPECT_EQ(ok("list_catalog_datasets", {{"layer", "silver"}}), before);
    auto bronze = ok("list_catalog_datasets", {{"layer", "bronze"}});
    ASSERT_EQ(bronze.size(), 1u);
    EXPECT_EQ(bronze[0]["version"], 1);
    EXPECT_EQ(bronze[0]["tagsJson"], "[]");
    EXPECT_EQ(bronze[0]["sinkUri"], first["sink_uri"]);

    auto again = ok("auto_register_bronze_from_active_engine", Json::object());
    EXPECT_EQ(again["registered"], Json::array());
    // On the second run the first run's own dataset counts too: 1 registered + 2 present before
    // make 3.
    EXPECT_EQ(again["already_present"], 3);
    // One silver and one bronze row: the repeated run added nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_datasets"), 2);
}

// The engine is configured directly here, without activate_folder, so the report's profile key is
// null. Registration works all the same, and with ds_events free both ids are new.
TEST_F(KbEngineCommands, BronzeWithoutAProfileHasNoKey) {
    open_kb();
    ok("configure_local_engine", {{"path", data_.path().string()}});
    auto report = ok("auto_register_bronze_from_active_engine", Json::object());
    EXPECT_TRUE(report["profile_key"].is_null());
    EXPECT_EQ(report["registered"].size(), 2u);
    std::set<std::string> ids;
    for (const auto& r : report["registered"]) ids.insert(r["dataset_id"].get<std::string>());
    EXPECT_EQ(ids, (std::set<std::string>{"ds_order_items_2024", "ds_events"}));
}

// A table whose write fails is named in the errors; the run goes on and what
// was written stays.
TEST_F(KbEngineCommands, BronzeNotesAFailedWriteAndGoesOn) {
    open_kb();
    ok("configure_local_engine", {{"path", data_.path().string()}});
    (*kb_->connection())->execute("CREATE TRIGGER refuse_events BEFORE INSERT ON catalog_datasets "
                                  "WHEN NEW.dataset_id = 'ds_events' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto report = ok("auto_register_bronze_from_active_engine", Json::object());
    // The table's name, a colon and the database's own message.
    EXPECT_EQ(report["errors"], Json::array({"events: refused"}));
    ASSERT_EQ(report["registered"].size(), 1u);
    EXPECT_EQ(report["registered"][0]["dataset_id"], "ds_order_items_2024");
    // The second CSV of the shared id. The refused table counts as an error and not as present.
    EXPECT_EQ(report["already_present"], 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_datasets"), 1);
}

}  // namespace
}  // namespace korvu
