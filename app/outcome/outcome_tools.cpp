/*
 * Builds outcome material by fixed rules: chart recommendations, a dashboard scaffold, a caption
 * and citation bindings. The first two share a path: parse_schema reads the schema text, tables_of
 * finds its table list, and the result is assembled member by member in output order.
 * Recommendations count time-like and numeric columns per table and pick a chart from those counts
 * and the lowered goal, while the scaffold uses only the first table. The shared state is the
 * pinned clock, which affects only drafts made without an explicit time.
 */
#include "app/outcome/outcome_tools.hpp"

#include <fmt/format.h>

#include <atomic>
#include <ctime>

#include "app/outcome/json_input.hpp"
#include "common/text.hpp"

namespace korvu::outcome {

namespace {

constexpr std::size_t kMaxTablesInspected = 8;
constexpr std::size_t kGoalPrefixChars = 120;

// While this is false the pinned time below is ignored, so a pinned time of 0, the epoch itself,
// remains usable.
std::atomic<bool> g_clock_pinned{false};
std::atomic<std::int64_t> g_pinned_ns{0};

std::chrono::system_clock::time_point draft_clock_now() {
    if (!g_clock_pinned.load()) return std::chrono::system_clock::now();
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(g_pinned_ns.load())));
}

Result<Json> parse_schema(std::string_view schema_json) {
    auto root = read_json_value(schema_json);
    if (!root) return fail(fmt::format("invalid schema_json: {}", root.error().message()));
    return std::move(*root);
}

// The result points into root, so the caller has to keep root alive while using it. Null covers a
// root that is no object as well as a missing or non-array tables member.
const Json* tables_of(const Json& root) {
    if (!root.is_object()) return nullptr;
    auto it = root.find("tables");
    if (it == root.end() || !it->is_array()) return nullptr;
    return &*it;
}

// Accepts any JSON value, so callers can pass array entries without testing them first. Absent,
// non-string and empty text look the same to the caller.
std::string string_or_empty(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// `data_type` wins whenever it is present, even when it holds no text, so a
// null there hides a usable `dataType`.
std::string column_type(const Json& column) {
    if (!column.is_object()) return {};
    if (column.contains("data_type")) return string_or_empty(column, "data_type");
    return string_or_empty(column, "dataType");
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

struct ColumnCounts {
    std::size_t time_like = 0;
    std::size_t numeric = 0;
    // Every entry of the columns array, including those counted in neither group above, so it can
    // exceed their sum.
    std::size_t columns = 0;
};

// Matches lowered substrings of type and name, so BIGINT counts as numeric through "int". A column
// goes into at most one group and time is tested first: an INT column named order_date is
// time-like, not numeric. A table without a columns array gives all zeros.
ColumnCounts classify_columns(const Json& table) {
    ColumnCounts counts;
    auto it = table.find("columns");
    if (it == table.end() || !it->is_array()) return counts;
    counts.columns = it->size();
    for (const Json& column : *it) {
        const std::string t = unicode_lower(column_type(column));
        const std::string n = unicode_lower(string_or_empty(column, "name"));
        if (contains(t, "timestamp") || contains(t, "date") || contains(t, "time") || contains(n, "date") ||
            contains(n, "time")) {
            ++counts.time_like;
        } else if (contains(t, "int") || contains(t, "float") || contains(t, "double") || contains(t, "decimal") ||
                   contains(t, "numeric")) {
            ++counts.numeric;
        }
    }
    return counts;
}

// The first matching rule wins, and the goal must already be lower case. A goal containing "map"
// or "geo" gives a map whatever the columns are. With 2 numeric and 1 time-like column and a goal
// naming no chart, 12 columns give "scatter" because 12 > 10, while 5 columns give "line".
std::string_view chart_kind(const ColumnCounts& c, std::string_view goal_lower) {
    if (contains(goal_lower, "map") || contains(goal_lower, "geo")) return "map";
    if (c.numeric >= 2 && (contains(goal_lower, "corr") || contains(goal_lower, "scatter") || c.columns > 10))
        return "scatter";
    if (c.time_like >= 1 && c.numeric >= 1) return "line";
    if (c.numeric >= 1) return "bar";
    return "table";
}

// The name is placed between backticks in the sample query, where a backtick of its own would end
// the quoted identifier early.
std::string without_backticks(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char ch : name)
        if (ch != '`') out.push_back(ch);
    return out;
}

}  // namespace

Result<Json> recommend_charts(std::string_view schema_json, std::string_view goal) {
    const Json root = KORVU_TRY(parse_schema(schema_json));
    const Json* tables = tables_of(root);
    if (!tables) return fail("schema_json has no tables array");
    const std::string goal_lower = unicode_lower(goal);

    Json recommendations = Json::array();
    std::size_t visited = 0;
    for (const Json& table : *tables) {
        // Skipped entries count toward the cap too: the work stays bounded by
        // the first few entries however the rest of the schema looks.
        if (visited++ == kMaxTablesInspected) break;
        const std::string name = string_or_empty(table, "name");
        // Entries that are no objects end up here too, since string_or_empty gives them an empty
        // name.
        if (name.empty()) continue;
        const ColumnCounts counts = classify_columns(table);
        Json rec = Json::object();
        rec["table"] = name;
        rec["chartType"] = std::string(chart_kind(counts, goal_lower));
        rec["reason"] = fmt::format("heuristic: time_like={}, numeric_like={}, columns={}", counts.time_like,
                                    counts.numeric, counts.columns);
        rec["score"] = 0.72;
        recommendations.push_back(std::move(rec));
    }
    if (recommendations.empty()) return fail("no tables to recommend against");

    Json out = Json::object();
    out["recommendations"] = std::move(recommendations);
    out["goalEcho"] = std::string(goal);
    // Counts all entries of the schema's list, including those skipped or beyond the inspection
    // cap, so it can be larger than the number of recommendations.
    out["tableCount"] = static_cast<std::uint64_t>(tables->size());
    return out;
}

Result<Json> draft_dashboard_document(std::string_view schema_json, std::string_view goal) {
    return draft_dashboard_document(schema_json, goal, draft_clock_now());
}

// The time is stored before the flag is set, so a thread that sees the flag go up also sees the
// new time. Passing none only lowers the flag and leaves the old time unused.
void pin_draft_clock(std::optional<std::chrono::system_clock::time_point> at) {
    if (at) g_pinned_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch()).count());
    g_clock_pinned.store(at.has_value());
}

Result<Json> draft_dashboard_document(std::string_view schema_json, std::string_view goal,
                                      std::chrono::system_clock::time_point now) {
    const Json root = KORVU_TRY(parse_schema(schema_json));
    const Json* tables = tables_of(root);
    if (!tables) return fail("schema_json has no tables array");
    if (tables->empty()) return fail("schema_json tables array is empty");

    const Json& first = tables->front();
    // This fallback is used when the first entry is no object or has no string name; later tables
    // are not consulted.
    std::string table_name = "dataset";
    if (first.is_object())
        if (auto it = first.find("name"); it != first.end() && it->is_string()) table_name = it->get<std::string>();
    const std::string goal_prefix(take_chars(goal, kGoalPrefixChars));

    Json meta = Json::object();
    meta["name"] = goal_prefix;
    meta["description"] = "Deterministic scaffold from dashboard.draft (Phase 4).";
    meta["createdAt"] = rfc3339_utc(now);

    Json layout = Json::object();
    layout["columns"] = 12;
    layout["gap"] = 12;
    layout["cardRadius"] = 10;
    layout["shadowIntensity"] = 1;
    layout["headerDensity"] = "compact";
    Json ui = Json::object();
    ui["themeMode"] = "light";
    ui["palette"] = "default";
    ui["adaptiveMode"] = "off";
    ui["layout"] = std::move(layout);

    Json widget = Json::object();
    widget["id"] = "draft_widget_1";
    // The suffix keeps the title from being blank even when the goal is empty, which
    // check_dashboard_spec would refuse.
    widget["title"] = goal_prefix + " \u2014 sample";
    widget["sql"] = fmt::format("SELECT * FROM `{}` LIMIT 100", without_backticks(table_name));
    widget["chartType"] = "bar";

    Json doc = Json::object();
    // Together with a non-empty widgets array this is what check_dashboard_spec demands of a
    // document, so a change to either side has to be matched in the other.
    doc["version"] = 2;
    doc["meta"] = std::move(meta);
    doc["ui"] = std::move(ui);
    doc["widgets"] = Json::array({std::move(widget)});
    return doc;
}

// Only the title varies the sentences; their evidence identifiers are fixed, and evidence_hint is
// echoed without affecting them.
Json narrate_caption(std::string_view title, std::string_view evidence_hint) {
    auto sentence = [](std::string text, std::string_view evidence) {
        Json s = Json::object();
        s["text"] = std::move(text);
        s["evidenceIds"] = Json::array({std::string(evidence)});
        return s;
    };
    Json out = Json::object();
    out["title"] = std::string(title);
    out["sentences"] = Json::array(
        {sentence(fmt::format("{} frames the curated metrics for this workspace.", title), "evidence:schema_context"),
         sentence("Figures inherit dialect and guardrails from the active connection.", "evidence:sql_guardrails")});
    out["evidenceHint"] = std::string(evidence_hint);
    return out;
}

Json bind_citations(std::vector<Json> rows) {
    Json bindings = Json::array();
    for (Json& row : rows) bindings.push_back(std::move(row));
    Json out = Json::object();
    out["bindings"] = std::move(bindings);
    return out;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    std::int64_t secs = ns_total / 1'000'000'000;
    std::int64_t nanos = ns_total % 1'000'000'000;
    // Division rounds toward zero, so times before 1970 leave a negative remainder that must
    // borrow a second. One millisecond before the epoch gives secs 0 and nanos -1000000, corrected
    // to -1 and 999000000, which prints as 1969-12-31T23:59:59.999+00:00.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --secs;
    }
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The coarsest unit that divides the remainder is chosen: 120000000 ns prints .120, 250000 ns
    // prints .000250 and 1500 ns prints .000001500. A whole second gets no fraction.
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
        else out += fmt::format(".{:09}", nanos);
    }
    out += "+00:00";
    return out;
}

}  // namespace korvu::outcome
