/*
 * Builds a data profile by sampling tables with one SELECT each and measuring every sampled column
 * in memory. profile_columns reads the schema text, starts the columns off with hints from their
 * names and types, runs the query, scans the rows into per-column tallies and then turns the
 * tallies into rates, summaries and candidates. Role hints gather in two steps, first from name
 * and type, then from the cells, and must be complete before the time columns are picked. A failed
 * query costs only that table its measurements, while an unreadable schema ends the whole call.
 */
#include "app/analytics/profiling.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "app/analytics/numeric_text.hpp"
#include "app/analytics/schema_form.hpp"
#include "app/memory/kb_time.hpp"
#include "common/text.hpp"

namespace korvu::analytics {

namespace {

// Bounds the distinct set of one column. The default sample of 1000 rows stays below it, so the
// distinct count is then exact for the sample.
constexpr std::size_t kDistinctCap = 2000;
constexpr std::size_t kTopValues = 50;
constexpr std::size_t kTimeRangeTexts = 200;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Expects a lowercased name. "id" and "user_id" match, but "paid" and "uuid" do not, because the
// underscore is part of the tail.
bool id_like_name(std::string_view lower) { return lower == "id" || (lower.size() >= 3 && ends_with(lower, "_id")); }
// Expects a lowercased name. "updated_at" matches through the "date" inside it and "event_ts"
// through its tail.
bool time_like_name(std::string_view lower) {
    return contains(lower, "date") || contains(lower, "time") || contains(lower, "timestamp") ||
           (lower.size() >= 3 && ends_with(lower, "_ts"));
}

void sort_unique(std::vector<std::string>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

void add_hint(std::vector<std::string>& hints, std::string_view hint) {
    if (std::find(hints.begin(), hints.end(), hint) == hints.end()) hints.emplace_back(hint);
}

// Running tallies for one column of one table's sample. Nulls touch only their own counter, so the
// other fields describe non-null cells.
struct ColumnScan {
    std::uint64_t nulls = 0;
    std::uint64_t numeric = 0;
    double sum = 0;
    // Both bounds start at the far infinity, so the first ordinary number replaces both. A bound
    // that is still infinite after the scan is left out of the summary.
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    // Kept apart from counts because it is ordered and capped.
    std::set<std::string> distinct;
    std::unordered_map<std::string, std::uint64_t> counts;
};

// Fills in what the schema alone tells. The measured fields stay as they are, which is how a
// column looks when its table could not be sampled.
ColumnProfile bare_column(const ColumnInfo& c) {
    ColumnProfile p;
    p.name = c.name;
    p.data_type = c.data_type;
    p.nullable = c.nullable;
    p.role_hints = infer_column_role(c.name, c.data_type);
    return p;
}

// Ties keep the order in which the columns came.
template <class T>
void order_by_confidence(std::vector<T>& v) {
    // The strict comparison makes equal confidences equivalent, and only then does the stable sort
    // leave them in column order.
    std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.confidence > b.confidence; });
}

}  // namespace

std::vector<std::string> infer_column_role(std::string_view name, std::string_view data_type) {
    const std::string n = ascii_lower(name);
    const std::string t = ascii_lower(data_type);
    std::vector<std::string> hints;
    if (id_like_name(n)) hints.emplace_back("id");
    if (time_like_name(n)) hints.emplace_back("timestamp");
    if (contains(n, "amount") || contains(n, "revenue") || contains(n, "price") || contains(n, "cost")) {
        hints.emplace_back("currency");
        hints.emplace_back("metric");
    }
    if (contains(n, "rate") || contains(n, "pct") || contains(n, "percent")) {
        hints.emplace_back("percentage");
        hints.emplace_back("metric");
    }
    // These are substring tests, so "BIGINT" matches through "int" and "DECIMAL(10,2)" through
    // "decimal".
    if (contains(t, "int") || contains(t, "double") || contains(t, "float") || contains(t, "numeric") ||
        contains(t, "decimal"))
        hints.emplace_back("metric");
    if (contains(n, "status") || contains(n, "state") || contains(n, "stage")) {
        hints.emplace_back("status");
        hints.emplace_back("dimension");
    }
    // Several rules can add the same hint. "unit_price" of type DOUBLE collects currency, metric,
    // metric and comes out as currency, metric.
    sort_unique(hints);
    return hints;
}

std::string quote_identifier_for_engine(const std::optional<std::string>& engine_kind, std::string_view identifier) {
    const char quote = engine_kind && *engine_kind == "bigquery" ? '`' : '"';
    std::string out(1, quote);
    for (char c : identifier)
        if (c != quote) out.push_back(c);
    out.push_back(quote);
    return out;
}

std::optional<std::string> engine_kind_from_config_json(std::string_view text) {
    Json value = parse_outside_json_or_discarded(text);
    // Text that does not parse is no object either, so it ends here together with arrays and bare
    // values.
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("engine_kind");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Result<DataProfile> profile_columns(std::string_view schema_json, std::string_view schema_signature,
                                    QueryEngine& engine, const ProfilingOptions& options) {
    DataProfile profile;
    profile.schema_signature = std::string(schema_signature);
    profile.engine_kind = engine_kind_from_config_json(schema_json);
    const SchemaInfo schema = KORVU_TRY(read_schema_info(schema_json));
    // A reference into profile, so it holds as long as engine_kind is not reassigned. An absent
    // kind equals none of the names below and gets double quotes.
    const auto& kind = profile.engine_kind;
    if (kind == "mongodb")
        profile.notes.emplace_back(
            "MongoDB engine uses a restricted SELECT subset; profiling uses sampling and avoids GROUP BY/JOIN.");
    if (kind == "rest_json")
        profile.notes.emplace_back(
            "REST JSON engine holds a snapshot from the last connect; profiles reflect that snapshot only.");

    // Tables and columns beyond the limits are left out without a note. With the defaults, a
    // schema of 30 tables gives a profile of its first 12.
    const std::size_t table_count = std::min<std::uint64_t>(options.max_tables, schema.tables.size());
    for (std::size_t ti = 0; ti < table_count; ++ti) {
        const TableInfo& table = schema.tables[ti];
        const std::size_t col_count = std::min<std::uint64_t>(options.max_columns_per_table, table.columns.size());
        std::vector<ColumnProfile> columns;
        std::string select_list;
        for (std::size_t c = 0; c < col_count; ++c) {
            columns.push_back(bare_column(table.columns[c]));
            if (!select_list.empty()) select_list += ", ";
            // The order of this list matters: result cells are matched to columns by position, not
            // by name.
            select_list += quote_identifier_for_engine(kind, table.columns[c].name);
        }
        const std::string quoted_table = quote_identifier_for_engine(kind, table.name);
        // A table without listed columns is still queried, so a table that cannot be read gets its
        // note. Its scan then has no column to fill.
        const std::string sql =
            select_list.empty() ? fmt::format("SELECT * FROM {} LIMIT {}", quoted_table, options.sample_rows)
                                : fmt::format("SELECT {} FROM {} LIMIT {}", select_list, quoted_table,
                                              options.sample_rows);

        TableProfile record;
        record.name = table.name;
        auto sample = engine.execute_query(sql);
        if (!sample) {
            profile.notes.push_back(fmt::format("Profiling failed for table '{}': {} (continuing with partial context)",
                                                table.name, sample.error().message()));
            // The columns go in with their schema hints only, so the table still appears in the
            // profile.
            record.columns = std::move(columns);
            profile.tables.push_back(std::move(record));
            continue;
        }

        std::vector<ColumnScan> scans(col_count);
        std::vector<std::string> lower_names(col_count);
        std::vector<bool> time_by_name(col_count);
        for (std::size_t c = 0; c < col_count; ++c) {
            lower_names[c] = ascii_lower(columns[c].name);
            time_by_name[c] = time_like_name(lower_names[c]);
        }
        const std::uint64_t n = sample->rows.size();
        for (const auto& row : sample->rows) {
            // The smaller of the two sizes keeps a short row from being read past its end and a
            // long one from reaching past scans.
            for (std::size_t c = 0; c < std::min(row.size(), col_count); ++c) {
                const Json& cell = row[c];
                ColumnScan& s = scans[c];
                if (cell.is_null()) {
                    ++s.nulls;
                    continue;
                }
                std::string text = cell_text(cell);
                if (s.distinct.size() < kDistinctCap) s.distinct.insert(text);
                // Counted even when the distinct set is full, so the frequencies of the top values
                // cover the whole sample.
                ++s.counts[text];
                if (auto v = numeric_cell(cell)) {
                    ++s.numeric;
                    s.sum += *v;
                    if (*v < s.min) s.min = *v;
                    if (*v > s.max) s.max = *v;
                }
                // The shape is the whole test and the text is not parsed as a date: "2024-1-5" has
                // 8 bytes and a dash and passes. One such cell is enough to hint the column.
                bool dated_text = cell.is_string() && text.size() >= 8 && contains(text, "-");
                if (time_by_name[c] || dated_text) add_hint(columns[c].role_hints, "timestamp");
            }
        }

        for (std::size_t c = 0; c < col_count; ++c) {
            ColumnProfile& col = columns[c];
            ColumnScan& s = scans[c];
            // An empty sample leaves both fields unset, which tells "nothing seen" apart from a
            // measured rate of 0.
            if (n > 0) {
                col.null_rate = static_cast<double>(s.nulls) / static_cast<double>(n);
                col.distinct_estimate = s.distinct.size();
            }
            // Integer division rounds the half down. For the cells 10, 20, null and "x", n is 4
            // and nulls 1, so the bar is 3 / 2 = 1; if the two numbers are the numeric cells, the
            // mean is 30 / 2 = 15. Each row adds at most one null, so the subtraction cannot wrap.
            if (s.numeric > 0 && s.numeric >= (n - s.nulls) / 2) {
                NumericSummary summary;
                if (std::isfinite(s.min)) summary.min = s.min;
                if (std::isfinite(s.max)) summary.max = s.max;
                summary.mean = s.sum / static_cast<double>(s.numeric);
                col.numeric_summary = summary;
                add_hint(col.role_hints, "metric");
            }
            std::vector<std::pair<std::string, std::uint64_t>> counted(s.counts.begin(), s.counts.end());
            // The map has no defined order, so ties are settled by text to give the same profile
            // for the same sample. Counts a:3, b:3, c:5 come out as c, a, b.
            std::sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) {
                return a.second != b.second ? a.second > b.second : a.first < b.first;
            });
            for (std::size_t i = 0; i < std::min(counted.size(), kTopValues); ++i)
                col.top_values.push_back(TopValue{counted[i].first, counted[i].second});
            // The scan and the numeric step append hints at the end, so the sorted order has to be
            // restored here.
            sort_unique(col.role_hints);

            if (std::find(col.role_hints.begin(), col.role_hints.end(), "timestamp") != col.role_hints.end()) {
                TimeColumnProfile time{col.name, std::nullopt, std::nullopt, 0.6};
                std::size_t taken = 0;
                for (const auto& text : s.distinct) {
                    if (taken++ == kTimeRangeTexts) break;
                    if (!time.min || text < *time.min) time.min = text;
                    if (!time.max || text > *time.max) time.max = text;
                }
                record.time_columns.push_back(std::move(time));
            }
            double confidence = 0;
            // The name alone decides, so such a column is a candidate even when the sample is
            // empty.
            if (id_like_name(lower_names[c])) {
                confidence = 0.85;
            } else {
                double ratio = static_cast<double>(col.distinct_estimate.value_or(0)) /
                               static_cast<double>(n == 0 ? 1 : n);
                // With 1000 rows, 900 distinct values and 50 nulls the ratio is 0.9 and the null
                // rate 0.05, so the column is a candidate. An empty sample gives 0 / 1 and no null
                // rate, hence none.
                if (ratio > 0.85 && col.null_rate && *col.null_rate < 0.1) confidence = 0.65;
            }
            if (confidence > 0)
                record.id_candidates.push_back(
                    IdCandidateProfile{col.name, col.distinct_estimate, col.null_rate, confidence});
        }
        order_by_confidence(record.time_columns);
        // Columns named like identifiers (0.85) come before those found by their values (0.65).
        order_by_confidence(record.id_candidates);
        // The columns move only now, because the loop above works on them by reference.
        record.columns = std::move(columns);
        profile.tables.push_back(std::move(record));
    }
    profile.generated_at_iso = rfc3339_utc(std::chrono::system_clock::now());
    return profile;
}

Json data_profile_to_json(const DataProfile& profile) { return records::encode(profile); }

}  // namespace korvu::analytics
