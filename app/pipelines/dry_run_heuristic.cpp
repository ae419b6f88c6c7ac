/*
 * Guesses rows, duration and bytes by scanning SQL text, without parsing it or asking an engine.
 * Each node yields a row guess and a length, which are summed with saturation and then combined
 * with the DAG counts into capped figures.
 */
#include "app/pipelines/dry_run_heuristic.hpp"

#include <limits>
#include <optional>
#include <string_view>

#include "app/util/pcre_pattern.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Holds only for non-negative `b`; a negative one would overflow `kMax - b`.
std::int64_t sat_add(std::int64_t a, std::int64_t b) { return a > kMax - b ? kMax : a + b; }

const PcrePattern& limit_re() {
    static const PcrePattern p(R"((?i)\blimit\s+(\d+))", "limit regex");
    return p;
}

// The last LIMIT whose digits parse as a signed 64-bit number.
std::optional<std::int64_t> last_limit(std::string_view sql) {
    // "limit 10 ... limit 99999999999999999999" gives 10, as the second number does not fit.
    std::optional<std::int64_t> found;
    for (const std::string_view digits : limit_re().all_captures(sql)) {
        // \d also matches non-ASCII digits; those do not parse and are passed over.
        if (auto v = parse_unsigned_decimal(digits, static_cast<std::uint64_t>(kMax)); v && !digits.starts_with('+'))
            found = static_cast<std::int64_t>(*v);
    }
    return found;
}

}  // namespace

// Two nodes, one edge, short SQL, one LIMIT 100 and one without: 100 + 50,000 = 50,100 rows, and
// 1,000 + 120 + 250 + 0 = 1,370 ms.
DryRunEstimates heuristic_dry_run_estimate(const std::vector<Json>& nodes, std::int64_t node_count,
                                           std::int64_t edge_count) {
    std::int64_t row_total = 0, sql_bytes = 0;
    for (const auto& node : nodes) {
        std::string sql;
        if (node.is_object()) {
            auto it = node.find("sql");
            if (it != node.end() && it->is_string()) sql = it->get<std::string>();
        }
        auto limit = last_limit(sql);
        // A node without a usable LIMIT, or even without SQL, counts as 50,000 rows, which is also
        // the ceiling for larger limits.
        std::int64_t rows = (limit && *limit < 50'000) ? *limit : 50'000;
        row_total = sat_add(row_total, rows);
        sql_bytes = sat_add(sql_bytes, static_cast<std::int64_t>(sql.size()));
    }
    DryRunEstimates out;
    const std::int64_t rows = std::min<std::int64_t>(row_total, 5'000'000);
    std::int64_t base = sat_add(node_count * 500, edge_count * 120);
    // Uses the capped rows, so they add at most 25,000 ms, but the uncapped SQL length.
    std::int64_t duration = sat_add(sat_add(base, rows / 200), sql_bytes / 8'000);
    out.duration_ms = std::max<std::int64_t>(duration, 50);
    out.rows = rows;
    out.bytes = std::min<std::int64_t>(sql_bytes, 50'000'000);
    out.confidence = "heuristic";
    return out;
}

}  // namespace korvu
