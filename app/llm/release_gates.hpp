#pragma once
// Six fixed thresholds over the LLM and benchmark key figures, and the rules
// that tighten the LLM settings for each gate that fails.
#include <string>
#include <vector>

#include "app/records/agent_forms.hpp"
#include "app/records/llm_forms.hpp"

namespace korvu::llm {

//! Each gate in its fixed order, with its target text and formatted value.
AgentEvalReport check_release_gates(const Phase0KpiBaseline& baseline);

//! Applies the rules of every failed gate to `config`, in gate order, and
//! lists each change that altered a value (`applied` as given).
std::vector<GateChange> tighten_for_failed_gates(const AgentEvalReport& report, LlmConfig& config, bool applied);

}  // namespace korvu::llm
