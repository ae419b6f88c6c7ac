#pragma once
// The record of what a model drafted from a person's request and what the
// person did with it. Texts are stored and returned exactly as given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/llm/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! A new draft with outcome "drafted". `intent` and `generated_json` are held
//! to the payload limit; an existing `draft_id` fails (nothing is replaced).
Result<void> insert_nl_draft_seed(const KnowledgeBase& kb, std::string_view draft_id, std::string_view kind,
                                  std::string_view intent, std::string_view generated_json,
                                  const std::optional<std::string>& warnings_json,
                                  const std::optional<std::string>& model);

//! Sets the outcome ("drafted", "accepted", "edited" or "rejected", exactly)
//! and its time; an unknown draft changes nothing and is no error.
Result<void> update_nl_draft_outcome(const KnowledgeBase& kb, std::string_view draft_id, std::string_view outcome);

//! The newest drafts of the kind (of every kind when absent), at most `limit`
//! (clamped to 1..100).
Result<std::vector<NlArtifactDraftRow>> list_recent_nl_drafts(const KnowledgeBase& kb,
                                                              const std::optional<std::string>& kind,
                                                              std::int64_t limit);

}  // namespace korvu
