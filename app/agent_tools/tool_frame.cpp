/*
 * Reads step arguments leniently and puts tool answers into a common form. The typed readers
 * return an empty optional for a missing key or a wrong type, which leaves the choice to the
 * caller: goal_or_run_goal and tool_request_id fall back to another value, while
 * tool_arg_required_error fails. Answers are assembled in tool_output, which
 * queued_proposal_output also goes through.
 */
#include "app/agent_tools/tool_frame.hpp"

#include <limits>

#include <fmt/format.h>

#include "app/util/redaction.hpp"

namespace korvu::tools {

std::optional<std::string> text_arg(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> int_arg(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(std::string(key));
    if (it == args.end()) return std::nullopt;
    // nlohmann reports unsigned values as integers too, so they are excluded here and sent through
    // the range check below.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        // 9223372036854775807 still fits and is returned; 9223372036854775808 counts as absent
        // instead of wrapping to a negative number.
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

std::optional<Json> any_arg(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(std::string(key));
    if (it == args.end()) return std::nullopt;
    return *it;
}

Result<std::string> tool_arg_required_error(const Json& args, std::string_view tool, std::string_view key) {
    // An empty string counts as present, so a tool that needs real content must test for that
    // itself.
    if (auto v = text_arg(args, key)) return *v;
    return fail(fmt::format("{} requires {}", tool, key));
}

std::string goal_or_run_goal(const ToolCall& call) {
    if (auto g = text_arg(call.input, "goal")) return *g;
    return call.run.goal;
}

// With neither argument given, run r1 calling policy.define gets "r1:policy.define:auto" every
// time. Two proposals from one tool in one run therefore need different nonces to have different
// ids.
std::string tool_request_id(const Json& args, std::string_view run_id, std::string_view tool_name) {
    if (auto id = text_arg(args, "request_id")) return *id;
    const std::string nonce = text_arg(args, "nonce").value_or("auto");
    return fmt::format("{}:{}:{}", run_id, tool_name, nonce);
}

ToolOutput queued_proposal_output(const ToolCall& call, Json proposal, std::string_view kind, double confidence,
                                  std::string_view rationale, const Json& extra) {
    Json out = Json::object();
    out["proposal"] = std::move(proposal);
    out["queued"] = true;
    // Written after the fixed members, so a key named proposal or queued in extra replaces the
    // value set above. The summary is not affected.
    for (const auto& [key, value] : extra.items()) out[key] = value;
    Json summary = Json::object();
    summary["queued"] = true;
    summary["kind"] = std::string(kind);
    return tool_output(out, call.tool_name, std::move(summary), confidence, rationale);
}

ToolOutput tool_output(const Json& output, std::string_view tool, Json summary, double confidence,
                       std::string_view rationale) {
    Json envelope = Json::object();
    envelope["tool"] = std::string(tool);
    envelope["summary"] = std::move(summary);
    envelope["confidence"] = confidence;
    envelope["rationale"] = std::string(rationale);
    // The output becomes text at this point, so later changes to the caller's Json do not reach
    // the result.
    return ToolOutput{to_json_text(output), std::move(envelope)};
}

std::string error_to_string(std::string_view message) { return redact_secrets(message); }

}  // namespace korvu::tools
