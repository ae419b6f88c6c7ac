/*
 * Turns a model's answer into JSON or a decomposition plan, and picks messages from a
 * conversation. Both plan parsers end in normalised, so a plan they return has at least one step,
 * no id of 0 and no blank title. They differ in what they accept around the object: the strict one
 * refuses surrounding prose, the other searches through it.
 */
#include "app/llm/answers.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu::llm {

namespace {

// A step with id 0 takes its position; blank titles and hints are filled.
Result<DecompositionPlan> normalised(DecompositionPlan plan) {
    if (plan.steps.empty()) return fail("Decomposition plan contains no steps");
    std::uint32_t position = 0;
    for (auto& step : plan.steps) {
        ++position;
        // The position counts every step, so ids 0, 7, 0 become 1, 7, 3. The id is settled before
        // the title, which may be built from it as "Step 3".
        if (step.id == 0) step.id = position;
        if (trim_unicode_ws(step.title).empty()) step.title = fmt::format("Step {}", step.id);
        if (trim_unicode_ws(step.query_hint).empty()) step.query_hint = step.intent;
    }
    return plan;
}

}  // namespace

Result<Json> parse_llm_json_object(std::string_view answer) {
    std::string_view text = trim_unicode_ws(answer);
    if (auto whole = parse_outside_json(text)) return std::move(*whole);
    // For the answer Sure: {"a":1} ok the braces stand at 6 and 12, and the 7 characters between
    // and including them are parsed. Two separate objects give one span over both, which is not a
    // single document.
    auto open = text.find('{');
    auto close = text.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
        if (auto span = parse_outside_json(text.substr(open, close - open + 1))) return std::move(*span);
    }
    return fail("LLM response did not contain valid JSON object");
}

Result<DecompositionPlan> parse_decomposition_plan(std::string_view answer) {
    auto value = KORVU_TRY(parse_llm_json_object(answer));
    auto plan = records::decode<DecompositionPlan>(value);
    if (!plan) return fail(fmt::format("Invalid decomposition plan JSON: {}", plan.error()));
    return normalised(std::move(*plan));
}

Result<DecompositionPlan> parse_decomposition_plan_strict(std::string_view answer) {
    std::string_view text = trim_unicode_ws(answer);
    if (text.empty()) return fail("LLM response was empty");
    if (text.front() != '{' || text.back() != '}') return fail("LLM response must be a single top-level JSON object");
    auto value = parse_outside_json(text);
    if (!value) return fail(fmt::format("LLM strict JSON parse failed: {}", value.error().message()));
    auto plan = records::decode<DecompositionPlan>(*value);
    if (!plan) return fail(fmt::format("Invalid strict decomposition plan JSON: {}", plan.error()));
    return normalised(std::move(*plan));
}

std::vector<ChatMessage> last_chat_messages(std::span<const ChatMessage> messages, std::size_t n) {
    // The sizes are unsigned, so the comparison guards the subtraction: 5 messages with n = 3
    // start at index 2, and 2 messages with n = 3 start at 0.
    auto from = messages.size() > n ? messages.size() - n : 0;
    return {messages.begin() + static_cast<std::ptrdiff_t>(from), messages.end()};
}

std::optional<ChatMessage> last_user_turn(std::span<const ChatMessage> messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->role != "assistant" && it->role != "ai") return *it;
    return std::nullopt;
}

}  // namespace korvu::llm
