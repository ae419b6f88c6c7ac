#pragma once
// Turning a model's free-text answer into JSON values and decomposition
// plans, and picking messages out of a conversation.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/records/llm_forms.hpp"
#include "common/result.hpp"

namespace korvu::llm {

//! The whole trimmed answer as any JSON value, else the span from its first
//! "{" to its last "}" as one document, else
//! "LLM response did not contain valid JSON object".
Result<Json> parse_llm_json_object(std::string_view answer);

//! A plan found anywhere in the answer, its steps numbered and filled in.
Result<DecompositionPlan> parse_decomposition_plan(std::string_view answer);
//! A plan that is the whole trimmed answer, one JSON object and nothing else.
Result<DecompositionPlan> parse_decomposition_plan_strict(std::string_view answer);

//! A copy of the last `n` messages (all when there are fewer).
std::vector<ChatMessage> last_chat_messages(std::span<const ChatMessage> messages, std::size_t n);
//! The last message whose role is neither "assistant" nor "ai" (exactly).
std::optional<ChatMessage> last_user_turn(std::span<const ChatMessage> messages);

}  // namespace korvu::llm
