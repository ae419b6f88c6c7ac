// Legacy data contracts through the whole core, checked against the schema
// that a real folder engine reports.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/shell/serve.hpp"
#include "app/state/app_state.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/core_fixture.hpp"

namespace korvu {
namespace {

// Runs the complete core with credentials held in memory. A test starts without a knowledge base,
// and open_kb puts one store into both the app and kb_, so direct SQL and commands work on the
// same rows. The folder given to the engine is separate from the one holding the database, so the
// engine's folder contains just the files a test writes.
class DataContractCommands : public testsupport::CoreFixture {
protected:
    void SetUp() override { core_ = build_core(std::make_shared<MemoryCredentialStore>()); }
    // Ends the core while the temporary folders still exist, since the fixture's members are
    // destroyed only after TearDown.
    void TearDown() override { core_.reset(); }
    void open_kb() {
        auto kb = KnowledgeBase::open(kb_dir_.path() / "knowledge.db");
        // Guards the dereference below. A failed ASSERT leaves just this helper, not the calling
        // test.
        ASSERT_TRUE(kb) << kb.error().message();
        kb_ = *kb;
        *core_->app->kb->lock() = kb_;
    }
    void exec(const std::string& sql) { ASSERT_TRUE((*kb_->connection())->execute(sql)); }
    // The query has to return a row, because its result is dereferenced directly.
    std::string text(const std::string& sql) { return *(*kb_->connection())->query_one<std::string>(sql); }
    Json upsert(const std::string& id, const std::string& expectations) {
        return ok("upsert_data_contract",
                  {{"contractId", id}, {"datasetId", "ds"}, {"name", id}, {"columnExpectationsJson", expectations}});
    }

    testing::TempDir data_, kb_dir_;
    std::shared_ptr<KnowledgeBase> kb_;
};

TEST_F(DataContractCommands, UpsertFillsDefaultsAndReplacesTheCallersFieldsOnly) {
    // Run before open_kb on purpose: each of the five commands must report the absent knowledge
    // base, including the reads and the delete.
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"upsert_data_contract", {{"contractId", "c"}, {"datasetId", "d"}, {"name", "n"}}},
             {"get_data_contract", {{"contractId", "c"}}},
             {"list_data_contracts", Json::object()},
             {"delete_data_contract", {{"contractId", "c"}}},
             {"validate_data_contract", {{"contractId", "c"}, {"schemaJson", "{}"}}}})
        EXPECT_EQ(err(name, args), "Knowledge base not initialized") << name;
    open_kb();
    auto row = ok("upsert_data_contract", {{"contractId", "c1"}, {"datasetId", "d"}, {"name", "Orders"}});
    // The keys are gathered in the order of the reply, so the sequence of the columns is checked
    // along with their names.
    std::vector<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"contract_id", "dataset_id", "name", "owner",
                                              "column_expectations_json", "quality_thresholds_json",
                                              "freshness_sla_minutes", "status", "last_check_result",
                                              "last_checked_at", "last_violations_json", "created_at",
                                              "updated_at"}));
    EXPECT_EQ(row["status"], "active");
    EXPECT_EQ(row["column_expectations_json"], "[]");
    EXPECT_EQ(row["last_check_result"], "unknown");
    EXPECT_TRUE(row["owner"].is_null() && row["freshness_sla_minutes"].is_null() && row["last_checked_at"].is_null());
    EXPECT_EQ(row["created_at"], row["updated_at"]);

    // A negative freshness limit and expectations that are not JSON are both accepted here; the
    // expectations are read only when a contract is validated.
    ok("upsert_data_contract", {{"contractId", "c1"}, {"datasetId", "d"}, {"name", "Orders"}, {"status", "retired"},
                                {"owner", "me"}, {"freshnessSlaMinutes", -5}, {"columnExpectationsJson", "not json"}});
    // Plants values that an upsert would not produce itself, so the next upsert shows clearly
    // which columns it leaves alone.
    exec("UPDATE data_contracts SET created_at = '2020-01-01T00:00:00Z', last_check_result = 'failed'");
    // This call omits status, owner and the rest. Omitted fields go back to their defaults
    // ("retired" becomes "active", the owner becomes null), while the creation time and the last
    // check result stay.
    row = ok("upsert_data_contract", {{"contractId", "c1"}, {"datasetId", "d"}, {"name", "Orders"}});
    EXPECT_EQ(row["status"], "active");
    EXPECT_TRUE(row["owner"].is_null());
    EXPECT_EQ(row["created_at"], "2020-01-01T00:00:00Z");
    EXPECT_EQ(row["last_check_result"], "failed");

    // Only an integer is taken: 1e3 is refused although it is a whole number, because it is held
    // as a floating-point value, and "15" because it is text. rfind with position 0 compares just
    // the start of the message, so its ending is left open.
    for (const Json& bad : {Json(1.5), Json(1e3), Json("15")})
        EXPECT_EQ(err("upsert_data_contract",
                      {{"contractId", "c2"}, {"datasetId", "d"}, {"name", "n"}, {"freshnessSlaMinutes", bad}})
                      .rfind("invalid args `freshnessSlaMinutes` for command `upsert_data_contract`: ", 0),
                  0u)
            << bad.dump();
    // The refused upserts stored nothing, and an unknown id reads as null instead of an error.
    EXPECT_TRUE(ok("get_data_contract", {{"contractId", "c2"}}).is_null());
    // An empty dataset id is a filter that matches no row, whereas leaving it out lists all
    // contracts, here the single c1.
    EXPECT_EQ(ok("list_data_contracts", {{"datasetId", ""}}), Json::array());
    EXPECT_EQ(ok("list_data_contracts", Json::object()).size(), 1u);
    // Deleting an id that does not exist succeeds with the same null as a real delete.
    EXPECT_TRUE(ok("delete_data_contract", {{"contractId", "nobody"}}).is_null());
    EXPECT_TRUE(ok("delete_data_contract", {{"contractId", "c1"}}).is_null());
    EXPECT_EQ(ok("list_data_contracts", {{"datasetId", "d"}}), Json::array());
}

TEST_F(DataContractCommands, TheListOfAllIsCappedButADatasetsIsNot) {
    open_kb();
    // The number becomes minutes and seconds, so c61 gets 00:01:01 and c600 gets 00:10:00, the
    // latest time. With 600 rows the cap of 500 on the full list shows, while the list of one
    // dataset returns them all.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
         "INSERT INTO data_contracts (contract_id, dataset_id, name, updated_at) "
         "SELECT 'c' || i, 'shared', 'n', printf('2024-01-01T00:%02d:%02dZ', i / 60, i % 60) FROM n");
    auto all = ok("list_data_contracts", Json::object());
    EXPECT_EQ(all.size(), 500u);
    EXPECT_EQ(all[0]["contract_id"], "c600");
    EXPECT_EQ(ok("list_data_contracts", {{"datasetId", "shared"}}).size(), 600u);
}

TEST_F(DataContractCommands, ValidationAgainstAFolderEnginesSchemaRecordsTheOutcome) {
    {
        // No cell is empty, so the nullability violations expected below come from what the schema
        // declares and not from the data.
        std::ofstream out(data_.path() / "Orders.csv", std::ios::binary);
        out << "id,amount,note\n1,10,a\n2,20,b\n";
    }
    open_kb();
    activate_folder(data_.path());
    // The schema is passed back to the validation as text, exactly as the engine's own command
    // reported it.
    const std::string schema = to_json_text(ok("get_schema_info", Json::object()));
    struct Case {
        const char* expectations;
        bool passed;
        std::vector<std::string> kinds;
    };
    // An expectation may be an object or an array with the column, type and nullable flag in that
    // order. "Amount" and "orders.ID" match the columns amount and id, so case is ignored and a
    // table prefix is allowed. The last case expects three violations from two expectations:
    // `note` fails on type and on nullability, and `gone` is absent.
    const std::vector<Case> cases = {
        {"[]", true, {}},
        {"[{\"column\":\"x\",\"column\":\"y\"}]", true, {}},  // unreadable: nothing is checked
        {R"([{"column":"Amount","expected_type":"int"},["orders.ID",null,false,null]])", false,
         {"nullability_violation"}},
        {R"([{"column":"note","expected_type":"INTEGER","nullable":false},{"column":"gone"}])", false,
         {"type_mismatch", "nullability_violation", "missing_column"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The ids follow the position in the list, c0 to c3. The checks after the loop use c3 and
        // rely on the last case staying fourth.
        const std::string id = "c" + std::to_string(n++);
        upsert(id, c.expectations);
        auto result = ok("validate_data_contract", {{"contractId", id}, {"schemaJson", schema}});
        EXPECT_EQ(result["contract_id"], id);
        EXPECT_EQ(result["passed"], c.passed) << c.expectations << " " << schema;
        // Kinds are compared as an ordered list: violations follow the order of the expectations,
        // with the type before the nullability for the same column.
        std::vector<std::string> kinds;
        for (const auto& v : result["violations"]) kinds.push_back(v["kind"]);
        EXPECT_EQ(kinds, c.kinds) << c.expectations;
        EXPECT_EQ(text("SELECT last_check_result FROM data_contracts WHERE contract_id = '" + id + "'"),
                  c.passed ? "passed" : "failed");
        // The stored violations must be the same text as those in the reply, so that a later read
        // of the contract shows what the caller was told.
        EXPECT_EQ(text("SELECT last_violations_json FROM data_contracts WHERE contract_id = '" + id + "'"),
                  to_json_text(result["violations"]));
    }
    auto mismatch = ok("validate_data_contract", {{"contractId", "c3"}, {"schemaJson", schema}});
    EXPECT_EQ(mismatch["violations"][0]["message"], "Column 'note': expected type 'INTEGER', found 'utf8'");
    // Schema text that cannot be read does not make the command fail. It gives two violations, as
    // many as c3 has expectations, where the real schema gave three.
    EXPECT_EQ(ok("validate_data_contract", {{"contractId", "c3"}, {"schemaJson", "not json"}})["violations"].size(), 2u);
    // Contract ids are matched with case, unlike column names.
    EXPECT_EQ(err("validate_data_contract", {{"contractId", "C3"}, {"schemaJson", schema}}), "Contract 'C3' not found");
}

TEST_F(DataContractCommands, AFailedOutcomeWriteFailsTheValidation) {
    open_kb();
    upsert("c", R"([{"column":"a"}])");
    // The trigger refuses only updates of last_check_result, so the contract can be loaded and
    // checked and the failure comes at the point where the outcome is written.
    exec("CREATE TRIGGER refuse_checks BEFORE UPDATE OF last_check_result ON data_contracts "
         "BEGIN SELECT RAISE(ABORT, 'outcome store refused'); END");
    // The caller gets the database's own message in place of a validation result, so an outcome
    // that was not recorded is never reported as one. The column keeps its initial "unknown".
    EXPECT_EQ(err("validate_data_contract", {{"contractId", "c"}, {"schemaJson", "{}"}}), "outcome store refused");
    EXPECT_EQ(text("SELECT last_check_result FROM data_contracts"), "unknown");
}

// The page reaches the contracts over the loopback bridge; a document comes
// back from the export byte for byte, white space and key order included.
TEST_F(DataContractCommands, ContractsOverTheBridgeKeepTheDocumentText) {
    open_kb();
    BridgeServer server(*core_->dispatcher, *core_->events);
    // Port 0 lets the system choose a free port; the client must use the one that start returns.
    auto port = server.start(0);
    ASSERT_TRUE(port) << port.error().message();
    httplib::Client client("127.0.0.1", *port);
    auto invoke = [&](const std::string& command, const Json& args) {
        auto r = client.Post(("/ipc/invoke/" + command).c_str(), {{"X-Korvu-Key", server.key()}}, args.dump(),
                             "application/json");
        EXPECT_TRUE(r);
        // When the request itself fails there is no response to read, so an empty object is
        // returned and the comparisons below fail without touching a null result.
        return r ? Json::parse(r->body) : Json::object();
    };
    // The two blanks after the first comma and the status placed before the id would be lost or
    // moved if the document were parsed and written again. The custom property is where the
    // dataset id "ds" expected below comes from.
    const std::string text = "{\"status\":\"draft\",  \"id\":\"c1\",\"apiVersion\":\"v3.0.1\",\"kind\":\"DataContract\","
                             "\"name\":\"Orders\",\"version\":\"1.0.0\",\"customProperties\":[{\"property\":"
                             "\"korvudb_dataset_uri\",\"value\":\"ds\"}]}";
    EXPECT_EQ(invoke("semantic_contract_upsert", {{"odcsJson", text}})["value"]["dataset_id"], "ds");
    EXPECT_EQ(invoke("semantic_contract_export_odcs", {{"id", "c1"}}), (Json{{"ok", true}, {"value", text}}));
    // A command that fails still answers with a JSON body, where `ok` is false and the message
    // stands under `error`.
    EXPECT_EQ(invoke("validate_data_contract", {{"contractId", "none"}, {"schemaJson", "{}"}}),
              (Json{{"ok", false}, {"error", "Contract 'none' not found"}}));
    // Stopped before TearDown resets the core, because the server works with the dispatcher and
    // events that the core owns.
    server.stop();
}

}  // namespace
}  // namespace korvu
