#pragma once
// Structured drafts from one sentence: a data-quality rule and a wrangle
// patch, each checked against its contract with one repair.
#include <optional>
#include <string>
#include <string_view>

#include "app/llm/schema_repair.hpp"
#include "app/records/draft_forms.hpp"

namespace korvu::llm {

std::string dq_rule_system_prompt(const std::optional<DqRuleDraftContext>& context);
std::string dq_rule_user_prompt(std::string_view intent, const std::optional<DqRuleDraftContext>& context);
std::string wrangle_patch_system_prompt();
std::string wrangle_patch_user_prompt(std::string_view intent, const WrangleDraftContext& context);

Result<DraftResult> draft_dq_rule(LlmState& state, const LlmConfig& config, std::string_view intent,
                                  const std::optional<DqRuleDraftContext>& context, const KnowledgeBase* kb);
Result<DraftResult> draft_wrangle_patch(LlmState& state, const LlmConfig& config, std::string_view intent,
                                        const WrangleDraftContext& context, const KnowledgeBase* kb);

}  // namespace korvu::llm
