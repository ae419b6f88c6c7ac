// Lakehouse catalog configurations, connection-dependent datasets, the
// semantic-layer manifest, and question runs with their insight specs, on a
// real knowledge base.
#include <string>
#include <vector>

#include "app/memory/sqlite/blob.hpp"
#include "app/memory/catalog/connection_deps.hpp"
#include "app/memory/documents/evidence.hpp"
#include "app/memory/catalog/insights.hpp"
#include "app/memory/catalog/lakehouse_configs.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using Lakehouse = testing::KbTest;
using Manifest = testing::KbTest;
using QuestionRuns = testing::KbTest;

// Checks the lakehouse, connection, manifest and question-run stores, mostly against rows written
// by raw SQL and read back through the functions under test. Lakehouse, Manifest and QuestionRuns
// are aliases of one database fixture and differ only in the test names they give. The secret
// tests need no database: they run on a credential store held in memory or on one that fails each
// call. The connection tests save profiles and then ask which seeded datasets have a sink URI
// under the profile's prefix. Question runs and insight specs pass through two small wrappers that
// let a typed query call the row mappers.
TEST_F(Lakehouse, LookupIsExactAndNamesAreUniquePerWorkspace) {
    // There is no column list, so the values must follow the column order of the table. Prod
    // occurs in ws1 and in ws2, which is allowed because names are unique within a workspace only.
    exec("INSERT INTO lakehouse_catalog_configs VALUES "
         "('c1','ws1','Prod','unity','{\"host\":\"h\"}','ref-1',10,20),"
         "('c2','ws1','plain','glue','{}',NULL,30,40),"
         "('c3','ws2','Prod','biglake','{}','ref-3',50,60)");
    auto got = get_lakehouse_catalog_config_by_name(*kb, "ws1", "Prod");
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, (LakehouseCatalogConfigRow{"c1", "ws1", "Prod", "unity", "{\"host\":\"h\"}", "ref-1", 10, 20}));
    // The whole text is compared, so key order and the escaping of the nested JSON string count as
    // well as the values.
    EXPECT_EQ(records::to_text(**got),
              R"({"config_id":"c1","workspace_id":"ws1","name":"Prod","kind":"unity","config_json":"{\"host\":\"h\"}",)"
              R"("secret_ref":"ref-1","created_at_ms":10,"updated_at_ms":20})");

    auto plain = get_lakehouse_catalog_config_by_name(*kb, "ws1", "plain");
    ASSERT_TRUE(plain && *plain);
    EXPECT_FALSE((*plain)->secret_ref);
    // An absent secret_ref is left out of the text, not written as null as the question runs do
    // with their absent fields.
    EXPECT_EQ(records::to_text(**plain),
              R"({"config_id":"c2","workspace_id":"ws1","name":"plain","kind":"glue","config_json":"{}",)"
              R"("created_at_ms":30,"updated_at_ms":40})");

    // Each pair misses by one thing: letter case, workspace, or a leading space. A miss is a
    // success with an empty optional, not an error.
    for (auto [ws, name] : {std::pair{"ws1", "prod"}, {"ws3", "Prod"}, {"ws1", " Prod"}}) {
        auto none = get_lakehouse_catalog_config_by_name(*kb, ws, name);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none) << ws << "/" << name;
    }

    auto conn = kb->connection();
    ASSERT_TRUE(conn);
    // The id c9 is new, so the clash can only be on workspace ws1 with name Prod.
    auto dup = (*conn)->execute("INSERT INTO lakehouse_catalog_configs VALUES ('c9','ws1','Prod','glue','{}',NULL,1,1)");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message().find("UNIQUE"), std::string::npos) << dup.error().message();
}

TEST_F(Lakehouse, ReopeningKeepsOneTableAndIndex) {
    // Opens a second KnowledgeBase while the fixture's own is still open, so the schema set-up
    // meets tables that already exist.
    auto again = KnowledgeBase::open(dir.path() / "knowledge.db");
    ASSERT_TRUE(again) << again.error().message();
    auto conn = kb->connection();
    ASSERT_TRUE(conn);
    // Seven names are listed, and SQLite does not let a table and an index share a name, so a
    // count of 7 means that none is missing.
    auto n = (*conn)->query_one<std::int64_t>(
        "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('lakehouse_catalog_configs', "
        "'idx_lakehouse_catalog_configs_ws_name', 'question_runs', 'insight_specs', 'korvu_index_docs', "
        "'semantic_layer_manifest', 'evidence_pack_cache')");
    EXPECT_EQ(n, 7);
}

TEST(LakehouseSecrets, LiveInTheCredentialStore) {
    MemoryCredentialStore store;
    // The test looks into the store directly under this service name, which pins where secrets are
    // filed. Under another name, secrets already saved would no longer be found.
    const std::string service = "com.korvudb.desktop.lakehouse_catalogs";

    // Reading a secret that was never stored is an error that names the account, while deleting
    // one succeeds, so a delete can be repeated.
    auto missing = read_lakehouse_catalog_secret(store, "ws1/prod");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("keychain get for `ws1/prod`: ")) << missing.error().message();
    EXPECT_TRUE(delete_lakehouse_catalog_secret(store, "ws1/prod"));  // never stored: still fine

    ASSERT_TRUE(store_lakehouse_catalog_secret(store, "ws1/prod", "  tok en  "));
    // The secret is kept byte for byte, outer spaces included.
    EXPECT_EQ(*store.get(service, "ws1/prod"), std::optional<std::string>("  tok en  "));
    ASSERT_TRUE(store_lakehouse_catalog_secret(store, "ws1/prod", "second"));
    EXPECT_EQ(read_lakehouse_catalog_secret(store, "ws1/prod"), "second");
    ASSERT_TRUE(delete_lakehouse_catalog_secret(store, "ws1/prod"));
    // Asks the store itself, because a failing read through the helper would not prove that the
    // entry is gone.
    EXPECT_FALSE(*store.get(service, "ws1/prod"));
}

// Fails each call with the same short text, so the part of a message added by the secret helpers
// can be told from the part that came from the store.
class FailingStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string&, const std::string&) override { return fail("locked"); }
    Result<void> set(const std::string&, const std::string&, const std::string&) override { return fail("locked"); }
    Result<bool> remove(const std::string&, const std::string&) override { return fail("locked"); }
};

TEST(LakehouseSecrets, StoreFailuresNameTheAccountNeverTheSecret) {
    FailingStore store;
    auto get = read_lakehouse_catalog_secret(store, "acc");
    auto set = store_lakehouse_catalog_secret(store, "acc", "s3cr3t-value");
    auto del = delete_lakehouse_catalog_secret(store, "acc");
    ASSERT_FALSE(get);
    ASSERT_FALSE(set);
    ASSERT_FALSE(del);
    // Full equality, not a search for a part, is what shows that the secret appears nowhere in the
    // message.
    EXPECT_EQ(get.error().message(), "keychain get for `acc`: locked");
    EXPECT_EQ(set.error().message(), "keychain set for `acc`: locked");
    EXPECT_EQ(del.error().message(), "keychain delete for `acc`: locked");
}

TEST(LakehouseSecrets, SecretFieldByKind) {
    // Kinds are matched exactly. Unity and BIGLAKE differ only in letter case and yield no field,
    // as does glue.
    EXPECT_EQ(lakehouse_catalog_secret_field("unity"), std::optional<std::string>("pat"));
    EXPECT_EQ(lakehouse_catalog_secret_field("biglake"), std::optional<std::string>("access_token"));
    for (const char* kind : {"glue", "Unity", "unity_catalog", "", "BIGLAKE"})
        EXPECT_FALSE(lakehouse_catalog_secret_field(kind)) << kind;
}

// Seeds one set of datasets for both workspaces; a test adds profiles and compares the ids that
// depend on them.
class ConnectionDepsTest : public testing::KbTest {
protected:
    // The base set-up goes first because the inserts need its database.
    void SetUp() override {
        testing::KbTest::SetUp();
        exec("INSERT INTO workspaces (workspace_id, name) VALUES ('ws1', 'One'), ('ws2', 'Two')");
        // Several rows are near misses. The database sales2 starts with the letters of sales,
        // myxdb fits my_db if the underscore is read as a LIKE wildcard, and d2 differs from the
        // sales prefix in letter case only.
        exec(R"(INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES
            ('d1', 'orders', 'silver', 'postgres://db1/sales/public.orders'),
            ('d2', 'customers', 'bronze', 'POSTGRES://DB1/SALES/public.customers'),
            ('d3', 'x', 'bronze', 'postgres://db1/sales2/public.x'),
            ('d4', 'a_b', 'bronze', 'postgres://db1/my_db/t'),
            ('d5', 'axb', 'bronze', 'postgres://db1/myxdb/t'),
            ('d6', 'alpha', 'bronze', 'postgres://db1/sales/public.alpha'),
            ('d7', 't', 'bronze', 'trino://h/c//t'),
            ('d8', 'bq', 'bronze', 'bq://proj.ds.table'),
            ('d9', 'local', 'bronze', '/data/local.csv'))");
    }
    // Parameter 3 fills both profile_key and label, and the id joins workspace and key so that
    // equal keys in two workspaces do not clash. A failed ASSERT leaves this helper only; the
    // calling test runs on.
    void profile(const std::string& ws, const std::string& key, const std::string& provider, const std::string& cfg) {
        auto conn = kb->connection();
        ASSERT_TRUE(conn);
        auto r = (*conn)->execute(
            "INSERT INTO connection_profiles (profile_id, workspace_id, profile_key, label, provider, public_config_json) "
            "VALUES (?1, ?2, ?3, ?3, ?4, ?5)",
            ws + "/" + key, ws, key, provider, cfg);
        ASSERT_TRUE(r) << r.error().message();
    }
    // ASSERT macros need a void function, hence the EXPECT with an early return. A failed call
    // yields an empty list but also marks the test as failed, so the checks for an empty list
    // cannot pass by way of an error.
    std::vector<std::string> ids(const std::string& ws, const std::string& key) {
        auto deps = list_connection_dependent_datasets(*kb, ws, key);
        EXPECT_TRUE(deps) << deps.error().message();
        if (!deps) return {};
        EXPECT_EQ(deps->dataset_count, deps->dependent_datasets.size());
        EXPECT_EQ(deps->workspace_id, ws);
        EXPECT_EQ(deps->profile_key, key);
        std::vector<std::string> out;
        for (const auto& d : deps->dependent_datasets) out.push_back(d.dataset_id);
        return out;
    }
};

TEST_F(ConnectionDepsTest, PrefixPerProviderAndExactWildcards) {
    // The profile says PostgreSQL and the others say postgres; both spellings lead to the same
    // kind of prefix. Host db1 with database sales covers d1, d2 and d6, but not d3 in sales2.
    profile("ws1", "pg", "PostgreSQL", R"({"host":"db1","database":"sales"})");
    profile("ws1", "under", "postgres", R"({"host":"db1","database":"my_db"})");
    profile("ws1", "nohost", "postgres", R"({"database":"sales"})");
    profile("ws1", "blankhost", "postgres", R"({"host":"","database":"sales"})");
    profile("ws1", "trino", "trino", R"({"host":"h","catalog":"c"})");
    profile("ws1", "bq", "bigquery", R"({"projectId":"proj","datasetId":"ds"})");
    profile("ws1", "files", "local_files", R"({"root":"/data"})");
    // A config that is not JSON must give no dependents rather than an error.
    profile("ws1", "broken", "postgres", "{not json");
    profile("ws2", "only2", "postgres", R"({"host":"db1","database":"sales"})");

    using V = std::vector<std::string>;
    // bronze before silver, then by name; the other letter case matches too
    EXPECT_EQ(ids("ws1", "pg"), (V{"d6", "d2", "d1"}));
    EXPECT_EQ(ids("ws1", "under"), (V{"d4"}));  // '_' matches only itself
    // Without a host, whether missing or empty, no prefix is built, so the sales datasets do not
    // match on the database name alone.
    EXPECT_EQ(ids("ws1", "nohost"), V{});
    EXPECT_EQ(ids("ws1", "blankhost"), V{});
    // The URI of d7 has an empty part between its two slashes and still lies under host h and
    // catalog c.
    EXPECT_EQ(ids("ws1", "trino"), (V{"d7"}));
    EXPECT_EQ(ids("ws1", "bq"), (V{"d8"}));
    EXPECT_EQ(ids("ws1", "files"), V{});
    EXPECT_EQ(ids("ws1", "broken"), V{});
    EXPECT_EQ(ids("ws1", "only2"), V{});  // the key exists in another workspace only
    EXPECT_EQ(ids("ws2", "only2"), (V{"d6", "d2", "d1"}));  // datasets are not filtered by workspace

    auto deps = list_connection_dependent_datasets(*kb, "ws1", "under");
    ASSERT_TRUE(deps);
    Json j = records::encode(*deps);
    // In alphabetical order dataset_count would come first, so this shows that the encoded object
    // keeps its fields in their own order.
    EXPECT_EQ(j.begin().key(), "profile_key");
    EXPECT_EQ(j["dataset_count"], 1);
    // Keys inside the dataset rows are in camel case, while those of the outer object use
    // underscores.
    EXPECT_EQ(j["dependent_datasets"][0]["sinkUri"], "postgres://db1/my_db/t");
}

TEST_F(Manifest, RowsOfOneWorkspaceByKindThenName) {
    auto conn = kb->connection();
    ASSERT_TRUE(conn);
    const std::string long_hash(40, '\x01');
    // The length 2 is needed because the hash starts with a zero byte; built from the bare
    // literal, the string would be empty. The rows go in out of order so that the sorting shows.
    for (auto [ws, kind, name, hash] :
         {std::tuple{"ws1", "metric", "revenue", std::string("\x00\xff", 2)}, {"ws1", "entity", "order", long_hash},
          {"ws1", "dimension", "region", std::string()}, {"ws1", "entity", "Customer", std::string("h")},
          {"ws2", "entity", "other", std::string("h")}}) {
        // A raw statement is used so the hash can be bound as bytes with an explicit length, which
        // carries zero bytes and bytes that are not valid UTF-8.
        auto s = sqlite::RawStatement::prepare(**conn,
                                               "INSERT INTO semantic_layer_manifest VALUES (?1, ?2, ?3, 'sl.yaml', ?4, '{}', 7)");
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->bind_text(1, ws) && s->bind_text(2, kind) && s->bind_text(3, name) &&
                    s->bind_bytes(4, hash.data(), hash.size()));
        ASSERT_TRUE(s->run());
    }
    auto rows = list_manifest_rows(*kb, "ws1");
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<std::string> order;
    for (const auto& r : *rows) order.push_back(r.kind + "/" + r.name);
    // Kinds come in alphabetical order and names within a kind, so both entity rows stand
    // together; the ws2 row is absent.
    EXPECT_EQ(order, (std::vector<std::string>{"dimension/region", "entity/Customer", "entity/order", "metric/revenue"}));
    EXPECT_EQ((*rows)[0].source_hash, "");
    EXPECT_EQ((*rows)[2].source_hash, long_hash);
    EXPECT_EQ((*rows)[3].source_hash, std::string("\x00\xff", 2));
    EXPECT_EQ((*rows)[3].updated_at, 7);
    // An unknown workspace gives an empty list, not an error.
    auto none = list_manifest_rows(*kb, "nobody");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(Manifest, RootHistoryKeepsOneRowPerSecond) {
    // Both rows carry workspace ws and time 100 but different blobs, so the second insert replaces
    // the first instead of failing.
    exec("INSERT OR REPLACE INTO workspace_root_history VALUES ('ws', x'01', x'02', x'03', x'04', 100);"
         "INSERT OR REPLACE INTO workspace_root_history VALUES ('ws', x'11', x'12', x'13', x'14', 100);");
    auto conn = kb->connection();
    ASSERT_TRUE(conn);
    EXPECT_EQ((*conn)->query_one<std::int64_t>("SELECT COUNT(*) FROM workspace_root_history"), 1);
    // The value 14 is the last blob of the second row, so the later write is the one that stays.
    // hex turns the blob into text that can be compared.
    EXPECT_EQ((*conn)->query_one<std::string>("SELECT hex(root) FROM workspace_root_history"), "14");
}

// The typed query builds each result through from_row, so this wrapper hands the row to the
// mapper; a mapping error leaves from_row at once and no record is made.
struct RunByPosition {
    QuestionRunRow run;
    static Result<RunByPosition> from_row(const sqlite::Row& r) { return RunByPosition{KORVU_TRY(map_question_run_row(r))}; }
};
// The same wrapper for insight specs. The select has to list its columns in the order the mapper
// reads them.
struct SpecByPosition {
    InsightSpecRow spec;
    static Result<SpecByPosition> from_row(const sqlite::Row& r) { return SpecByPosition{KORVU_TRY(map_insight_spec_row(r))}; }
};

TEST(QuestionRunVocabulary, UnknownTextsFallBack) {
    struct Case {
        const char* text;
        QuestionRunStatus status;
    };
    // The last two texts are unknown, one for its capital letter and one for being empty, and both
    // read as Failed rather than as a finished run.
    for (auto c : {Case{"planning", QuestionRunStatus::Planning}, {"ready", QuestionRunStatus::Ready},
                   {"running", QuestionRunStatus::Running}, {"complete", QuestionRunStatus::Complete},
                   {"blocked", QuestionRunStatus::Blocked}, {"failed", QuestionRunStatus::Failed},
                   {"Complete", QuestionRunStatus::Failed}, {"", QuestionRunStatus::Failed}}) {
        EXPECT_EQ(parse_question_run_status(c.text), c.status) << c.text;
        // Only known texts survive the way back: Complete is read as Failed and would be written
        // as failed, so the cases that fell back are skipped.
        if (c.status != QuestionRunStatus::Failed || std::string(c.text) == "failed") {
            EXPECT_EQ(question_run_status_text(c.status), c.text);
        }
    }
    EXPECT_EQ(parse_insight_generated_by("agent"), InsightGeneratedBy::Agent);
    EXPECT_EQ(parse_insight_generated_by("user"), InsightGeneratedBy::User);
    // Recommender is both a text of its own and the fallback; USER ends up here because letter
    // case counts.
    for (const char* t : {"Agent", "USER", "recommender", ""})
        EXPECT_EQ(parse_insight_generated_by(t), InsightGeneratedBy::Recommender) << t;
}

TEST_F(QuestionRuns, RowsReadBackByPosition) {
    // Row q2 fills only what it must and has an unknown status, and spec s1 has Agent with a
    // capital, so reading them back tests the nulls and both fallbacks.
    exec("INSERT INTO question_runs VALUES ('q1','ws','a1','how many?','SELECT 1','ev1',100,90,'complete',NULL,1000,2000),"
         "('q2','ws',NULL,'bare',NULL,NULL,NULL,NULL,'weird',NULL,5,NULL);"
         "INSERT INTO insight_specs VALUES ('s1','q1','ws','bar','{\"x\":1}','Agent',7),"
         "('s2','q1','ws',NULL,'{}','user',8)");
    auto conn = kb->connection();
    ASSERT_TRUE(conn);
    // Descending start times put q1 (1000) ahead of q2 (5), which the indexes below rely on.
    auto runs = (*conn)->query<RunByPosition>(
        "SELECT question_run_id, workspace_id, agent_run_id, question, sql_text, evidence_pack_snapshot_id, "
        "estimated_bytes, bytes_scanned, status, error, started_at_ms, finished_at_ms FROM question_runs "
        "ORDER BY started_at_ms DESC");
    ASSERT_TRUE(runs) << runs.error().message();
    ASSERT_EQ(runs->size(), 2u);
    // Absent values are written as null here, as with error, so these keys stay in the text.
    EXPECT_EQ(records::to_text((*runs)[0].run),
              R"({"question_run_id":"q1","workspace_id":"ws","agent_run_id":"a1","question":"how many?",)"
              R"("sql_text":"SELECT 1","evidence_pack_snapshot_id":"ev1","estimated_bytes":100,"bytes_scanned":90,)"
              R"("status":"complete","error":null,"started_at_ms":1000,"finished_at_ms":2000})");
    const auto& bare = (*runs)[1].run;
    // Each NULL column becomes an empty optional, and the status text weird becomes Failed without
    // making the row an error.
    EXPECT_EQ(bare, (QuestionRunRow{"q2", "ws", std::nullopt, "bare", std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, QuestionRunStatus::Failed, std::nullopt, 5, std::nullopt}));

    // Ascending creation times give s1 (7) and then s2 (8).
    auto specs = (*conn)->query<SpecByPosition>(
        "SELECT insight_spec_id, question_run_id, workspace_id, chart_kind, echarts_option_json, generated_by, "
        "created_at_ms FROM insight_specs WHERE question_run_id = ?1 ORDER BY created_at_ms",
        "q1");
    ASSERT_TRUE(specs) << specs.error().message();
    ASSERT_EQ(specs->size(), 2u);
    EXPECT_EQ((*specs)[0].spec.generated_by, InsightGeneratedBy::Recommender);  // "Agent" is not "agent"
    EXPECT_EQ(records::to_text((*specs)[1].spec),
              R"({"insight_spec_id":"s2","question_run_id":"q1","workspace_id":"ws","chart_kind":null,)"
              R"("echarts_option_json":"{}","generated_by":"user","created_at_ms":8})");

    // A damaged row gives an error, never a half-read record.
    exec("INSERT INTO question_runs VALUES ('q3','ws',NULL,'q',NULL,NULL,'many',NULL,'ready',NULL,9,NULL)");
    // The estimated_bytes of q3 is the text many. SQLite keeps a text it cannot turn into a number
    // as it is, so the insert succeeds and the failure comes when the row is read.
    auto damaged = (*conn)->query<RunByPosition>(
        "SELECT question_run_id, workspace_id, agent_run_id, question, sql_text, evidence_pack_snapshot_id, "
        "estimated_bytes, bytes_scanned, status, error, started_at_ms, finished_at_ms FROM question_runs "
        "WHERE question_run_id = 'q3'");
    EXPECT_FALSE(damaged);
}

}  // namespace
}  // namespace korvu
