#pragma once
// Digests that key the prompt cache, the in-flight table and the plan cache.
// Fixed byte for byte: a stored cache keeps matching only while they do.
#include <span>
#include <string>
#include <string_view>

#include "app/records/llm_forms.hpp"

namespace korvu::llm {

//! Lower-cased, Unicode white-space runs made single blanks, ends trimmed.
std::string normalize_whitespace(std::string_view text);

//! SHA-256 over provider, model and operation (lower-cased), "json" or "text",
//! the system text, then per message its role, "\n", its content and "\n---\n".
std::string prompt_cache_key(std::string_view provider, std::string_view model, std::string_view operation,
                             std::string_view system, std::span<const ChatMessage> messages, bool json_mode);

//! As `prompt_cache_key` over normalised system and message texts (roles as
//! given), so prompts differing only in case or spacing share one key.
std::string normalized_prompt_cache_key(std::string_view provider, std::string_view model,
                                        std::string_view operation, std::string_view system,
                                        std::span<const ChatMessage> messages, bool json_mode);

//! SHA-256 of the goal (trimmed, lower-cased), "::" and `second` as given.
std::string decomposition_cache_key(std::string_view goal, std::string_view second);

}  // namespace korvu::llm
