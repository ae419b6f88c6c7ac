#pragma once
// Benchmark measurements (the `phase0_benchmarks` table): one measured value of one metric in one
// scenario of a suite.
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/llm/rows.hpp"
#include "common/result.hpp"

namespace korvu {

Result<void> insert_phase0_benchmark(const KnowledgeBase& kb, std::string_view suite, std::string_view scenario,
                                     std::string_view metric_name, double metric_value, std::string_view metric_unit,
                                     bool success);
//! Newest first; `limit` clamped to 1..1000.
Result<std::vector<BenchmarkMetricRow>> list_phase0_benchmarks(const KnowledgeBase& kb, std::int64_t limit);

}  // namespace korvu
