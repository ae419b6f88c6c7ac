#pragma once
// Suggested data-quality rules: written pending, then accepted into a rule or
// dismissed, once. Suggesting again refreshes a row's content, never its state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/semantic/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The content of one suggestion as the store writes it.
struct DqRuleSuggestionWrite {
    std::string id;
    std::string dataset_id;
    std::string table_name;
    std::optional<std::string> column_name;
    std::string expectation;
    std::string draft_json;
    double confidence = 0.0;
    std::string rationale;
};

//! Inserts the suggestion pending, or replaces an existing row's content,
//! keeping its status, accepted rule and creation time.
Result<void> upsert_dq_rule_suggestion(const KnowledgeBase& kb, const DqRuleSuggestionWrite& s);
//! Rows matching every present filter exactly, highest confidence first, then
//! newest; at most `limit` (the caller clamps it).
Result<std::vector<DqRuleSuggestionRow>> list_dq_rule_suggestions(const KnowledgeBase& kb,
                                                                  const std::optional<std::string>& dataset_id,
                                                                  const std::optional<std::string>& status,
                                                                  std::int64_t limit);
//! The rule stored and the pending suggestion marked accepted in one
//! transaction: a refused rule, or a suggestion no longer pending ("suggestion
//! {id} is already {status} — can't accept"), leaves both as they were.
Result<DqRuleRow> accept_dq_rule_suggestion(const KnowledgeBase& kb, std::string_view id, std::string_view rule_id,
                                            std::string_view name, std::string_view rule_json,
                                            std::string_view severity, DqRuleValidator validate);
//! True when a pending suggestion was dismissed.
Result<bool> dismiss_dq_rule_suggestion(const KnowledgeBase& kb, std::string_view id);

//! "suggestion {id} is already {status} — can't accept".
std::string dq_suggestion_not_pending_message(std::string_view id, std::string_view status);

}  // namespace korvu
