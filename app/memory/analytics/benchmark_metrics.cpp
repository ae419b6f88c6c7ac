// Benchmark measurements, kept in the `phase0_benchmarks` table.
#include <algorithm>

#include "app/memory/analytics/benchmark_metrics.hpp"

namespace korvu {

Result<void> insert_phase0_benchmark(const KnowledgeBase& kb, std::string_view suite, std::string_view scenario,
                                     std::string_view metric_name, double metric_value, std::string_view metric_unit,
                                     bool success) {
    auto conn = KORVU_TRY(kb.connection());
    // The success flag is bound as the integer 1 or 0. The statement sets no created_at, so the
    // newest-first order of list_phase0_benchmarks rests on the value the table gives that column.
    KORVU_TRY(conn->execute(
        "INSERT INTO phase0_benchmarks (\n"
        "                suite, scenario, metric_name, metric_value, metric_unit, success\n"
        "            ) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        suite, scenario, metric_name, metric_value, metric_unit, std::int64_t{success ? 1 : 0}));
    return {};
}

Result<std::vector<BenchmarkMetricRow>> list_phase0_benchmarks(const KnowledgeBase& kb, std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    // The clamp turns a limit of 0 or -5 into 1 and 5000 into 1000. Without its lower bound a
    // negative value would lift the limit, since SQLite reads a negative LIMIT as no limit.
    return conn->query<BenchmarkMetricRow>(
        "SELECT suite, scenario, metric_name, metric_value, metric_unit, success, created_at\n"
        "             FROM phase0_benchmarks\n"
        "             ORDER BY created_at DESC\n"
        "             LIMIT ?1",
        std::clamp<std::int64_t>(limit, 1, 1000));
}

}  // namespace korvu
