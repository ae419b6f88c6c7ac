/*
 * Reads model answers into records, giving nothing when decoding fails, and writes the LLM
 * settings in two forms that replace a set API key after encoding, so the caller's config keeps
 * it.
 */
#include "app/records/llm_forms.hpp"

#include "app/records/json_text.hpp"
#include "common/text.hpp"

namespace korvu {

std::optional<PlannedToolCall> planned_tool_call_from_value(const Json& value) {
    auto call = records::decode<PlannedToolCall>(value);
    if (!call) return std::nullopt;
    return std::move(*call);
}

bool CriticVerdict::is_pass() const {
    // Only case is folded and nothing is trimmed: "Approve" passes, "pass." does not.
    const std::string v = unicode_lower(verdict);
    return v == "ok" || v == "approve" || v == "pass";
}

std::optional<CriticVerdict> extract_json_object(std::string_view answer) {
    auto trimmed = trim_unicode_ws(answer);
    std::string_view candidate;
    if (!trimmed.empty() && trimmed.front() == '{') {
        candidate = trimmed;
    } else {
        auto fence = trimmed.find("```");
        if (fence == std::string_view::npos) return std::nullopt;
        auto rest = trimmed.substr(fence + 3);
        if (rest.starts_with("json")) rest.remove_prefix(4);
        auto close = rest.find("```");
        // Without a closing fence everything to the end is taken, so an answer cut off right after
        // its object still reads.
        candidate = trim_unicode_ws(close == std::string_view::npos ? rest : rest.substr(0, close));
    }
    auto verdict = records::decode_text<CriticVerdict>(candidate);
    if (!verdict) return std::nullopt;
    return std::move(*verdict);
}

std::string serialize_llm_config_file(const LlmConfig& config) {
    Json j = records::encode(config);
    j["api_key"] = "";
    return records::to_json_text_pretty(j);
}

Json llm_config_for_page(const LlmConfig& config) {
    Json j = records::encode(config);
    // An empty key stays empty, so the page can tell unset from set.
    if (!config.api_key.empty()) j["api_key"] = "********";
    return j;
}

}  // namespace korvu
