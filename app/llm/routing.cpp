/*
 * Sorts a user's question into an analysis lane by looking for fixed phrases, with the schema
 * consulted for time columns and connector notes. The question is first reduced to lower-case
 * words with single blanks, and the phrase lists are written to match that form. A first route is
 * derived from the wording, and an explicitly selected mode can then override it. The temporal and
 * dashboard checks stand apart and give plain yes or no answers. No state is shared between calls
 * except one compiled pattern.
 */
#include "app/llm/routing.hpp"

#include <algorithm>
#include <initializer_list>

#include "app/llm/prompt_notes.hpp"
#include "app/util/pcre_pattern.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

using Words = std::initializer_list<std::string_view>;

// This finds substrings, not words: "mom" is also found in "moment". A trailing blank in an entry,
// as in "top ", keeps "topic" out, but also means the word is not found at the very end of a
// normalized question.
template <class Range>
bool has_any(std::string_view s, const Range& words) {
    return std::any_of(std::begin(words), std::end(words),
                       [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}
// A braced list cannot be deduced as a template argument, so this overload accepts it. Naming the
// template argument calls the template above instead of this function again.
bool has_any(std::string_view s, Words words) { return has_any<Words>(s, words); }

// Entries must be in normalized form: lower-case ASCII letters and digits with single blanks. A
// phrase with a hyphen or apostrophe could never match.
constexpr std::string_view kDescriptive[] = {
    "what is this dataset", "what is this data", "what is this table", "what is this database",
    "what does this dataset", "what does this table", "what does this database", "what is the dataset",
    "what is the schema", "tell me about this", "tell me about the schema", "tell me about the data",
    "describe this", "describe the schema", "describe the table", "describe the data", "describe this data",
    "overview of this", "overview of the schema", "overview of the data", "summarize this dataset",
    "summarize the schema", "summarize this data", "explain this data", "explain the schema", "explain the table",
    "what tables are there", "what tables exist", "what tables do you", "list the tables", "list tables",
    "list all tables", "what columns", "what fields", "what are the columns", "what are the fields",
    "what are the tables", "what does the schema", "schema overview", "what kind of data", "what type of data",
    "whats in this", "what is in this", "about this dataset", "about this data", "about the schema"};
// Any of these phrases cancels the descriptive reading. "Describe this table and show me the top 5
// rows" holds "describe this" but also "show me", so it goes on to the analysis lanes.
constexpr std::string_view kDataOperation[] = {"show me", "show the", "give me", "calculate", "how many", "how much", "count the",
                                  "count of", "sum of", "total ", "average ", "top ", "highest", "lowest", "most ",
                                  "least ", "filter", "group by", "order by", "compare"};
constexpr std::string_view kMl[] = {"arima", "sarima", "prophet", "lstm", "neural network", "xgboost", "gradient boosting",
                       "random forest", "machine learning", "ml model", "train model"};
constexpr std::string_view kForecast[] = {"forecast", "projection", "predict", "predictive", "future trend", "trend forward",
                             "next ", "next quarter", "next month", "next week", "horizon"};
constexpr std::string_view kStatistics[] = {"anomaly", "seasonality", "seasonal", "correlation", "outlier", "variance",
                               "volatility", "residual", "decomposition", "decomposed", "decompose", "stl",
                               "root cause", "investigate"};
constexpr std::string_view kMetric[] = {"revenue", "sales", "orders", "churn", "retention", "cost", "spend", "conversion", "users"};
// These cues count only together with a metric word and a time column in the schema, unlike
// kForecast, which decides by wording alone.
constexpr std::string_view kForwardLooking[] = {"next", "future", "projection", "forecast", "upcoming", "outlook",
                                   "forward looking", "looking forward", "future outlook", "run rate", "runrate",
                                   "next quarter", "next month", "next week", "next year"};
constexpr std::string_view kTimeBreakdown[] = {"over time", "time series", "timeseries", "by month", "by week", "by day",
                                  "by quarter", "monthly", "weekly", "daily", "quarterly", "yearly", "annual", "yoy",
                                  "year over year", "mom", "qoq", "rolling", "moving average", "moving avg",
                                  "trailing", "growth", "momentum", "historic", "historical", "past year",
                                  "last year", "last 12", "past 12", "period over", "versus last", "vs last",
                                  "compare to"};
// Serves has_temporal_intent only; the lane choice does not read it. Here "trend" matches as a
// substring, so "trending" counts, while has_trend_word wants the whole word.
constexpr std::string_view kTemporal[] = {"time series", "timeseries", "over time", "trend", "forecast", "by month", "by week",
                             "by day", "rolling", "moving average", "seasonal", "year over year", "month over month",
                             "week over week"};
// Several entries also appear in kStatistics, so "root cause" both selects the statistics lane and
// asks for decomposition. "Step by step" asks for decomposition without affecting the lane.
constexpr std::string_view kDecomposition[] = {"root cause", "decompose", "decomposition", "decomposed", "step by step",
                                  "investigate"};
// Matched as parts of lower-cased column names, so "order_date" and "created_time" count as time
// columns.
constexpr std::string_view kTimeNameParts[] = {"date", "time", "timestamp", "week", "month", "year", "day", "hour"};
constexpr std::string_view kTimeTypeParts[] = {"date", "time", "timestamp", "datetime"};

constexpr std::string_view kDescriptivePrimary = "Descriptive question about the data model \u2014 answering with prose.";
constexpr std::string_view kDescriptiveListed = "Detected schema/metadata question without SQL data intent.";
constexpr std::string_view kReasonMl = "Detected explicit ML/ARIMA-style modeling language.";
constexpr std::string_view kReasonForecastPhrase = "Detected forecasting language in user prompt.";
constexpr std::string_view kReasonForecastCues = "Detected temporal + metric cues indicating forecast intent.";
constexpr std::string_view kReasonStatistics = "Detected statistical/time-series analysis language.";
constexpr std::string_view kReasonBreakdown =
    "Detected time-based metric breakdown with temporal schema; using time-series analytics lane.";
constexpr std::string_view kReasonMongo = "MongoDB connector has limited SQL subset; fallback may apply.";
constexpr std::string_view kReasonRestJson =
    "REST JSON connector serves a fixed snapshot until reconnect; time-sensitive questions may be stale.";
constexpr std::string_view kReasonDefault = "Defaulting to SQL-first BI lane.";

// The view points into the JSON value and is valid only while that document lives. A non-object, a
// missing key and a non-string value all give an empty view.
std::string_view string_at(const Json& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

// Takes the number after "next", "for" or "over" and limits it to 1 through 52. "next 8 weeks"
// gives 8, "for 90 days" gives 52 and "next 0 days" gives 1. The unit is not converted, so "next 6
// months" gives 6. "next 120 days" does not match, because at most two digits may stand before the
// word boundary, and falls back to 12.
std::uint64_t horizon_of(std::string_view normalized) {
    // Compiled once, on the first call, and reused. The words are lower-case because the input is
    // already normalized.
    static const PcrePattern pattern(
        R"(\b(?:next|for|over)\s+(\d{1,2})\s*(?:day|week|month|quarter|year)?s?\b)");
    auto digits = pattern.first_capture(normalized);
    if (!digits) return 12;
    auto n = parse_unsigned_decimal(*digits).value_or(12);
    return std::clamp<std::uint64_t>(n, 1, 52);
}

}  // namespace

// Each run of other bytes becomes one blank, written only when another kept character follows, so
// the result has no blank at either end. "Year-over-year, Q3!" becomes "year over year q3". Bytes
// outside ASCII letters and digits act as separators too, including every byte of an accented
// letter.
std::string normalize_question_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_blank = false;
    for (unsigned char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            // With nothing written yet no blank is owed, which keeps leading punctuation from
            // producing one.
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

// Compares whole words, so "trends" is not accepted. The comparison is exact, hence the text must
// be normalized first.
bool has_trend_word(std::string_view normalized) {
    const auto words = split_unicode_ws(normalized);
    return std::find(words.begin(), words.end(), std::string_view("trend")) != words.end();
}

// Text that does not parse, or lacks a table array, counts as having no time columns. Malformed
// tables are skipped one by one, and the first matching column ends the search.
bool schema_has_time_columns(std::string_view schema_json) {
    auto doc = parse_outside_json(schema_json);
    if (!doc || !doc->is_object()) return false;
    auto tables = doc->find("tables");
    if (tables == doc->end() || !tables->is_array()) return false;
    for (const auto& table : *tables) {
        if (!table.is_object()) continue;
        auto columns = table.find("columns");
        if (columns == table.end() || !columns->is_array()) continue;
        for (const auto& column : *columns) {
            // A missing name yields empty text, which matches nothing because no list entry is
            // empty; the data type can still decide.
            if (has_any(unicode_lower(string_at(column, "name")), kTimeNameParts)) return true;
            if (has_any(unicode_lower(string_at(column, "data_type")), kTimeTypeParts)) return true;
        }
    }
    return false;
}

// Normalizes the question itself, so callers pass the raw text.
bool has_temporal_intent(std::string_view question) {
    return has_any(normalize_question_text(question), kTemporal);
}

// Case and surrounding blanks are ignored. Absent or unknown text gives Default, so a misspelt
// mode is not reported as an error.
AnalysisMode parse_analysis_mode(std::optional<std::string_view> text) {
    const std::string mode = unicode_lower(trim_unicode_ws(text.value_or("")));
    if (mode == "basic_sql" || mode == "basic sql") return AnalysisMode::BasicSql;
    if (mode == "advanced_sql" || mode == "advanced sql") return AnalysisMode::AdvancedSql;
    if (mode == "ml_analytics" || mode == "ml analytics") return AnalysisMode::MlAnalytics;
    return AnalysisMode::Default;
}

AnalysisRoute classify_analysis_intent(std::string_view question, std::string_view schema_json) {
    const std::string q = normalize_question_text(question);
    AnalysisRoute route;
    // This early return leaves the horizon and the decomposition flag at the route's initial
    // values and never looks at the schema.
    if (has_any(q, kDescriptive) && !has_any(q, kDataOperation)) {
        route.lane = "conversational";
        route.primary_reason = kDescriptivePrimary;
        route.reasons = {std::string(kDescriptiveListed)};
        return route;
    }
    const bool ml = has_any(q, kMl);
    const bool forecast = has_any(q, kForecast);
    const bool stats = has_any(q, kStatistics);
    const bool metric = has_any(q, kMetric);
    bool forward = false, breakdown = false;
    // The schema is read only when the wording could use it.
    if (metric && schema_has_time_columns(schema_json)) {
        // A whole-word "trend" sets both flags, and the forecast branch is tested before the
        // breakdown one. "Revenue trend" over a schema with a date column therefore lands in the
        // forecast lane, with the cue reason.
        const bool trend = has_trend_word(q);
        forward = has_any(q, kForwardLooking) || trend;
        breakdown = has_any(q, kTimeBreakdown) || trend;
    }
    bool chosen = true;
    // The order of the branches is the priority. "Forecast sales with prophet" matches the
    // modelling and the forecast lists and becomes "ml_experimental".
    if (ml) {
        route.lane = "ml_experimental";
        route.reasons.emplace_back(kReasonMl);
    } else if (forecast || forward) {
        route.lane = "forecast";
        route.reasons.emplace_back(forecast ? kReasonForecastPhrase : kReasonForecastCues);
    } else if (stats) {
        route.lane = "timeseries_stats";
        route.reasons.emplace_back(kReasonStatistics);
    } else if (breakdown) {
        route.lane = "timeseries_stats";
        route.reasons.emplace_back(kReasonBreakdown);
    } else {
        route.lane = "sql_bi";
        // Marks the fallback lane: connector notes are skipped, so the default reason below is the
        // only one given.
        chosen = false;
    }
    route.recommended_horizon = horizon_of(q);
    if (chosen) {
        // These checks depend on the wording of the engine notes. If that text stops containing
        // either phrase, the matching reason silently disappears.
        const std::string note = unicode_lower(engine_prompt_notes(schema_json));
        if (note.find("mongodb") != std::string::npos) route.reasons.emplace_back(kReasonMongo);
        if (note.find("rest json snapshot") != std::string::npos) route.reasons.emplace_back(kReasonRestJson);
    }
    if (route.reasons.empty()) route.reasons.emplace_back(kReasonDefault);
    // The lane's own reason was added first and connector remarks after it, so the front entry
    // explains the choice.
    route.primary_reason = route.reasons.front();
    route.should_decompose = has_any(q, kDecomposition);
    return route;
}

// The primary reason is replaced while the list is extended, so the reasons of the original
// classification remain readable. After an override the front of the list is no longer the primary
// reason. The horizon is left as it was.
AnalysisRoute apply_analysis_mode_override(AnalysisRoute route, AnalysisMode mode) {
    switch (mode) {
        case AnalysisMode::Default: break;
        case AnalysisMode::BasicSql:
            route.lane = "sql_bi";
            route.should_decompose = false;
            route.primary_reason = "User selected Basic SQL mode.";
            route.reasons.emplace_back("Forced SQL BI lane for basic mode.");
            break;
        case AnalysisMode::AdvancedSql:
            route.lane = "sql_bi";
            route.should_decompose = true;
            route.primary_reason = "User selected Advanced SQL mode.";
            route.reasons.emplace_back("Forced SQL BI lane with decomposition for advanced analytics.");
            break;
        case AnalysisMode::MlAnalytics:
            // A forecast route keeps its lane, since it already fits this mode; every other lane,
            // "conversational" included, is replaced.
            if (route.lane != "forecast") route.lane = "ml_experimental";
            route.should_decompose = true;
            route.primary_reason = "User selected ML Analytics mode.";
            route.reasons.emplace_back("Forced advanced forecasting/ML lane with decomposition.");
            break;
    }
    return route;
}

// The text is lower-cased but not normalized, because "multi-chart" needs its hyphen to match.
bool detect_dashboard_request(std::string_view request) {
    const std::string s = unicode_lower(request);
    if (has_any(s, {"dashboard", "multi-chart", "multiple chart", "several chart", "story dashboard",
                    "full scale dashboard"}))
        return true;
    // A single "chart" is not enough by itself. The blanks around "each" demand a separate word:
    // "one chart for each region" qualifies, whereas "teacher chart" does not.
    return s.find("chart") != std::string::npos &&
           (s.find(" each ") != std::string::npos || s.find("widgets") != std::string::npos);
}

}  // namespace korvu
