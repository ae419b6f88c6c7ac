/*
 * Turns a stored data profile into a ranked, capped list of suggested analyses. For each table,
 * the column pickers choose a metric and a dimension, and the builders fill in a candidate from
 * them. The candidates of all tables are then sorted together, by template first, and the tail is
 * cut. The template id a builder sets is also what the ranking reads, so the two must stay in
 * step.
 */
#include "app/records/insight_catalog.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "app/records/json_text.hpp"
#include "common/text.hpp"

namespace korvu::records {
namespace {

bool has_hint(const ColumnProfile& c, std::string_view hint) {
    return std::find(c.role_hints.begin(), c.role_hints.end(), hint) != c.role_hints.end();
}

// The first fitting column in profile order wins, not the one with the best estimate.
std::optional<std::string> pick_dimension_column(const std::vector<ColumnProfile>& columns) {
    for (const auto& c : columns) {
        if (has_hint(c, "metric") || has_hint(c, "timestamp")) continue;
        // Two values are the least that give a split: estimates of 2 and 25 pass, 1 and 26 do not.
        // A column without an estimate is passed over.
        if (c.distinct_estimate && *c.distinct_estimate >= 2 && *c.distinct_estimate <= 25) return c.name;
    }
    return std::nullopt;
}

// Lower ranks come first. These texts must equal the sql_template_id values set by the builders
// below; an id not listed here falls to 3, behind the others.
int template_rank(std::string_view id) {
    if (id == "trend_time_metric") return 0;
    if (id == "breakdown_dim_metric") return 1;
    if (id == "kpi_count_rows") return 2;
    return 3;
}

InsightCandidate volume_candidate(const std::string& t) {
    InsightCandidate c;
    c.id = fmt::format("kpi_count_rows__{}", t);
    c.title = fmt::format("Rows in {}", t);
    c.what = fmt::format("How many records exist in {}", t);
    c.why_care = "Basic volume KPI; sanity check and baseline for trends.";
    c.sql_template_id = "kpi_count_rows";
    c.bindings = {{"table", t}};
    c.preferred_charts = {"big-number"};
    // No time or category column is named, since a row count is a single number.
    c.axis_intent = AxisIntent{"none", std::nullopt, "metric", "count", "count"};
    c.confidence = InsightConfidence{0.8, {"Does not require join inference."}};
    return c;
}

InsightCandidate trend_candidate(const std::string& t, const std::string& time, const std::string& metric) {
    InsightCandidate c;
    // The id starts with "trend", not with the template id, so ranking goes by sql_template_id.
    // Table and both columns are part of it, which keeps the ids of different tables apart.
    c.id = fmt::format("trend__{}__{}__{}", t, time, metric);
    c.title = fmt::format("{} over time", metric);
    c.what = fmt::format("Trend of {} by time", metric);
    c.why_care = "Shows direction, seasonality, and recent change; good default story anchor.";
    c.sql_template_id = "trend_time_metric";
    c.bindings = {{"table", t}, {"time_col", time}, {"metric_col", metric}};
    c.preferred_charts = {"time-series-line", "time-series-area", "bar"};
    c.axis_intent = AxisIntent{"time", time, "metric", metric, "sum"};
    c.confidence =
        InsightConfidence{0.7, {"Detected time-like column in sampled data.", "Detected numeric metric candidate."}};
    return c;
}

InsightCandidate breakdown_candidate(const std::string& t, const std::string& dim, const std::string& metric) {
    InsightCandidate c;
    c.id = fmt::format("topcats__{}__{}__{}", t, dim, metric);
    c.title = fmt::format("{} by {}", metric, dim);
    c.what = fmt::format("Breakdown of {} by {}", metric, dim);
    c.why_care = "Shows mix/concentration and the biggest drivers.";
    c.sql_template_id = "breakdown_dim_metric";
    c.bindings = {{"table", t}, {"dim_col", dim}, {"metric_col", metric}};
    c.preferred_charts = {"bar", "pie", "doughnut", "area", "table"};
    c.axis_intent = AxisIntent{"category", dim, "metric", metric, "sum"};
    c.confidence = InsightConfidence{0.65, {"Low-cardinality dimension candidate detected."}};
    // The drilldown names the same column the breakdown groups by.
    c.drilldowns = {InsightDrilldown{fmt::format("Filter to a specific {}", dim), dim}};
    return c;
}

}  // namespace

std::optional<std::string> pick_metric_column(const std::vector<ColumnProfile>& columns) {
    const ColumnProfile* first = nullptr;
    for (const auto& c : columns) {
        if (!has_hint(c, "metric") && !has_hint(c, "currency") && !has_hint(c, "percentage")) continue;
        // Kept as the fallback: if "order_id" is the one hinted column, it is still returned after
        // the loop. With "order_id" followed by "amount", the loop returns "amount".
        if (!first) first = &c;
        // Lowercased so that "ID" and "Order_Id" count as identifiers too.
        const std::string lower = unicode_lower(c.name);
        if (lower != "id" && !lower.ends_with("_id")) return c.name;
    }
    if (first) return first->name;
    return std::nullopt;
}

std::string rfc3339_utc(std::int64_t unix_nanos) {
    std::int64_t secs = unix_nanos / 1'000'000'000;
    std::int64_t nanos = unix_nanos % 1'000'000'000;
    // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1 the
    // pair (0, -1) becomes (-1, 999999999), which prints as 1969-12-31T23:59:59.999999999+00:00.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --secs;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The shortest group of three that loses nothing is used: 500000000 gives ".500", 1500000
    // gives ".001500", and a whole second gives no fraction.
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
        else out += fmt::format(".{:09}", nanos);
    }
    return out + "+00:00";
}

Result<InsightCatalog> insight_catalog_from_profiles(std::string_view schema_json, std::string_view schema_signature,
                                                     std::string_view profile_json) {
    InsightCatalog catalog;
    catalog.schema_signature = std::string(schema_signature);
    Json schema = parse_outside_json_or_discarded(schema_json);
    if (!schema.is_discarded() && schema.is_object()) {
        // An engine_kind that is not a string is treated like a missing one.
        auto kind = schema.find("engine_kind");
        if (kind != schema.end() && kind->is_string()) catalog.engine_kind = kind->get<std::string>();
    }
    auto profile = decode_text<DataProfile>(profile_json);
    if (!profile) return fail(profile.error());
    // An empty profile is not a failure: the loop below adds nothing and the catalog is returned
    // with this note.
    if (profile->tables.empty()) catalog.notes.push_back("No tables were profiled; insight catalog is empty.");

    for (const auto& table : profile->tables) {
        catalog.candidates.push_back(volume_candidate(table.name));
        const auto metric = pick_metric_column(table.columns);
        // The emptiness test also guards front(). Later time columns are not used, so a table gets
        // at most one trend.
        if (!table.time_columns.empty() && metric)
            catalog.candidates.push_back(trend_candidate(table.name, table.time_columns.front().column, *metric));
        if (auto dim = pick_dimension_column(table.columns); dim && metric)
            catalog.candidates.push_back(breakdown_candidate(table.name, *dim, *metric));
    }
    // Sorting must come before the cut, because the cut drops from the end. The sort is stable so
    // that ties keep the profile's table order.
    std::stable_sort(catalog.candidates.begin(), catalog.candidates.end(),
                     [](const InsightCandidate& a, const InsightCandidate& b) {
                         int ra = template_rank(a.sql_template_id), rb = template_rank(b.sql_template_id);
                         if (ra != rb) return ra < rb;
                         // The builders give each template one fixed score, so candidates of equal
                         // rank tie here and stay in table order.
                         return a.confidence.score > b.confidence.score;
                     });
    // With 20 tables that each yield all three candidates, 20 trends, 20 breakdowns and the first
    // 8 volume candidates remain.
    if (catalog.candidates.size() > kMaxInsightCandidates) catalog.candidates.resize(kMaxInsightCandidates);

    // The system clock's tick differs between standard libraries, so it is cast to the nanoseconds
    // rfc3339_utc takes.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    catalog.generated_at_iso = rfc3339_utc(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    return catalog;
}

}  // namespace korvu::records
