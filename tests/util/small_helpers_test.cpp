/*
 * Checks small helpers against fixed expected values: JSON from outside, prompt text, request
 * timestamps, dry-run estimates, onboarding steps, environment settings, identifiers and JSON
 * objects. Several tests walk a table of cases, call the helper for each row and compare the
 * outcome with the row's expected fields. Texts are compared byte for byte, so key order and
 * punctuation are held fixed too. The process environment is shared between tests, so a test that
 * sets a variable removes it again before it ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>

#include "app/util/identity_config.hpp"
#include "common/json.hpp"
#include "app/util/json_builders.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/lakehouse/onboarding.hpp"
#include "app/pipelines/dry_run_heuristic.hpp"
#include "app/util/dry_run_estimates.hpp"
#include "app/util/prompt_lines.hpp"
#include "app/util/random.hpp"
#include "app/util/signing_time.hpp"

namespace korvu {
namespace {

// Depth 2 gives "[[]]": as many closing as opening brackets, so the text is valid JSON from depth
// 1 up and twice as long as it is deep.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Text nested without end parses without recursion, but copying or writing
// the value recurses as deep as it nests: 100,000 levels overflow a thread's
// stack. Outside text past the depth limit therefore never becomes a value.
TEST(UtilOutsideJson, TextNestedPastTheLimitNeverBecomesAValue) {
    struct Case {
        std::string text;
        const char* error;  // of parse_outside_json; null: read
    };
    // The limit itself is still accepted and one level more is refused, inside an object as well
    // as on its own. A text that is merely cut short keeps the parser's own message: its 5
    // characters put the end of input at column 6.
    const Case cases[] = {
        {nested_arrays(kMaxOutsideJsonDepth), nullptr},
        {nested_arrays(kMaxOutsideJsonDepth + 1), "recursion limit exceeded"},
        {nested_arrays(200'000), "recursion limit exceeded"},
        {"{\"a\":" + nested_arrays(200'000) + "}", "recursion limit exceeded"},
        {"{\"a\":", "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while parsing "
                     "value - unexpected end of input; expected '[', '{', or a literal"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text.substr(0, 24);
        const Json value = parse_outside_json_or_discarded(c.text);
        auto read = parse_outside_json(c.text);
        if (!c.error) {
            ASSERT_FALSE(value.is_discarded()) << shown;
            ASSERT_TRUE(read) << shown;
            // Json(value) copies and dump() writes, the two operations that recurse, so a value at
            // the limit has to come through both unchanged.
            EXPECT_EQ(Json(value).dump(), c.text);
            continue;
        }
        EXPECT_TRUE(value.is_discarded()) << shown;
        ASSERT_FALSE(read) << shown;
        EXPECT_EQ(read.error().message(), c.error) << shown;
    }
}

TEST(UtilPromptLines, RunTargetDatasetAndSinkLines) {
    EXPECT_EQ(format_run_target_dialect_line("BigQuery", "gcp_bigquery"),
              "- BigQuery (gcp_bigquery) → SQL dialect: BigQuery Standard SQL; Python nodes: NOT SUPPORTED");
    EXPECT_EQ(format_run_target_dialect_line("Glue", "aws_glue"),
              "- Glue (aws_glue) → SQL dialect: Spark SQL; Python nodes: supported");
    // A kind without a dialect of its own falls back to ANSI SQL without Python nodes. The match
    // is case-sensitive: "AWS_GLUE" gets the fallback although "aws_glue" above gets Spark SQL.
    for (const char* kind : {"local_datafusion", "aws_emr", "AWS_GLUE"})
        EXPECT_EQ(format_run_target_dialect_line("n", kind),
                  std::string("- n (") + kind + ") → SQL dialect: ANSI SQL; Python nodes: NOT SUPPORTED");

    EXPECT_EQ(format_catalog_dataset_line("orders", "ds_1", "", "s3://b/orders", "delta", ""),
              "- orders (id=ds_1), sink=s3://b/orders, format=delta");
    EXPECT_EQ(format_catalog_dataset_line("o", "d", "gold", "", std::nullopt, "main.o"),
              "- o (id=d), layer=gold, physical=main.o");

    // The note is passed before the location but printed after it. An empty note drops its dash
    // just as an absent one does, and an empty location drops its brackets.
    EXPECT_EQ(format_sink_profile_line("sp1", "s3", "curated zone", std::nullopt), "- sp1 (s3) — curated zone");
    EXPECT_EQ(format_sink_profile_line("sp1", "s3", "n", "s3://p/"), "- sp1 (s3) [s3://p/] — n");
    EXPECT_EQ(format_sink_profile_line("sp1", "s3", "", "s3://p/"), "- sp1 (s3) [s3://p/]");
    EXPECT_EQ(format_sink_profile_line("sp1", "s3", std::nullopt, ""), "- sp1 (s3)");
}

TEST(UtilPromptLines, DriftLinesAndShortLabels) {
    EXPECT_EQ(format_drift_line(SchemaDriftKind::TypeChanged, "orders", "amount", "int", "string", "cast to decimal"),
              "- [typechanged] column `orders.amount` (int → string) — heuristic: cast to decimal");
    EXPECT_EQ(format_drift_line(SchemaDriftKind::DroppedTable, "legacy", "*", std::nullopt, std::nullopt, std::nullopt),
              "- [droppedtable] table `legacy`");
    // An old type that is present but empty still prints "(was )": here presence decides, not
    // emptiness, unlike the catalog and sink lines above.
    EXPECT_EQ(format_drift_line(SchemaDriftKind::AddedColumn, "t", "c", std::string(), std::nullopt, std::nullopt),
              "- [addedcolumn] column `t.c` (was )");
    EXPECT_EQ(format_drift_line(SchemaDriftKind::AddedColumn, "t", "c", std::nullopt, "int", std::nullopt),
              "- [addedcolumn] column `t.c` (now int)");

    // Labels of up to 12 bytes stay whole; a longer one keeps at most 10 bytes and gains an
    // ellipsis. In the last check the cut backs up to byte 9, after "a" and four two-byte letters.
    EXPECT_EQ(short_id_label("abcdefghijkl"), "abcdefghijkl");
    EXPECT_EQ(short_id_label("abcdefghijklm"), "abcdefghij…");
    // "é" is two bytes; byte 10 falls inside the fifth one.
    EXPECT_EQ(short_id_label("aééééééé"), "aéééé…");
}

TEST(UtilSigningTime, DateAndTimeAgreeInUtc) {
    using namespace std::chrono;
    // 2023-11-14T23:59:59.999Z
    auto edge = system_clock::time_point(milliseconds(1700006399999));
    // This is one millisecond before midnight, so rounding up instead of cutting the milliseconds
    // off would move both texts to 20231115.
    auto [date, stamp] = sigv4_timestamps_at(edge);
    EXPECT_EQ(date, "20231114");
    EXPECT_EQ(stamp, "20231114T235959Z");
    ::setenv("TZ", "Pacific/Kiritimati", 1);
    // That zone is 14 hours ahead of UTC, so local time would read 15 November, 13:59:59; the
    // stamp must not follow TZ.
    EXPECT_EQ(sigv4_timestamps_at(edge).second, "20231114T235959Z");
    ::unsetenv("TZ");
    // The current time has no fixed text to compare with, so the form is checked: 8 digits, "T", 6
    // digits and "Z" make 16 characters.
    auto [d2, s2] = sigv4_timestamps();
    EXPECT_EQ(s2.substr(0, 8), d2);
    EXPECT_EQ(s2.size(), 16u);
}

Json node(const char* sql) { return Json{{"id", "n"}, {"sql", sql}}; }

TEST(UtilPlanningHints, HeuristicDryRun) {
    struct Case {
        std::vector<Json> nodes;
        std::int64_t node_count, edge_count;
        std::int64_t rows, bytes, duration;
    };
    ASSERT_EQ(std::string("SELECT a, b FROM some_table_xx LIMIT 100").size(), 40u);
    // At 50,000 rows each, 101 nodes would come to 5,050,000, but the expected total stops at
    // 5,000,000.
    std::vector<Json> many(101, Json{{"id", "x"}});
    // The expected figures follow one pattern. Bytes are the length of the SQL text. A node's rows
    // are its last LIMIT that parses, held to 50,000, which also stands in when there is none.
    // Duration is 500 per node plus 120 per edge plus rows / 200, and at least 50. Three nodes
    // without SQL and two edges give 150,000 rows and 1500 + 240 + 750 = 2490; a LIMIT of 100 adds
    // 100 / 200 = 0 and leaves 500.
    const Case cases[] = {
        {{}, 0, 0, 0, 0, 50},
        {{node("SELECT a, b FROM some_table_xx LIMIT 100")}, 1, 0, 100, 40, 500},
        {{Json{{"id", "n"}}}, 1, 0, 50000, 0, 750},
        {{Json{{"id", "n"}, {"sql", 5}}}, 1, 0, 50000, 0, 750},
        {{node("select * from t limit 10 union select * from u limit 20")}, 1, 0, 20, 55, 500},
        {{node("select 1 LIMIT 80000")}, 1, 0, 50000, 20, 750},
        {{node("select 1 LIMIT 99999999999999999999999")}, 1, 0, 50000, 38, 750},
        {{node("select 1 LIMIT 7 LIMIT 99999999999999999999999")}, 1, 0, 7, 46, 500},
        {{node("select 1 nolimit 7")}, 1, 0, 50000, 18, 750},
        // Arabic-Indic digits match \d but do not parse: the earlier limit stays.
        {{node("select 1 LIMIT 5 LIMIT \u0661\u0660")}, 1, 0, 5, 27, 500},
        {{node("select 1 limit\n\t12")}, 1, 0, 12, 18, 500},
        {{Json{{"id", "a"}}, Json{{"id", "b"}}, Json{{"id", "c"}}}, 3, 2, 150000, 0, 1500 + 240 + 750},
        {many, 101, 100, 5000000, 0, 50500 + 12000 + 25000},
    };
    for (const auto& c : cases) {
        auto e = heuristic_dry_run_estimate(c.nodes, c.node_count, c.edge_count);
        EXPECT_EQ(e.rows, c.rows) << to_json_text(Json(c.nodes));
        EXPECT_EQ(e.bytes, c.bytes) << to_json_text(Json(c.nodes));
        EXPECT_EQ(e.duration_ms, c.duration) << to_json_text(Json(c.nodes));
        EXPECT_EQ(e.confidence, "heuristic");
    }
    const auto skipped = empty_sql_dry_run_estimate("trino_explain_skipped");
    EXPECT_TRUE(skipped.ok);
    EXPECT_EQ(skipped.engine, "trino_explain_skipped");
    EXPECT_FALSE(skipped.error || skipped.estimated_bytes || skipped.estimated_rows || skipped.cost_usd_proxy);
}

TEST(UtilPlanningHints, LakehouseStages) {
    using A = LakehouseNextAction;
    struct Case {
        std::uint64_t conns, targets;
        std::vector<LayerCount> layers;
        std::uint64_t contracts, pipelines;
        A want;
    };
    // The first unmet need decides, in the order connection, run target, bronze, silver or gold,
    // contract, pipeline, so two pipelines without a contract still ask for the contract. "raw"
    // counts as bronze, "Bronze" does not, and a layer with a count of 0 is treated as missing.
    const Case cases[] = {
        {0, 0, {}, 0, 0, A::AddConnection},
        {1, 0, {}, 0, 0, A::ConfigureRunTarget},
        {1, 1, {}, 0, 0, A::RegisterBronzeDataset},
        {1, 1, {{"bronze", 0}}, 0, 0, A::RegisterBronzeDataset},
        {1, 1, {{"Bronze", 4}}, 0, 0, A::RegisterBronzeDataset},
        {1, 1, {{"raw", 3}}, 0, 0, A::RegisterSilverOrGoldTarget},
        {1, 1, {{"raw", 3}, {"gold", 1}}, 0, 2, A::AuthorContract},
        {1, 1, {{"bronze", 3}, {"silver", 1}}, 2, 0, A::DraftPipeline},
        {1, 1, {{"bronze", 3}, {"silver", 1}}, 2, 1, A::AllSet},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lakehouse_onboarding_stage(c.conns, c.targets, c.layers, c.contracts, c.pipelines), c.want);
    EXPECT_EQ(lakehouse_next_action_name(A::AllSet), "all_set");
    EXPECT_EQ(lakehouse_next_action_name(A::RegisterSilverOrGoldTarget), "register_silver_or_gold_target");
    EXPECT_EQ(lakehouse_next_step_hint(A::AllSet),
              "Data plane is wired end-to-end. Schedule a run, watch the Monitor workspace, and start authoring rules.");
    const std::pair<A, const char*> hints[] = {
        {A::AddConnection,
         "Add a connection in Connect (BigQuery, Snowflake, Postgres, S3, \u2026). Nothing runs until your workspace "
         "knows where your data lives."},
        {A::ConfigureRunTarget,
         "Pick or configure a run target \u2014 the compute engine Korvudb dispatches work to (local DuckDB, BigQuery, "
         "Glue, EMR Serverless, Dataproc)."},
        {A::RegisterBronzeDataset,
         "Register your first bronze dataset \u2014 the first query-ready copy of your source data, which downstream "
         "pipelines will pull from."},
        {A::RegisterSilverOrGoldTarget,
         "Declare at least one silver or gold target dataset. Pipelines need a destination dataset to write into."},
        {A::AuthorContract,
         "Author a semantic contract on your target dataset. Give it an owner, an SLA, and an agent-consumption "
         "threshold."},
        {A::DraftPipeline,
         "Draft your first pipeline: pick bronze sources, a silver/gold target, attach the contract, wire a DQ gate."},
        {A::AllSet,
         "Data plane is wired end-to-end. Schedule a run, watch the Monitor workspace, and start authoring rules."},
    };
    // Paired with hints by position, and the loop below runs to the size of hints: a new action
    // needs an entry at the same place in both.
    const char* names[] = {"add_connection",       "configure_run_target", "register_bronze_dataset",
                           "register_silver_or_gold_target", "author_contract", "draft_pipeline", "all_set"};
    for (std::size_t i = 0; i < std::size(hints); ++i) {
        EXPECT_EQ(lakehouse_next_step_hint(hints[i].first), hints[i].second);
        EXPECT_EQ(lakehouse_next_action_name(hints[i].first), names[i]);
    }
}

// Sets an environment variable for the length of a scope, or clears it when the value is null. The
// destructor removes the variable and does not bring back an earlier value. Only the name's
// pointer is kept, so the name must outlive the object.
class ScopedEnv {
public:
    ScopedEnv(const char* n, const char* v) : n_(n) {
        if (v) ::setenv(n, v, 1);
        else ::unsetenv(n);
    }
    ~ScopedEnv() { ::unsetenv(n_); }

private:
    const char* n_;
};

TEST(UtilIdentityConfig, EnvironmentDecidesTheTenant) {
    struct Case {
        const char* domain;
        const char* client;
        bool configured;
    };
    // The placeholder REPLACE_ME in either variable means not configured, while
    // "replace_me.example" does not match it and passes as a domain. An empty domain is refused
    // even though the variable is set.
    const Case cases[] = {
        {nullptr, nullptr, false},  // the built-in placeholders
        {"tenant.example", "abc", true},
        {"REPLACE_ME", "abc", false},
        {"tenant.example", "REPLACE_ME", false},
        {"replace_me.example", "abc", true},
        {"", "abc", false},
    };
    for (const auto& c : cases) {
        ScopedEnv d(kAuth0DomainVar, c.domain), k(kAuth0ClientIdVar, c.client);
        auto cfg = identity_provider_config_from_env();
        EXPECT_EQ(cfg.has_value(), c.configured) << (c.domain ? c.domain : "(unset)");
        if (cfg) {
            EXPECT_EQ(cfg->domain, c.domain);
        }
    }
    // The fallback is for unset variables alone: a variable that is set but empty gives the empty
    // text, and blanks around a value are kept.
    ScopedEnv e("KORVU_TEST_EMPTY", "");
    EXPECT_EQ(env_or_default("KORVU_TEST_EMPTY", "x"), "");
    ScopedEnv s("KORVU_TEST_SPACES", " v ");
    EXPECT_EQ(env_or_default("KORVU_TEST_SPACES", "x"), " v ");
    EXPECT_EQ(env_or_default("KORVU_TEST_UNSET_VAR", "x"), "x");
}

TEST(UtilRandom, IdentifiersHaveTheirShapes) {
    // A version 4 UUID has "4" at the start of its third group and 8, 9, a or b at the start of
    // the fourth, where the top two bits are 10.
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const std::regex user("^user_oidc_[0-9a-f]{16}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto u = random_uuid_v4();
        EXPECT_TRUE(std::regex_match(u, uuid)) << u;
        seen.insert(u);
        auto id = new_oidc_user_id();
        EXPECT_TRUE(std::regex_match(id, user)) << id;
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(UtilJsonBuilders, CatalogObjects) {
    EXPECT_EQ(to_json_text(unity_column_json("id", "bigint", "LONG", 2, false, std::nullopt)),
              R"({"name":"id","type_text":"bigint","type_name":"LONG","type_json":)"
              R"("{\"name\":\"id\",\"type\":\"bigint\",\"nullable\":false,\"metadata\":{}}","position":2,)"
              R"("nullable":false,"comment":""})");
    EXPECT_EQ(to_json_text(biglake_schema_field_json("id", "INT64", false, std::nullopt)),
              R"({"name":"id","type":"INT64","mode":"REQUIRED","description":""})");
    EXPECT_EQ(to_json_text(biglake_schema_field_json("n", "STRING", true, "note")),
              R"({"name":"n","type":"STRING","mode":"NULLABLE","description":"note"})");
    EXPECT_EQ(to_json_text(schema_graph_column_json("a", "INTEGER", true)),
              R"({"name":"a","data_type":"INTEGER","nullable":true})");
    EXPECT_EQ(to_json_text(pipeline_edge_json("n1", "n2")), R"({"from":"n1","to":"n2"})");
    EXPECT_EQ(to_json_text(scored_record_json("rule", Json{{"id", 1}}, 0.5f)), R"({"rule":{"id":1},"score":0.5})");
    // 0.1f widened to double would print as 0.10000000149011612, so the score has to be written at
    // float precision.
    EXPECT_EQ(to_json_text(scored_record_json("contract", Json::object(), 0.1f)), R"({"contract":{},"score":0.1})");
    EXPECT_EQ(to_json_text(scored_record_json("rule", Json::object(), NAN)), R"({"rule":{},"score":null})");
}

TEST(UtilJsonBuilders, LineageKeysNeverCollide) {
    EXPECT_EQ(column_lineage_edge_key("d", "c", "k", "u", "uc", "t"), column_lineage_edge_key("d", "c", "k", "u", "uc", "t"));
    // Joined by bars alone, both sides would begin "a|b|c|k". The length before each part tells
    // them apart: "3:a|b|1:c" against "1:a|3:b|c".
    EXPECT_NE(column_lineage_edge_key("a|b", "c", "k", {}, {}, {}), column_lineage_edge_key("a", "b|c", "k", {}, {}, {}));
    EXPECT_NE(column_lineage_edge_key("a", "1:b", "k", {}, {}, {}), column_lineage_edge_key("a|1:b", "", "k", {}, {}, {}));
    EXPECT_EQ(column_lineage_edge_key("d", "c", "k", {}, {}, {}), column_lineage_edge_key("d", "c", "k", "", "", ""));
    EXPECT_EQ(column_lineage_edge_key("ds", "col", "derived", {}, {}, {}), "2:ds|3:col|7:derived|0:|0:|0:");
}

TEST(UtilJsonBuilders, HeavyHittersAndCellPreviews) {
    EXPECT_EQ(heavy_hitter_pair_text("a\\\"b", 7), R"("a\\\"b":7)");
    EXPECT_EQ(heavy_hitter_pair_text("plain", 0), R"("plain":0)");

    // With its two quotes this text is 48 bytes, the longest shown whole. One more letter makes
    // 49, and the preview then keeps 47 bytes plus the ellipsis, losing the closing quote.
    EXPECT_EQ(sample_cell_preview(Json(std::string(46, 'x'))), "\"" + std::string(46, 'x') + "\"");
    EXPECT_EQ(sample_cell_preview(Json(std::string(47, 'x'))), "\"" + std::string(46, 'x') + "…");
    EXPECT_EQ(sample_cell_preview(Json(nullptr)), "null");
    EXPECT_EQ(sample_cell_preview(Json::parse(R"({"a": [1, 2]})")), R"({"a":[1,2]})");
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += "é";
    // "\"" + 23 two-byte characters is 47 bytes; never a half character.
    std::string expected = "\"";
    for (int i = 0; i < 23; ++i) expected += "é";
    EXPECT_EQ(sample_cell_preview(Json(wide)), expected + "…");
}

}  // namespace
}  // namespace korvu
