#pragma once
// Workspace-memory, LLM usage, benchmark and LLM-settings rows: their JSON forms (see row_forms.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/llm/rows.hpp"
#include "app/records/record.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {

KORVU_ROW_FORM(WorkspaceMemoryFactRow, Camel)
KORVU_ROW_FORM(LlmUsageByModelRow, Snake)
KORVU_ROW_FORM(BenchmarkMetricRow, Snake)
KORVU_ROW_FORM(WorkspaceLlmSettingsRow, Camel)

}  // namespace korvu::records

namespace korvu {

//! The phase-0 KPI baseline, computed from the LLM usage and benchmark
//! tables and written like a row.
struct Phase0KpiBaseline {
    double llm_cost_per_call_usd = 0.0;
    double llm_success_rate = 0.0;
    double llm_sql_validity_rate = 0.0;
    std::int64_t llm_p95_latency_ms = 0;
    double benchmark_dashboard_refresh_ms = 0.0;
    double benchmark_end_to_end_ms = 0.0;

    static constexpr auto record_decl() {
        using records::field;
        using B = Phase0KpiBaseline;
        return records::record<B>("Phase0KpiBaseline", field("llm_cost_per_call_usd", &B::llm_cost_per_call_usd),
                                  field("llm_success_rate", &B::llm_success_rate),
                                  field("llm_sql_validity_rate", &B::llm_sql_validity_rate),
                                  field("llm_p95_latency_ms", &B::llm_p95_latency_ms),
                                  field("benchmark_dashboard_refresh_ms", &B::benchmark_dashboard_refresh_ms),
                                  field("benchmark_end_to_end_ms", &B::benchmark_end_to_end_ms));
    }
};

}  // namespace korvu
