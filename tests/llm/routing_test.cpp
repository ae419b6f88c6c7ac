/*
 * Checks how a question and the JSON text of a schema are turned into an analysis route: a lane,
 * the reasons for it, a horizon and a decomposition flag. The small schema constants are shared by
 * the tests and differ in time columns and engine, so one question can land in different lanes.
 * Routes from the classifier are then passed to the user's mode override, which may replace the
 * lane and add reasons. The text and schema helpers that look for trends, time columns and
 * dashboards are also tested alone.
 */
#include <gtest/gtest.h>

#include "app/llm/routing.hpp"

namespace korvu {
namespace {

// The `order_date` column makes this a schema with time. The plain schema uses the same engine and
// table name, so a different lane for the same question comes from the columns.
constexpr const char* kTimeSchema =
    R"({"engine_kind":"local_datafusion","tables":[{"name":"sales","columns":[{"name":"order_date","data_type":"DATE"},{"name":"amount","data_type":"DOUBLE"}]}]})";
constexpr const char* kPlainSchema =
    R"({"engine_kind":"local_datafusion","tables":[{"name":"sales","columns":[{"name":"region","data_type":"VARCHAR"}]}]})";
// The Mongo and REST schemas exist for their engine kind, which can add a caveat to the reasons.
// This column has no `data_type`, and the REST one has no tables at all.
constexpr const char* kMongoSchema = R"({"engine_kind":"mongodb","tables":[{"name":"c","columns":[{"name":"a"}]}]})";
constexpr const char* kRestSchema = R"({"engine_kind":"rest_json","tables":[]})";

// Letters are lower-cased and each run of other characters becomes one space, with none at the
// ends. Letters outside ASCII count as separators, so `Café` loses its last letter.
TEST(NormalizeQuestionText, KeepsAsciiLettersAndDigits) {
    const std::pair<std::string, std::string> cases[] = {
        {"  What's the Top-5?  ", "what s the top 5"},
        {"Café\tprices\n2024", "caf prices 2024"},
        {"!!!", ""},
        {"", ""},
        {"root-cause", "root cause"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_question_text(in), out) << in;
    // Only the whole word counts: `trends` and `trending` do not match.
    EXPECT_TRUE(has_trend_word("revenue trend"));
    EXPECT_FALSE(has_trend_word("revenue trends trending"));
}

TEST(ClassifyAnalysisIntent, Lanes) {
    struct Case {
        const char* question;
        const char* schema;
        const char* lane;
        std::vector<std::string> reasons;
        // The default horizon and flag let most rows leave them out; a row states them only where
        // the question changes them.
        std::uint64_t horizon = 12;
        bool decompose = false;
    };
    const std::string descriptive = "Detected schema/metadata question without SQL data intent.";
    const std::string by_phrase = "Detected forecasting language in user prompt.";
    const std::string by_cues = "Detected temporal + metric cues indicating forecast intent.";
    const std::string stats = "Detected statistical/time-series analysis language.";
    const std::string breakdown =
        "Detected time-based metric breakdown with temporal schema; using time-series analytics lane.";
    const std::string ml = "Detected explicit ML/ARIMA-style modeling language.";
    const std::string mongo = "MongoDB connector has limited SQL subset; fallback may apply.";
    const std::string rest =
        "REST JSON connector serves a fixed snapshot until reconnect; time-sensitive questions may be stale.";
    const std::string fallback = "Defaulting to SQL-first BI lane.";
    // The order of the rules decides where several match: `Run an ARIMA forecast` goes to the ML
    // lane although it contains `forecast`, and a request for rows cancels the descriptive lane.
    // Requested horizons are clamped to 1 to 52, so 0 gives 1 and 99 gives 52. The engine caveat
    // follows the lane's own reason and is absent for a plain `list orders`. A step-by-step
    // request sets the flag without changing the lane, and a schema that is not JSON still yields
    // the default lane.
    const Case cases[] = {
        {"What is this dataset about?", kTimeSchema, "conversational", {descriptive}},
        {"What is this dataset? Show me the top 5 rows", kTimeSchema, "sql_bi", {fallback}},
        {"Forecast revenue for the next 6 months", kTimeSchema, "forecast", {by_phrase}, 6},
        {"forecast sales next 0 weeks", kPlainSchema, "forecast", {by_phrase}, 1},
        {"predict churn over 99 days", kPlainSchema, "forecast", {by_phrase}, 52},
        {"Revenue trend", kTimeSchema, "forecast", {by_cues}},
        {"Revenue trend", kPlainSchema, "sql_bi", {fallback}},
        {"Monthly sales by region", kTimeSchema, "timeseries_stats", {breakdown}},
        {"Monthly sales by region", kPlainSchema, "sql_bi", {fallback}},
        {"Run an ARIMA forecast", kTimeSchema, "ml_experimental", {ml}},
        {"any anomaly in signups?", kPlainSchema, "timeseries_stats", {stats}},
        {"forecast churn", kMongoSchema, "forecast", {by_phrase, mongo}},
        {"list orders", kMongoSchema, "sql_bi", {fallback}},
        {"forecast users", kRestSchema, "forecast", {by_phrase, rest}},
        {"root-cause of the drop", kPlainSchema, "timeseries_stats", {stats}, 12, true},
        {"walk me through it step-by-step", kPlainSchema, "sql_bi", {fallback}, 12, true},
        {"", "not json", "sql_bi", {fallback}},
    };
    for (const auto& c : cases) {
        auto route = classify_analysis_intent(c.question, c.schema);
        EXPECT_EQ(route.lane, c.lane) << c.question;
        EXPECT_EQ(route.reasons, c.reasons) << c.question;
        EXPECT_EQ(route.recommended_horizon, c.horizon) << c.question;
        EXPECT_EQ(route.should_decompose, c.decompose) << c.question;
        // The classifier leaves these fields empty, so a value in them has to come from a later
        // step.
        EXPECT_TRUE(route.planned_tools.empty() && route.subagent_goals.empty() && route.director_reasoning.empty());
    }
    auto conversational = classify_analysis_intent("describe the schema", kPlainSchema);
    // The conversational lane has a primary reason of its own, different from the entry in its
    // reasons list.
    EXPECT_EQ(conversational.primary_reason, "Descriptive question about the data model \u2014 answering with prose.");
    // The primary reason holds only the lane's reason; the Mongo caveat stays in the list.
    EXPECT_EQ(classify_analysis_intent("forecast churn", kMongoSchema).primary_reason,
              "Detected forecasting language in user prompt.");
}

TEST(AnalysisMode, ParseAndOverride) {
    // Case and outer blanks are ignored, and a space may stand for the underscore. A shortened
    // name such as `advanced` or `ml` is not guessed at; like empty or absent text it means the
    // default mode.
    const std::pair<std::optional<std::string_view>, AnalysisMode> modes[] = {
        {"ADVANCED_SQL", AnalysisMode::AdvancedSql}, {"  Advanced SQL \n", AnalysisMode::AdvancedSql},
        {"basic sql", AnalysisMode::BasicSql},       {"ml_analytics", AnalysisMode::MlAnalytics},
        {"ML Analytics", AnalysisMode::MlAnalytics}, {"advanced", AnalysisMode::Default},
        {"ml", AnalysisMode::Default},               {"", AnalysisMode::Default},
        {std::nullopt, AnalysisMode::Default},
    };
    for (const auto& [text, mode] : modes) EXPECT_EQ(parse_analysis_mode(text), mode) << text.value_or("(none)");

    // ML mode keeps a route that is already in the forecast lane, along with its horizon of 3, and
    // only turns decomposition on. Replacing the lane here would lose the forecast the user asked
    // for.
    AnalysisRoute forecast = classify_analysis_intent("forecast revenue next 3 months", kTimeSchema);
    auto ml = apply_analysis_mode_override(forecast, AnalysisMode::MlAnalytics);
    EXPECT_EQ(ml.lane, "forecast");
    EXPECT_TRUE(ml.should_decompose);
    EXPECT_EQ(ml.primary_reason, "User selected ML Analytics mode.");
    EXPECT_EQ(ml.reasons.back(), "Forced advanced forecasting/ML lane with decomposition.");
    EXPECT_EQ(ml.recommended_horizon, 3u);

    // A route outside the advanced lanes is moved to `ml_experimental`. The same conversational
    // route is reused below, so each override must return a new route and leave its input
    // unchanged.
    AnalysisRoute conversational = classify_analysis_intent("what is this dataset", kTimeSchema);
    EXPECT_EQ(apply_analysis_mode_override(conversational, AnalysisMode::MlAnalytics).lane, "ml_experimental");
    auto basic = apply_analysis_mode_override(conversational, AnalysisMode::BasicSql);
    EXPECT_EQ(basic.lane, "sql_bi");
    EXPECT_FALSE(basic.should_decompose);
    EXPECT_EQ(basic.primary_reason, "User selected Basic SQL mode.");
    // The override adds to the reasons: one from the classifier and one from the mode make two.
    EXPECT_EQ(basic.reasons.size(), 2u);
    auto advanced = apply_analysis_mode_override(conversational, AnalysisMode::AdvancedSql);
    EXPECT_EQ(advanced.lane, "sql_bi");
    EXPECT_TRUE(advanced.should_decompose);
    EXPECT_EQ(advanced.reasons.back(), "Forced SQL BI lane with decomposition for advanced analytics.");
    // The default mode changes nothing. Comparing the JSON forms covers every field that is
    // written.
    auto same = apply_analysis_mode_override(conversational, AnalysisMode::Default);
    EXPECT_EQ(same.to_json(), conversational.to_json());
}

TEST(AnalysisRoute, JsonKeysInFieldOrder) {
    // The empty question leads to the default lane, which gives fixed text for pinning the key
    // order. Empty lists and strings are written, not left out.
    auto route = classify_analysis_intent("", "{}");
    EXPECT_EQ(route.to_json().dump(),
              R"({"lane":"sql_bi","primary_reason":"Defaulting to SQL-first BI lane.","reasons":["Defaulting to )"
              R"(SQL-first BI lane."],"recommended_horizon":12,"should_decompose":false,"planned_tools":[],)"
              R"("subagent_goals":[],"director_reasoning":""})");
}

TEST(IntentTests, TemporalTimeColumnsAndDashboards) {
    EXPECT_TRUE(has_temporal_intent("sales by month"));
    EXPECT_TRUE(has_temporal_intent("YoY growth over time"));
    EXPECT_FALSE(has_temporal_intent("total sales by region"));

    // Time words are found inside names, without regard to case: `Birthday` counts because it
    // contains `day`, and `HOUR` is found after non-ASCII letters. The data type alone is enough
    // too. Columns that are not a list, or text that is not JSON, give false instead of an
    // exception.
    const std::pair<const char*, bool> schemas[] = {
        {R"({"tables":[{"columns":[{"name":"Birthday"}]}]})", true},
        {R"({"tables":[{"columns":[{"name":"x","data_type":"DATETIME"}]}]})", true},
        {R"({"tables":[{"columns":[{"name":"ÉTÉ_HOUR"}]}]})", true},
        {R"({"tables":[{"columns":[{"name":"amount","data_type":"DOUBLE"}]}]})", false},
        {R"({"tables":[{"columns":"date"}]})", false},
        {"not json", false},
    };
    for (const auto& [schema, expected] : schemas) EXPECT_EQ(schema_has_time_columns(schema), expected) << schema;

    // The word `chart` alone is not enough, as `a chart of sales` shows; it needs a further sign
    // such as `each` or `widgets`.
    const std::pair<const char*, bool> requests[] = {
        {"Build a Dashboard", true},
        {"one chart for each region", true},
        {"a chart of sales", false},
        {"chart the widgets", true},
        {"MULTI-CHART view", true},
    };
    for (const auto& [request, expected] : requests) EXPECT_EQ(detect_dashboard_request(request), expected) << request;
}

}  // namespace
}  // namespace korvu
