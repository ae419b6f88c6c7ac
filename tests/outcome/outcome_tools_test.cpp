/*
 * Tests the helpers that suggest charts for a schema, draft a starter dashboard, format
 * timestamps, write caption sentences and wrap citations. Small builders assemble table and column
 * objects and serialise them, because the schema-based calls take JSON text and return either a
 * document or an error. Chart suggestions are checked through their reason string, which exposes
 * the column counts behind the choice. Drafts are given a fixed time so that the whole output can
 * be compared, and one draft is passed on to the dashboard check to keep the two in agreement.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/outcome/outcome_apply.hpp"
#include "app/outcome/outcome_tools.hpp"

namespace korvu::outcome {
namespace {

std::string error_of(const Result<Json>& r) { return r ? std::string("<ok>") : r.error().message(); }

// Columns are taken as any JSON value, not just an array, so that a case can supply a malformed
// columns member.
Json table(std::string name, Json columns = Json::array()) {
    return Json{{"name", std::move(name)}, {"columns", std::move(columns)}};
}
Json col(std::string name, std::string type) { return Json{{"name", std::move(name)}, {"data_type", std::move(type)}}; }
std::string schema(Json tables) { return to_json_text(Json{{"tables", std::move(tables)}}); }

TEST(RecommendCharts, SchemaFailures) {
    struct Case {
        std::string schema;
        std::string error;
    };
    // Two failures are kept apart: no array under "tables", and an array that yields no usable
    // table. An empty name, a missing name and a bare 5 are each skipped without an error of their
    // own, so the last case ends in the second message.
    const std::vector<Case> cases = {
        {"[]", "schema_json has no tables array"},
        {"{}", "schema_json has no tables array"},
        {R"({"tables":{}})", "schema_json has no tables array"},
        {R"({"tables":[]})", "no tables to recommend against"},
        {R"({"tables":[{"name":""},{"columns":[]},5]})", "no tables to recommend against"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(recommend_charts(c.schema, "")), c.error) << c.schema;
    EXPECT_TRUE(error_of(recommend_charts("{nope", "")).starts_with("invalid schema_json: "));
}

TEST(RecommendCharts, ChartKindByColumnsAndGoal) {
    // Column totals sit on both sides of a threshold: 2 + 9 = 11 here, against 3 + 7 = 10 and 2 +
    // 8 = 10 below. With two numeric columns and no goal, eleven give a scatter chart, while ten
    // give a line or a bar.
    Json two_numeric_eleven_cols = Json::array({col("a", "INTEGER"), col("b", "DOUBLE")});
    for (int i = 0; i < 9; ++i) two_numeric_eleven_cols.push_back(col("t" + std::to_string(i), "VARCHAR"));
    Json ten_cols_time = Json::array({col("a", "INTEGER"), col("b", "DOUBLE"), col("updated_time", "VARCHAR")});
    Json ten_cols_plain = Json::array({col("a", "INTEGER"), col("b", "DOUBLE")});
    for (int i = 0; i < 7; ++i) ten_cols_time.push_back(col("s" + std::to_string(i), "VARCHAR"));
    for (int i = 0; i < 8; ++i) ten_cols_plain.push_back(col("s" + std::to_string(i), "VARCHAR"));

    struct Case {
        std::string label;
        Json columns;
        std::string goal;
        std::string chart;
        std::string reason;
    };
    // The goal is matched without regard to case and inside longer words: "CORRelation" gives
    // scatter and "mapping" gives map, even with no columns. Without such a goal, a time column
    // beside a numeric one gives line, a numeric one alone gives bar, and neither gives table. A
    // column can count as time through its name, as order_date does despite being varchar, and
    // "interval" counts as numeric. A present but null data_type stops dataType from being used,
    // and malformed columns still add to the total.
    const std::vector<Case> cases = {
        {"no columns", Json::array(), "totals", "table", "heuristic: time_like=0, numeric_like=0, columns=0"},
        {"columns not an array", Json("x"), "", "table", "heuristic: time_like=0, numeric_like=0, columns=0"},
        {"eleven columns two numeric", two_numeric_eleven_cols, "", "scatter",
         "heuristic: time_like=0, numeric_like=2, columns=11"},
        {"ten columns with time", ten_cols_time, "", "line", "heuristic: time_like=1, numeric_like=2, columns=10"},
        {"ten columns no time", ten_cols_plain, "", "bar", "heuristic: time_like=0, numeric_like=2, columns=10"},
        {"corr goal", Json::array({col("a", "bigint"), col("b", "float")}), "Show CORRelation", "scatter",
         "heuristic: time_like=0, numeric_like=2, columns=2"},
        {"roadmap means map", Json::array(), "Revenue mapping by region", "map",
         "heuristic: time_like=0, numeric_like=0, columns=0"},
        {"geo goal", Json::array({col("a", "int")}), "GEO spread", "map",
         "heuristic: time_like=0, numeric_like=1, columns=1"},
        {"name order_date is time", Json::array({col("order_date", "varchar"), col("n", "interval")}), "", "line",
         "heuristic: time_like=1, numeric_like=1, columns=2"},
        {"datetime is time not numeric", Json::array({col("x", "datetime"), col("y", "decimal(10,2)")}), "", "line",
         "heuristic: time_like=1, numeric_like=1, columns=2"},
        {"data_type null hides dataType",
         Json::array({Json{{"name", "v"}, {"data_type", nullptr}, {"dataType", "int"}}}), "", "table",
         "heuristic: time_like=0, numeric_like=0, columns=1"},
        {"dataType used when data_type absent", Json::array({Json{{"name", "v"}, {"dataType", "NUMERIC"}}}), "",
         "bar", "heuristic: time_like=0, numeric_like=1, columns=1"},
        {"odd column values", Json::array({5, nullptr, Json{{"name", 3}}}), "", "table",
         "heuristic: time_like=0, numeric_like=0, columns=3"},
    };
    for (const auto& c : cases) {
        // Each case becomes a schema with a single table, so its suggestion is the one at index 0.
        auto r = recommend_charts(schema(Json::array({table("t", c.columns)})), c.goal);
        ASSERT_TRUE(r) << c.label << ": " << r.error().message();
        const Json& rec = (*r)["recommendations"][0];
        EXPECT_EQ(rec["chartType"], c.chart) << c.label;
        EXPECT_EQ(rec["reason"], c.reason) << c.label;
    }
}

TEST(RecommendCharts, ResultShapeAndEightTableCap) {
    Json tables = Json::array();
    // Ten named tables against a cap of eight: the suggestions end at t7, yet tableCount still
    // reports all 10.
    for (int i = 0; i < 10; ++i) tables.push_back(table("t" + std::to_string(i)));
    const std::string goal = "Keep THIS Case";
    auto r = recommend_charts(schema(tables), goal);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(to_json_text((*r)["recommendations"][0]),
              R"({"table":"t0","chartType":"table","reason":"heuristic: time_like=0, numeric_like=0, columns=0","score":0.72})");
    EXPECT_EQ((*r)["recommendations"].size(), 8u);
    EXPECT_EQ((*r)["recommendations"][7]["table"], "t7");
    EXPECT_DOUBLE_EQ((*r)["recommendations"][0]["score"].get<double>(), 0.72);
    EXPECT_EQ((*r)["goalEcho"], goal);
    EXPECT_EQ((*r)["tableCount"], 10);
    // Iteration follows the stored order, so this pins the order of the top-level members and also
    // catches an extra one.
    std::vector<std::string> keys;
    for (auto& [k, v] : r->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"recommendations", "goalEcho", "tableCount"}));

    // Unnamed entries use up the inspected eight too.
    Json unnamed = Json::array();
    // Eight unnamed entries fill positions 0 to 7 and "late" lands at position 8, past the part
    // that is inspected, so no usable table is found.
    for (int i = 0; i < 8; ++i) unnamed.push_back(Json{{"columns", Json::array()}});
    unnamed.push_back(table("late"));
    EXPECT_EQ(error_of(recommend_charts(schema(unnamed), "")), "no tables to recommend against");
    // Removing one unnamed entry moves "late" to position 7, the last one inspected, and it
    // becomes the sole suggestion.
    unnamed.erase(unnamed.begin());
    auto r2 = recommend_charts(schema(unnamed), "");
    ASSERT_TRUE(r2);
    EXPECT_EQ((*r2)["recommendations"].size(), 1u);
    EXPECT_EQ((*r2)["recommendations"][0]["table"], "late");
}

// Passed in place of the current time so that createdAt is predictable; the expected whole
// document repeats this instant as text and has to change with it.
const auto kFixedNow = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01

TEST(DraftDashboard, SchemaFailures) {
    EXPECT_EQ(error_of(draft_dashboard_document("[]", "g")), "schema_json has no tables array");
    EXPECT_EQ(error_of(draft_dashboard_document("{}", "g")), "schema_json has no tables array");
    // An empty array has its own wording here, different from the message the chart suggestions
    // give for the same schema.
    EXPECT_EQ(error_of(draft_dashboard_document(R"({"tables":[]})", "g")), "schema_json tables array is empty");
    EXPECT_TRUE(error_of(draft_dashboard_document("", "g")).starts_with("invalid schema_json: "));
}

TEST(DraftDashboard, WholeDocument) {
    // Two tables go in but only the first shapes the draft: "sales" appears in the SQL and "other"
    // appears nowhere.
    auto r = draft_dashboard_document(schema(Json::array({table("sales"), table("other")})), "Revenue", kFixedNow);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(to_json_text(*r),
              R"({"version":2,"meta":{"name":"Revenue","description":"Deterministic scaffold from dashboard.draft (Phase 4).","createdAt":"2026-01-01T00:00:00+00:00"},)"
              R"("ui":{"themeMode":"light","palette":"default","adaptiveMode":"off","layout":{"columns":12,"gap":12,"cardRadius":10,"shadowIntensity":1,"headerDensity":"compact"}},)"
              R"("widgets":[{"id":"draft_widget_1","title":"Revenue — sample","sql":"SELECT * FROM `sales` LIMIT 100","chartType":"bar"}]})");
    // The draft is exactly what the dashboard check accepts.
    EXPECT_TRUE(check_dashboard_spec(to_json_text(*r)));
}

TEST(DraftDashboard, TableNameAndGoalPrefix) {
    struct Case {
        Json first;
        std::string goal;
        std::string sql;
        std::string name;
        std::string title;
    };
    const std::string long_goal(200, 'g');
    std::string multibyte;
    // Each é takes two bytes in UTF-8, so this text tells a limit in characters from one in bytes.
    // 130 of them must shrink to 120 characters, which is 240 bytes; cutting at 120 bytes would
    // leave only 60.
    for (int i = 0; i < 130; ++i) multibyte += "é";
    std::string multibyte_120;
    for (int i = 0; i < 120; ++i) multibyte_120 += "é";
    // Backticks are removed from the table name because the SQL quotes it with backticks:
    // sales`2024 becomes `sales2024`. A first entry with no name, or one that is not an object,
    // falls back to "dataset", while a name that is present but empty stays empty. The goal is cut
    // to 120 characters before " — sample" is added, so a title can be longer than the name.
    const std::vector<Case> cases = {
        {Json{{"name", "sales`2024"}}, "g", "SELECT * FROM `sales2024` LIMIT 100", "g", "g — sample"},
        {Json{{"columns", Json::array()}}, "g", "SELECT * FROM `dataset` LIMIT 100", "g", "g — sample"},
        {Json(7), "g", "SELECT * FROM `dataset` LIMIT 100", "g", "g — sample"},
        {Json{{"name", ""}}, "", "SELECT * FROM `` LIMIT 100", "", " — sample"},
        {Json{{"name", "t"}}, long_goal, "SELECT * FROM `t` LIMIT 100", long_goal.substr(0, 120),
         long_goal.substr(0, 120) + " — sample"},
        {Json{{"name", "t"}}, multibyte, "SELECT * FROM `t` LIMIT 100", multibyte_120, multibyte_120 + " — sample"},
    };
    for (const auto& c : cases) {
        auto r = draft_dashboard_document(schema(Json::array({c.first})), c.goal, kFixedNow);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ((*r)["widgets"][0]["sql"], c.sql);
        EXPECT_EQ((*r)["meta"]["name"], c.name);
        EXPECT_EQ((*r)["widgets"][0]["title"], c.title);
    }
}

TEST(DraftDashboard, CreatedAtFractionDigits) {
    using namespace std::chrono;
    // The fraction is left out when zero and otherwise takes the shortest of three, six or nine
    // digits that loses nothing: 120 ms prints .120, one microsecond .000001 and five nanoseconds
    // .000000005.
    const auto base = system_clock::time_point(seconds(1767225600));
    EXPECT_EQ(rfc3339_utc(base), "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(rfc3339_utc(base + milliseconds(120)), "2026-01-01T00:00:00.120+00:00");
    EXPECT_EQ(rfc3339_utc(base + microseconds(1)), "2026-01-01T00:00:00.000001+00:00");
    EXPECT_EQ(rfc3339_utc(base + nanoseconds(5)), "2026-01-01T00:00:00.000000005+00:00");
    // 37 hours is one day and 13 hours, so the date has to roll over as well as the time.
    EXPECT_EQ(rfc3339_utc(base + hours(37) + seconds(7)), "2026-01-02T13:00:07+00:00");
}

TEST(NarrateAndCite, Objects) {
    EXPECT_EQ(to_json_text(narrate_caption("Dashboard", "")),
              R"({"title":"Dashboard","sentences":[{"text":"Dashboard frames the curated metrics for this workspace.","evidenceIds":["evidence:schema_context"]},)"
              R"({"text":"Figures inherit dialect and guardrails from the active connection.","evidenceIds":["evidence:sql_guardrails"]}],"evidenceHint":""})");
    // The name enters the sentence unescaped and untrimmed. Its trailing space plus the one before
    // "frames" makes the double space in the expected text.
    EXPECT_EQ(narrate_caption(" <b>\"x\" ", "h")["sentences"][0]["text"],
              " <b>\"x\"  frames the curated metrics for this workspace.");
    EXPECT_EQ(to_json_text(bind_citations({})), R"({"bindings":[]})");
    // Citations are passed through by position whatever their JSON type, so null keeps its slot
    // instead of being skipped.
    EXPECT_EQ(to_json_text(bind_citations({Json(1), Json(nullptr), Json{{"a", "b"}}, Json::array({"x"})})),
              R"({"bindings":[1,null,{"a":"b"},["x"]]})");
}

}  // namespace
}  // namespace korvu::outcome
