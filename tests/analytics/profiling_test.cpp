/*
 * Checks how table profiles are derived from a schema text and a sample of rows, with a scripted
 * engine in place of a database. profile_columns reads the tables from the JSON schema, sends one
 * sample query per table and derives null rates, distinct counts, numeric ranges, time columns and
 * id candidates from the answer. The engine keeps the SQL it receives, so the tests can check both
 * the query text and what was made of the rows. A rule has to be in the engine before the profile
 * call, since a query that matches none is answered with an error.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/analytics/profiling.hpp"
#include "tests/analytics/fake_engine.hpp"

namespace korvu::analytics {
namespace {

using testing::ScriptedEngine;

QueryResult result(std::vector<std::string> columns, std::vector<std::vector<Json>> rows) {
    // row_count is filled in from the finished object, because the rows parameter has already been
    // moved from by then.
    QueryResult r{std::move(columns), std::move(rows), 0};
    r.row_count = r.rows.size();
    return r;
}

// The reference points into the given table, so the profile must outlive it. An unknown name
// throws, which fails the test instead of handing back some other column.
const ColumnProfile& column(const TableProfile& t, std::string_view name) {
    for (const auto& c : t.columns)
        if (c.name == name) return c;
    throw std::runtime_error("no column");
}

// Joins the pieces without escaping: "[]" with "mongodb" gives
// {"tables":[],"engine_kind":"mongodb"}. Without a kind the key is left out altogether, which
// differs from an empty one.
std::string schema_text(const std::string& tables, const char* kind = nullptr) {
    std::string s = R"({"tables":)" + tables;
    if (kind) s += std::string(R"(,"engine_kind":")") + kind + "\"";
    return s + "}";
}

TEST(Profiling, RoleHintsFromNameAndType) {
    struct Case { const char* name; const char* type; std::vector<std::string> hints; };
    // Name and type each add hints: customer_id gets "id" from its name and "metric" from BIGINT,
    // while id as VARCHAR gets only the first. The lists are compared in order, and each expected
    // list is alphabetical.
    for (const auto& c : std::vector<Case>{
             {"id", "VARCHAR", {"id"}},
             {"customer_id", "BIGINT", {"id", "metric"}},
             {"_id", "text", {"id"}},
             {"generated", "text", {"metric", "percentage"}},  // "generated" contains "rate"
             {"event_ts", "text", {"timestamp"}},
             {"Order_Date", "DATE", {"timestamp"}},
             {"total_amount", "DECIMAL(10,2)", {"currency", "metric"}},
             {"status", "interval", {"dimension", "metric", "status"}},
             {"label", "VARCHAR", {}}}) {
        EXPECT_EQ(infer_column_role(c.name, c.type), c.hints) << c.name;
    }
}

TEST(Profiling, QuotingPerEngine) {
    // The engine's own quote character is dropped from the name, not doubled, so it cannot end the
    // identifier early. A dot stays inside the quotes: main.orders is quoted as one name, not as
    // schema and table.
    EXPECT_EQ(quote_identifier_for_engine(std::string("bigquery"), "we`ird.name"), "`weird.name`");
    EXPECT_EQ(quote_identifier_for_engine(std::nullopt, "a\"b"), "\"ab\"");
    EXPECT_EQ(quote_identifier_for_engine(std::string("postgresql"), "main.orders"), "\"main.orders\"");
    EXPECT_EQ(engine_kind_from_config_json(R"({"engine_kind":"rest_json"})"), "rest_json");
    // A kind that is not a string, or a config that is not JSON, counts as no kind at all and
    // raises no error.
    EXPECT_EQ(engine_kind_from_config_json(R"({"engine_kind":3})"), std::nullopt);
    EXPECT_EQ(engine_kind_from_config_json("not json"), std::nullopt);
}

TEST(Profiling, MeasuresSampledColumns) {
    ScriptedEngine engine;
    std::vector<std::vector<Json>> rows;
    // 10 rows: order_id all distinct; amount 4 nulls, 3 numbers, 3 texts; day as ISO dates.
    const std::vector<Json> amounts = {nullptr, nullptr, nullptr, nullptr, 1, "2.5", 3.5, "x", "y", "z"};
    for (int i = 0; i < 10; ++i)
        rows.push_back({Json(100 + i), amounts[i], Json("2024-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1)),
                        Json(i % 2 ? "open" : "closed")});
    // The needle includes the double quotes, so the rule matches only if the table name was quoted
    // in the default style.
    engine.rules.push_back({"\"orders\"", result({"order_id", "amount", "day", "state"}, rows)});
    auto profile = profile_columns(
        schema_text(R"([{"name":"orders","columns":[
            {"name":"order_id","data_type":"BIGINT","nullable":false},
            {"name":"amount","data_type":"VARCHAR","nullable":true},
            {"name":"day","data_type":"VARCHAR","nullable":true},
            {"name":"state","data_type":"VARCHAR","nullable":true}]}])"),
        "sig", engine, ProfilingOptions{12, 24, 10});
    ASSERT_TRUE(profile) << profile.error().message();
    // No engine kind was given, hence double quotes. The columns are named in schema order, and
    // the third option becomes the LIMIT.
    EXPECT_EQ(engine.seen.at(0), R"(SELECT "order_id", "amount", "day", "state" FROM "orders" LIMIT 10)");
    ASSERT_EQ(profile->tables.size(), 1u);
    const auto& t = profile->tables[0];

    const auto& amount = column(t, "amount");
    // 4 nulls in 10 rows give 0.4. The distinct count leaves nulls out: 1, "2.5", 3.5, "x", "y"
    // and "z" make 6.
    EXPECT_DOUBLE_EQ(*amount.null_rate, 0.4);
    EXPECT_EQ(amount.distinct_estimate, 6u);
    ASSERT_TRUE(amount.numeric_summary);  // 3 numbers >= (10 - 4) / 2
    EXPECT_EQ(amount.numeric_summary->min, 1.0);
    EXPECT_EQ(amount.numeric_summary->max, 3.5);
    // The text "2.5" counts as a number, so the mean is (1 + 2.5 + 3.5) / 3; the three letters are
    // ignored.
    EXPECT_DOUBLE_EQ(*amount.numeric_summary->mean, 7.0 / 3.0);
    EXPECT_EQ(amount.role_hints, (std::vector<std::string>{"currency", "metric"}));

    const auto& day = column(t, "day");
    // The column is declared as VARCHAR and is still recognised as a time column.
    EXPECT_EQ(day.role_hints, std::vector<std::string>{"timestamp"});
    ASSERT_EQ(t.time_columns.size(), 1u);
    EXPECT_EQ(t.time_columns[0].column, "day");
    EXPECT_EQ(t.time_columns[0].min, "2024-01-01");
    EXPECT_EQ(t.time_columns[0].max, "2024-01-10");

    const auto& state = column(t, "state");
    ASSERT_EQ(state.top_values.size(), 2u);
    // Both states occur five times, so only the count is checked and not which of the two comes
    // first.
    EXPECT_EQ(state.top_values[0].count_estimate, 5u);
    EXPECT_FALSE(state.numeric_summary);

    ASSERT_EQ(t.id_candidates.size(), 2u);  // order_id by name, day by distinctness
    EXPECT_EQ(t.id_candidates[0].column, "order_id");
    // A match by name is worth 0.85 and plain distinctness 0.65. amount with its nulls and state
    // with two values are not candidates.
    EXPECT_EQ(t.id_candidates[0].confidence, 0.85);
    EXPECT_EQ(t.id_candidates[1].column, "day");
    EXPECT_EQ(t.id_candidates[1].confidence, 0.65);

    auto j = data_profile_to_json(*profile);
    // Unknown facts are left out of the JSON instead of being written as null, whereas annotations
    // is an object even here, where nothing was annotated.
    EXPECT_FALSE(j.contains("engine_kind"));
    EXPECT_FALSE(j["tables"][0].contains("row_count_estimate"));
    EXPECT_TRUE(j["tables"][0]["columns"][0]["annotations"].is_object());
}

TEST(Profiling, TooFewNumbersAndDistinctThresholds) {
    ScriptedEngine engine;
    std::vector<std::vector<Json>> rows;
    // Of 100 rows, few holds 2 numbers, 4 texts and 94 nulls; ninety holds 10 nulls and 90
    // different numbers; unique_text has no null and no repeat. The first two sit right at a
    // threshold.
    for (int i = 0; i < 100; ++i) {
        Json few = i < 2 ? Json(i) : i < 6 ? Json("t" + std::to_string(i)) : Json(nullptr);
        Json ninety = i < 10 ? Json(nullptr) : Json(i);
        rows.push_back({few, ninety, Json("v" + std::to_string(i))});
    }
    engine.rules.push_back({"\"t\"", result({"few", "ninety", "unique_text"}, rows)});
    auto profile = profile_columns(schema_text(R"([{"name":"t","columns":[
            {"name":"few","data_type":"VARCHAR","nullable":true},
            {"name":"ninety","data_type":"VARCHAR","nullable":true},
            {"name":"unique_text","data_type":"VARCHAR","nullable":true}]}])"),
                                   "s", engine);
    ASSERT_TRUE(profile);
    const auto& t = profile->tables[0];
    EXPECT_FALSE(column(t, "few").numeric_summary);  // 2 numbers < (100 - 94) / 2 = 3
    EXPECT_DOUBLE_EQ(*column(t, "ninety").null_rate, 0.1);
    ASSERT_EQ(t.id_candidates.size(), 1u);  // null rate 0.1 is not below 0.1
    EXPECT_EQ(t.id_candidates[0].column, "unique_text");
}

TEST(Profiling, FailingTableIsNotedAndLaterTablesStillRun) {
    ScriptedEngine engine;
    // Only the table named good has a rule, and only in backticks. The query for bad finds none
    // and gets the engine's error.
    engine.rules.push_back({"`good`", result({"id"}, {})});
    auto profile = profile_columns(schema_text(R"([
            {"name":"bad","columns":[{"name":"x","data_type":"INT","nullable":true}]},
            {"name":"good","columns":[{"name":"id","data_type":"INT","nullable":true},
                                      {"name":"created_date","data_type":"DATE","nullable":true}]},
            {"name":"third","columns":[]}])", "bigquery"),
                                   "sig", engine, ProfilingOptions{2, 24, 1000});
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->engine_kind, "bigquery");
    ASSERT_EQ(profile->tables.size(), 2u);  // max_tables
    EXPECT_EQ(profile->notes, std::vector<std::string>{
        "Profiling failed for table 'bad': Catalog Error: Table does not exist (continuing with partial context)"});
    // The failed table stays in the profile with its columns, and its hints then come from name
    // and type alone.
    EXPECT_EQ(profile->tables[0].columns.size(), 1u);
    EXPECT_EQ(profile->tables[0].columns[0].role_hints, std::vector<std::string>{"metric"});
    const auto& good = profile->tables[1];  // empty sample: only name-based findings
    // With no rows there is nothing to divide by, so the rate stays unset and is not reported as
    // 0.
    EXPECT_FALSE(good.columns[0].null_rate);
    ASSERT_EQ(good.time_columns.size(), 1u);
    EXPECT_FALSE(good.time_columns[0].min);
    ASSERT_EQ(good.id_candidates.size(), 1u);
    EXPECT_EQ(good.id_candidates[0].confidence, 0.85);
    // The engine records a query before it looks for a rule, so the failed one for bad takes index
    // 0 and this one index 1.
    EXPECT_EQ(engine.seen.at(1), "SELECT `id`, `created_date` FROM `good` LIMIT 1000");
}

TEST(Profiling, NotesPerEngineKindAndSchemaErrors) {
    ScriptedEngine engine;
    auto mongo = profile_columns(schema_text("[]", "mongodb"), "s", engine);
    ASSERT_TRUE(mongo);
    EXPECT_EQ(mongo->notes.size(), 1u);
    // No rule matches this query either, but a failing table does not fail the call, and the SQL
    // is recorded all the same. With no columns listed the query falls back to a star.
    auto none = profile_columns(schema_text(R"([{"name":"t","columns":[]}])"), "s", engine, ProfilingOptions{12, 0, 5});
    ASSERT_TRUE(none);
    EXPECT_EQ(engine.seen.back(), "SELECT * FROM \"t\" LIMIT 5");
    // A schema that cannot be read is an error of the whole call, unlike a failing table, which
    // only leaves a note. Text after the closing brace is refused too.
    auto missing = profile_columns(R"({"engine_kind":"x"})", "s", engine);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("missing field `tables`"), std::string::npos);
    EXPECT_FALSE(profile_columns(R"({"tables":[]} extra)", "s", engine));
}

}  // namespace
}  // namespace korvu::analytics
