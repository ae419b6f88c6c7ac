#pragma once
// A remediation guide for detected schema drifts, written by the model.
#include <string>
#include <string_view>

#include "app/records/llm_forms.hpp"
#include "common/result.hpp"

namespace korvu {
struct LlmState;
class KnowledgeBase;
}  // namespace korvu

namespace korvu::llm {

extern const std::string_view kDriftSystemPrompt;
extern const std::string_view kNoDriftText;

//! The guide (Markdown) for the drifts in `drifts_json`, the fixed no-drift
//! text for "[]", or the JSON reader's message.
Result<std::string> suggest_drift_remediation(LlmState& state, const LlmConfig& config, std::string_view profile_key,
                                              std::string_view drifts_json, const KnowledgeBase* kb);

}  // namespace korvu::llm
