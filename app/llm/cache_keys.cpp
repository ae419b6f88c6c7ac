/*
 * Builds the text that identifies a prompt or a plan and hashes it with SHA-256. The two prompt
 * keys share prompt_key and differ only in the function applied to the system text and the message
 * contents. Any change to the order, the separators or the lower-casing gives new digests, so
 * stored entries would no longer be found.
 */
#include "app/llm/cache_keys.hpp"

#include "common/digest.hpp"
#include "common/text.hpp"

namespace korvu::llm {

namespace {

// Text is a template parameter because one caller's function returns a view and the other's a new
// string; both can be appended.
template <class Text>
std::string prompt_key(std::string_view provider, std::string_view model, std::string_view operation,
                       std::string_view system, std::span<const ChatMessage> messages, bool json_mode, Text text) {
    std::string bytes = unicode_lower(provider);
    bytes += unicode_lower(model);
    bytes += unicode_lower(operation);
    bytes += json_mode ? "json" : "text";
    bytes += text(system);
    // A user message "Hi" adds "user", a line break, "Hi" and the closing "---" line, so message
    // order and roles count in the key.
    for (const auto& m : messages) {
        bytes += m.role;
        bytes += '\n';
        bytes += text(m.content);
        bytes += "\n---\n";
    }
    return sha256_hex(bytes);
}

}  // namespace

std::string normalize_whitespace(std::string_view text) { return collapse_unicode_ws(unicode_lower(text)); }

std::string prompt_cache_key(std::string_view provider, std::string_view model, std::string_view operation,
                             std::string_view system, std::span<const ChatMessage> messages, bool json_mode) {
    return prompt_key(provider, model, operation, system, messages, json_mode,
                      [](std::string_view t) { return t; });
}

std::string normalized_prompt_cache_key(std::string_view provider, std::string_view model,
                                        std::string_view operation, std::string_view system,
                                        std::span<const ChatMessage> messages, bool json_mode) {
    return prompt_key(provider, model, operation, system, messages, json_mode,
                      [](std::string_view t) { return normalize_whitespace(t); });
}

std::string decomposition_cache_key(std::string_view goal, std::string_view second) {
    // Goal " Top Sales " with second "ab" hashes "top sales::ab"; only the goal is normalised.
    std::string bytes = unicode_lower(trim_unicode_ws(goal));
    bytes += "::";
    bytes += second;
    return sha256_hex(bytes);
}

}  // namespace korvu::llm
