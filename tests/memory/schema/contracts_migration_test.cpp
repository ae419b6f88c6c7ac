// The move of legacy data contracts into semantic contracts at the opening of
// the knowledge base: once per row, never half done, never over an existing
// semantic contract, and with the ODCS document built from the legacy columns.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "app/memory/schema/modules.hpp"
#include "tests/support/memory_db.hpp"

namespace korvu::schema {
namespace {

// The core tables the migration reads and writes, in their current shape.
constexpr const char* kCoreTables = R"sql(
CREATE TABLE catalog_datasets (
  dataset_id TEXT PRIMARY KEY, name TEXT NOT NULL, layer TEXT NOT NULL, sink_uri TEXT NOT NULL,
  schema_hash TEXT, version INTEGER NOT NULL DEFAULT 1, owner TEXT, tags_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT DEFAULT CURRENT_TIMESTAMP, updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
  catalog_uri TEXT, warehouse_uri TEXT, last_snapshot_id TEXT, open_table_format TEXT, engine_table_binding TEXT);
CREATE TABLE data_contracts (
  contract_id TEXT PRIMARY KEY, dataset_id TEXT NOT NULL, name TEXT NOT NULL, owner TEXT,
  column_expectations_json TEXT NOT NULL DEFAULT '[]', quality_thresholds_json TEXT NOT NULL DEFAULT '[]',
  freshness_sla_minutes INTEGER, status TEXT NOT NULL DEFAULT 'active',
  last_check_result TEXT NOT NULL DEFAULT 'unknown', last_checked_at TEXT,
  last_violations_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')));
ALTER TABLE data_contracts ADD COLUMN migrated_to_semantic_contract_id TEXT;
CREATE TABLE semantic_contracts (
  id TEXT PRIMARY KEY, dataset_id TEXT NOT NULL, version TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft' CHECK(status IN ('draft','active','deprecated','retired')),
  name TEXT NOT NULL, odcs_json TEXT NOT NULL, created_by TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  UNIQUE(dataset_id, version));
CREATE TABLE semantic_contract_bindings (
  contract_id TEXT NOT NULL, rule_id TEXT NOT NULL,
  bound_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),
  PRIMARY KEY(contract_id, rule_id));
)sql";

// A knowledge base that starts from a schema script, by default the full core tables. Each Kb is a
// database of its own, which is why the tests and loops below can insert the same contract c1
// again and again.
class Kb : public testsupport::MemoryDb {
public:
    // The argument exists for the last test, which passes an older data_contracts table in place
    // of the core tables.
    explicit Kb(const char* schema = kCoreTables) { exec(schema); }

    //! Runs the migration and gives its count with what it wrote to stderr.
    std::pair<std::uint64_t, std::string> migrate() const {
        // Capture has to start before the call and end after it. GoogleTest allows one stderr
        // capture at a time, so a capture left open would abort the next migrate().
        testing::internal::CaptureStderr();
        auto n = migrate_legacy_data_contracts(get());
        return {n, testing::internal::GetCapturedStderr()};
    }
};

// Gives the complete stderr text expected for one failed row, final newline included. Since the
// tests compare it for equality, a second message or a missing one fails as well.
std::string failure_line(const std::string& id, const std::string& error) {
    return "[contracts/legacy_migration] failed to migrate contract " + id + ": " + error + "\n";
}

// Two rows are pending and one is already marked, so the count must be 2. The second run then
// shows that the mark alone keeps a row from being moved again.
TEST(LegacyContractMigration, MovesEachRowOnceAndMarksIt) {
    Kb kb;
    // The mixed-case 'Deprecated' must be stored in lower case, because the CHECK on
    // semantic_contracts.status accepts only the lower-case words. The NULL owner must stay NULL
    // in created_by.
    kb.exec("INSERT INTO data_contracts (contract_id, dataset_id, name, owner, status) VALUES "
            "('c1', 'd1', 'Orders', 'ana', 'Deprecated'), ('c2', 'd2', 'Users', NULL, 'active')");
    // The mark of c0 names a semantic contract that does not exist here. The row must still be
    // skipped and its mark kept, so a set mark is enough and its target is not looked up.
    kb.exec("INSERT INTO data_contracts (contract_id, dataset_id, name, migrated_to_semantic_contract_id) "
            "VALUES ('c0', 'd0', 'Done before', 'sc_elsewhere')");

    auto [count, err] = kb.migrate();
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(err, "");
    // The new identifier is "sc_from_dc_" followed by the legacy one, and the version starts at
    // 1.0.0. rows() joins the columns with a bar and shows SQL NULL as the word NULL.
    EXPECT_EQ(kb.rows("SELECT id, dataset_id, version, status, name, created_by FROM semantic_contracts ORDER BY id"),
              (std::vector<std::string>{"sc_from_dc_c1|d1|1.0.0|deprecated|Orders|ana",
                                        "sc_from_dc_c2|d2|1.0.0|active|Users|NULL"}));
    EXPECT_EQ(kb.rows("SELECT contract_id, migrated_to_semantic_contract_id FROM data_contracts ORDER BY contract_id"),
              (std::vector<std::string>{"c0|sc_elsewhere", "c1|sc_from_dc_c1", "c2|sc_from_dc_c2"}));
    // GLOB yields 1 on a match. The T after the date and the Z at the end tell this form from the
    // one datetime('now') gives, which has a space and no suffix. The star leaves the time of day
    // unchecked.
    EXPECT_EQ(kb.one("SELECT updated_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*Z' FROM semantic_contracts "
                     "WHERE id = 'sc_from_dc_c1'"),
              "1");

    // All three rows carry a mark by now, so nothing is counted and the number of semantic
    // contracts stays at two.
    auto [again, err_again] = kb.migrate();
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(err_again, "");
    EXPECT_EQ(kb.one("SELECT COUNT(*) FROM semantic_contracts"), "2");
}

// The stored text is compared as a whole, so key order counts and an optional part without data
// must be absent, not empty. In the first case the '[]' defaults and the missing catalog entry
// leave out schema, quality, servers, slaProperties and roles. In the last, text that is not JSON
// gives no schema, a JSON object where a list belongs gives no quality, and a path without a
// scheme becomes the server type unchanged.
TEST(LegacyContractMigration, BuildsTheOdcsDocumentFromTheLegacyColumns) {
    struct DocCase {
        std::string label;
        // May hold several statements. The catalog entry is what supplies sink_uri, and without it
        // the document has neither servers nor korvudb_dataset_uri.
        std::string insert;  // the legacy row (and its catalog entry), contract c1 of dataset d1
        std::string odcs_json;
    };
    std::vector<DocCase> cases = {
        {"stored defaults give the bare document",
         "INSERT INTO data_contracts (contract_id, dataset_id, name) VALUES ('c1', 'd1', 'Orders')",
         R"({"apiVersion":"v3.0.0","kind":"DataContract","id":"sc_from_dc_c1","name":"Orders","version":"1.0.0",)"
         R"("status":"active","customProperties":[{"property":"korvudb_migrated_from_data_contract","value":true}]})"},
        {"every optional part, in document order",
         R"(INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('d1', 'orders', 'gold', 's3://bucket/orders');
            INSERT INTO data_contracts (contract_id, dataset_id, name, owner, column_expectations_json,
              quality_thresholds_json, freshness_sla_minutes, status) VALUES ('c1', 'd1', 'Orders', 'ana',
              '[{"column":"  id ","expected_type":"BIGINT","nullable":false,"pattern":"^[0-9]+$","extra":1},
                {"column":"   "},"not an object",{"column":5},{"nullable":true},
                {"column":"amount","nullable":true},{"column":"note","nullable":"yes","expected_type":7},
                {"column":"\u00a0ts\u3000"}]',
              '[{"metric":"completeness","threshold_pct":99.5,"min_rows":10}]', 0, 'paused'))",
         R"({"apiVersion":"v3.0.0","kind":"DataContract","id":"sc_from_dc_c1","name":"Orders","version":"1.0.0",)"
         R"("status":"draft","schema":[{"name":"d1","properties":[)"
         R"({"name":"id","logicalType":"BIGINT","required":true,"custom.pattern":"^[0-9]+$"},)"
         R"({"name":"amount","required":false},{"name":"note"},{"name":"ts"}]}],)"
         R"("quality":[{"metric":"completeness","threshold_pct":99.5,"min_rows":10}],)"
         R"("servers":[{"server":"s3://bucket/orders","type":"s3","description":"migrated from legacy data_contracts.sink_uri"}],)"
         R"("slaProperties":[{"property":"retention","value":0,"unit":"minutes","element":"freshness"}],)"
         R"("roles":[{"role":"owner","description":"ana"}],)"
         R"("customProperties":[{"property":"korvudb_migrated_from_data_contract","value":true},)"
         R"({"property":"korvudb_dataset_uri","value":"s3://bucket/orders"},)"
         R"({"property":"korvudb_legacy_quality_thresholds","value":[{"metric":"completeness","threshold_pct":99.5,"min_rows":10}]}]})"},
        {"unreadable JSON and a plain path",
         R"(INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('d1', 'orders', 'raw', '/data/orders.parquet');
            INSERT INTO data_contracts (contract_id, dataset_id, name, column_expectations_json, quality_thresholds_json,
              status) VALUES ('c1', 'd1', 'Orders', 'not json', '{"metric":"x"}', 'RETIRED'))",
         R"({"apiVersion":"v3.0.0","kind":"DataContract","id":"sc_from_dc_c1","name":"Orders","version":"1.0.0",)"
         R"("status":"retired","servers":[{"server":"/data/orders.parquet","type":"/data/orders.parquet",)"
         R"("description":"migrated from legacy data_contracts.sink_uri"}],)"
         R"("customProperties":[{"property":"korvudb_migrated_from_data_contract","value":true},)"
         R"({"property":"korvudb_dataset_uri","value":"/data/orders.parquet"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new database for each case, since all of them insert contract c1 of dataset d1.
        Kb kb;
        kb.exec(c.insert);
        EXPECT_EQ(kb.migrate().first, 1u);
        EXPECT_EQ(kb.one("SELECT odcs_json FROM semantic_contracts WHERE id = 'sc_from_dc_c1'"), c.odcs_json);
    }
}

// Status text is lower-cased but not trimmed: 'ACTIVE' gives active, while ' active' with its
// leading space is unknown and gives draft. Unknown and empty text fall to draft, whereas NULL and
// a blob, which are not text at all, fall to active.
TEST(LegacyContractMigration, MapsStatusAndFallsBackForUnreadableValues) {
    Kb kb;
    // The legacy table is loose about types on old files; rebuild it without
    // NOT NULL so that NULLs and blobs can stand where text is expected.
    kb.exec("DROP TABLE data_contracts; CREATE TABLE data_contracts (contract_id TEXT PRIMARY KEY, dataset_id TEXT, "
            "name TEXT, owner TEXT, column_expectations_json TEXT, quality_thresholds_json TEXT, "
            "freshness_sla_minutes INTEGER, status TEXT, created_at TEXT, migrated_to_semantic_contract_id TEXT)");
    struct StatusCase {
        std::string id;
        // A piece of SQL, quotes included, and not a plain value. That lets the list hold NULL and
        // a blob literal beside ordinary strings.
        std::string status_sql;
        std::string expected;
    };
    std::vector<StatusCase> statuses = {
        {"s1", "'ACTIVE'", "active"},     {"s2", "' active'", "draft"}, {"s3", "'paused'", "draft"},
        {"s4", "''", "draft"},            {"s5", "NULL", "active"},     {"s6", "'Deprecated'", "deprecated"},
        {"s7", "'retired'", "retired"},   {"s8", "'draft'", "draft"},   {"s9", "X'72657469726564'", "active"},
    };
    for (const auto& s : statuses) {
        // Each on its own dataset, since one dataset holds one version 1.0.0.
        kb.exec("INSERT INTO data_contracts (contract_id, dataset_id, name, status) VALUES ('" + s.id + "', 'd_" +
                s.id + "', 'n', " + s.status_sql + ")");
    }
    // SQLite keeps 'soon' as text in the INTEGER column because it does not read as a number, and
    // keeps X'00' as a blob in the TEXT column. The status is not given and the rebuilt table has
    // no default, so it is NULL and reads as active.
    kb.exec("INSERT INTO data_contracts (contract_id, dataset_id, name, owner, column_expectations_json, "
            "freshness_sla_minutes) VALUES ('n1', 'd_n1', NULL, X'00', NULL, 'soon')");
    // The nine status rows and n1 make ten. No unreadable value may cost a row its migration.
    EXPECT_EQ(kb.migrate().first, statuses.size() + 1);
    for (const auto& s : statuses) {
        EXPECT_EQ(kb.one("SELECT status FROM semantic_contracts WHERE id = 'sc_from_dc_" + s.id + "'"), s.expected)
            << s.status_sql;
    }
    // A NULL name is the contract's identifier; a blob owner and a text
    // freshness are left out; NULL expectations read as the empty list.
    EXPECT_EQ(kb.one("SELECT name, created_by, odcs_json FROM semantic_contracts WHERE id = 'sc_from_dc_n1'"),
              R"(n1|NULL|{"apiVersion":"v3.0.0","kind":"DataContract","id":"sc_from_dc_n1","name":"n1",)"
              R"("version":"1.0.0","status":"active","customProperties":[{"property":"korvudb_migrated_from_data_contract","value":true}]})");
}

// An empty dataset_id gets past NOT NULL, which bars only NULL. The migration passes over such a
// row in silence: no count, no message and no mark, so a later run can take it once the identifier
// is filled in.
TEST(LegacyContractMigration, RowsWithoutIdentifiersAreLeftForLater) {
    Kb kb;
    kb.exec("INSERT INTO data_contracts (contract_id, dataset_id, name) VALUES ('c1', '', 'No dataset')");
    auto [count, err] = kb.migrate();
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(err, "");
    EXPECT_EQ(kb.one("SELECT COUNT(*) FROM semantic_contracts"), "0");
    EXPECT_EQ(kb.one("SELECT migrated_to_semantic_contract_id FROM data_contracts"), "NULL");
}

// The target identifier is already taken by a contract with other contents. The migration must
// keep that contract and only set the mark on the legacy row.
TEST(LegacyContractMigration, AnExistingSemanticContractIsNotOverwritten) {
    Kb kb;
    // The fixed updated_at of 2020 would give away even an update that wrote the same values
    // again.
    kb.exec("INSERT INTO semantic_contracts (id, dataset_id, version, status, name, odcs_json, created_by, "
            "updated_at) VALUES ('sc_from_dc_c1', 'd1', '2.0.0', 'active', 'Edited', '{\"edited\":true}', 'bo', "
            "'2020-01-01T00:00:00Z')");
    // Dataset, name and status all differ from the existing contract, so a column copied over it
    // would show in the comparison below.
    kb.exec("INSERT INTO data_contracts (contract_id, dataset_id, name, status) VALUES ('c1', 'd9', 'Legacy', 'retired')");
    auto [count, err] = kb.migrate();
    // The row counts as migrated although no semantic contract was inserted, because its mark was
    // set.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(err, "");
    EXPECT_EQ(kb.rows("SELECT id, dataset_id, version, status, name, odcs_json, created_by, updated_at "
                      "FROM semantic_contracts"),
              std::vector<std::string>{
                  "sc_from_dc_c1|d1|2.0.0|active|Edited|{\"edited\":true}|bo|2020-01-01T00:00:00Z"});
    EXPECT_EQ(kb.one("SELECT migrated_to_semantic_contract_id FROM data_contracts"), "sc_from_dc_c1");
}

// Each legacy row succeeds or fails as a unit. The failing c1 must leave neither contract nor
// mark, must not hold up c2, and must be tried again on the next run.
TEST(LegacyContractMigration, AFailingRowIsReportedAndLeftWholeForTheNextStart) {
    struct FailureCase {
        std::string label;
        std::string setup;
        std::string error;
    };
    // In the first case 'sc_manual' already holds version 1.0.0 of d1, so the insert for c1 breaks
    // UNIQUE(dataset_id, version). In the second that insert succeeds and the trigger then refuses
    // the mark, so the written contract has to be undone.
    std::vector<FailureCase> cases = {
        {"a second contract of one dataset repeats its version",
         "INSERT INTO semantic_contracts (id, dataset_id, version, name, odcs_json) "
         "VALUES ('sc_manual', 'd1', '1.0.0', 'Manual', '{}')",
         "UNIQUE constraint failed: semantic_contracts.dataset_id, semantic_contracts.version"},
        {"the mark fails after the contract was written",
         "CREATE TRIGGER refuse_mark BEFORE UPDATE ON data_contracts WHEN NEW.contract_id = 'c1' "
         "BEGIN SELECT RAISE(ABORT, 'mark refused'); END",
         "mark refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Kb kb;
        // The trigger can go in before the legacy rows because it fires on UPDATE only, and just
        // for c1.
        kb.exec(c.setup);
        kb.exec("INSERT INTO data_contracts (contract_id, dataset_id, name) VALUES ('c1', 'd1', 'Bad'), "
                "('c2', 'd2', 'Good')");
        // The first run moves c2 and counts 1. In the second only c1 is still unmarked, so the
        // count is 0 and the same failure is reported again.
        for (int run = 0; run < 2; ++run) {
            auto [count, err] = kb.migrate();
            EXPECT_EQ(count, run == 0 ? 1u : 0u);
            EXPECT_EQ(err, failure_line("c1", c.error)) << "run " << run;
            // In the trigger case the contract had been inserted before the failure, so a zero
            // here proves the rollback.
            EXPECT_EQ(kb.one("SELECT COUNT(*) FROM semantic_contracts WHERE id = 'sc_from_dc_c1'"), "0");
            EXPECT_EQ(kb.rows("SELECT contract_id, migrated_to_semantic_contract_id FROM data_contracts "
                              "ORDER BY contract_id"),
                      (std::vector<std::string>{"c1|NULL", "c2|sc_from_dc_c2"}));
            // No transaction is left open for the code that uses the handle next.
            EXPECT_NE(sqlite3_get_autocommit(kb.get()), 0);
        }
    }
}

// Checks both sides of the limit: a document of exactly 262144 bytes is stored, and one byte more
// is refused with nothing written.
TEST(LegacyContractMigration, AnOversizedDocumentIsRefusedAtTheLimit) {
    // The document grows byte for byte with the name; find the base size once.
    std::size_t base = 0;
    {
        Kb probe;
        probe.exec("INSERT INTO data_contracts (contract_id, dataset_id, name) VALUES ('c1', 'd1', '')");
        probe.migrate();
        // length() counts characters, not bytes. The two agree here because the document holds
        // only ASCII.
        base = std::stoul(probe.one("SELECT length(odcs_json) FROM semantic_contracts"));
    }
    constexpr std::size_t kLimit = 262144;
    for (std::size_t size : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(size);
        Kb kb;
        // The letter n needs no escaping in JSON, so size - base of them bring the document to
        // exactly size bytes.
        kb.exec("INSERT INTO data_contracts (contract_id, dataset_id, name) VALUES ('c1', 'd1', '" +
                std::string(size - base, 'n') + "')");
        auto [count, err] = kb.migrate();
        if (size == kLimit) {
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(err, "");
            EXPECT_EQ(kb.one("SELECT length(odcs_json) FROM semantic_contracts"), std::to_string(kLimit));
        } else {
            EXPECT_EQ(count, 0u);
            // The message gives the actual size as well as the limit, so the expected text holds
            // for kLimit + 1 only.
            EXPECT_EQ(err, failure_line("c1", "KB metadata contract violation: 'semantic_contracts.odcs_json' "
                                              "payload is 262145 bytes (limit 262144 bytes)"));
            // The refusal leaves the legacy row unmarked too, so it stays pending.
            EXPECT_EQ(kb.one("SELECT COUNT(*) FROM semantic_contracts"), "0");
            EXPECT_EQ(kb.one("SELECT migrated_to_semantic_contract_id FROM data_contracts"), "NULL");
        }
    }
}

// A data_contracts table without migrated_to_semantic_contract_id gives a count of 0 and no
// message, even though it holds a row. The absent column is thus not treated as a failure.
TEST(LegacyContractMigration, AFileWithoutTheMigrationColumnMigratesNothing) {
    Kb kb("CREATE TABLE data_contracts (contract_id TEXT PRIMARY KEY, dataset_id TEXT NOT NULL, name TEXT NOT NULL);"
          "INSERT INTO data_contracts VALUES ('c1', 'd1', 'Orders')");
    auto [count, err] = kb.migrate();
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace korvu::schema
