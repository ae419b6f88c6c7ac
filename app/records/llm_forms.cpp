#include "app/records/llm_forms.hpp"

namespace korvu {

std::optional<PlannedToolCall> planned_tool_call_from_value(const Json& value) {
    auto call = records::decode<PlannedToolCall>(value);
    if (!call) return std::nullopt;
    return std::move(*call);
}

std::string serialize_llm_config_file(const LlmConfig& config) {
    Json j = records::encode(config);
    j["api_key"] = "";
    return records::to_json_text_pretty(j);
}

Json llm_config_for_page(const LlmConfig& config) {
    Json j = records::encode(config);
    if (!config.api_key.empty()) j["api_key"] = "********";
    return j;
}

}  // namespace korvu
