/*
 * Sorts incoming JSON into message kinds and runs it through a session that goes from waiting to
 * serving on "initialize", or to ended when anything but a ping comes first. handle settles the
 * handshake itself and passes later requests to answer_request, which leaves tool calls to
 * call_tool. Answers are built by result_message or error_message, so each repeats the id of its
 * request. Threads share the atomic state and the client info, which has its own lock.
 */
#include "app/mcp/session.hpp"

#include <array>

#include "app/records/decode.hpp"

namespace korvu::mcp {

namespace {

constexpr std::array<std::string_view, 4> kKnownVersions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

bool valid_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

Json result_message(const Json& id, Json result) {
    Json m = Json::object();
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["result"] = std::move(result);
    return m;
}

Json error_message(const Json& id, int code, std::string message) {
    Json e = Json::object();
    e["code"] = code;
    e["message"] = std::move(message);
    Json m = Json::object();
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["error"] = std::move(e);
    return m;
}

// Gives the same null for a missing key, an explicit null and a non-object, so lookups can be
// chained without checks. The reference points into the argument or to one static null: the object
// must outlive its use.
const Json& member_or_null(const Json& object, const char* key) {
    static const Json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

}  // namespace

MessageKind classify_message(const Json& m) {
    if (!m.is_object()) return MessageKind::Invalid;
    auto version = m.find("jsonrpc");
    if (version == m.end() || *version != "2.0") return MessageKind::Invalid;
    auto method = m.find("method");
    auto id = m.find("id");
    if (method != m.end()) {
        if (!method->is_string()) return MessageKind::Invalid;
        auto params = m.find("params");
        // A positional array, which JSON-RPC itself permits for params, makes the message invalid
        // here.
        if (params != m.end() && !params->is_object() && !params->is_null()) return MessageKind::Invalid;
        if (id == m.end()) return MessageKind::Notification;
        return valid_id(*id) ? MessageKind::Request : MessageKind::Invalid;
    }
    // Without a method this can only be a response. Its id may be null, unlike a request's, and
    // exactly one of result and error must be present: both or neither is invalid.
    if (id == m.end() || (!valid_id(*id) && !id->is_null())) return MessageKind::Invalid;
    const bool has_result = m.contains("result"), has_error = m.contains("error");
    return has_result != has_error ? MessageKind::Response : MessageKind::Invalid;
}

std::string negotiate_protocol_version(std::string_view requested) {
    for (auto v : kKnownVersions)
        if (v == requested) return std::string(v);
    return std::string(kServerProtocolVersion);
}

Json McpSession::client_info() const {
    std::lock_guard lock(mutex_);
    return client_info_;
}

std::optional<Json> McpSession::handle(const Json& message) {
    const MessageKind kind = classify_message(message);
    switch (state_.load()) {
        case State::Ended:
            return std::nullopt;
        case State::AwaitingInitialize: {
            // Classification as a request guarantees a string method and a usable id, so both are
            // read for that kind alone. Any other kind leaves the method empty and ends the
            // session below, as does a "tools/list" sent before "initialize".
            const std::string method = kind == MessageKind::Request ? message["method"].get<std::string>() : "";
            if (method == "ping") return result_message(message["id"], Json::object());
            if (method != "initialize") {
                state_ = State::Ended;
                return std::nullopt;
            }
            const Json& params = member_or_null(message, "params");
            Json info = Json::object();
            info["protocolVersion"] = member_or_null(params, "protocolVersion");
            info["capabilities"] = member_or_null(params, "capabilities");
            info["clientInfo"] = member_or_null(params, "clientInfo");
            {
                std::lock_guard lock(mutex_);
                // The first handshake to get here wins: the stored object is not null, so a
                // concurrent second one leaves it alone.
                if (client_info_.is_null()) client_info_ = std::move(info);
            }
            Json answer = mcp_get_info();
            const Json& requested = member_or_null(params, "protocolVersion");
            answer["protocolVersion"] =
                negotiate_protocol_version(requested.is_string() ? requested.get_ref<const std::string&>() : "");
            // Set after the client info is stored and the answer built, so a thread that sees
            // Serving also finds the client info.
            state_ = State::Serving;
            return result_message(message["id"], std::move(answer));
        }
        case State::Serving:
            break;
    }
    if (kind != MessageKind::Request) return std::nullopt;
    return answer_request(message["id"], message["method"].get<std::string>(), member_or_null(message, "params"));
}

Json McpSession::answer_request(const Json& id, const std::string& method, const Json& params) {
    if (method == "ping") return result_message(id, Json::object());
    // A repeated "initialize" gets the server's own version, without negotiation, and leaves the
    // stored client info as it was.
    if (method == "initialize") return result_message(id, mcp_get_info());
    if (method == "tools/list") return result_message(id, Json{{"tools", mcp_list_tools()}});
    if (method == "tools/call") return call_tool(id, params);
    if (method == "completion/complete") return result_message(id, Json{{"completion", {{"values", Json::array()}}}});
    if (method == "prompts/list") return result_message(id, Json{{"prompts", Json::array()}});
    if (method == "resources/list") return result_message(id, Json{{"resources", Json::array()}});
    if (method == "resources/templates/list") return result_message(id, Json{{"resourceTemplates", Json::array()}});
    // Every other kind, the protocol's own ones included, has no answer here.
    return error_message(id, kMethodNotFound, method);
}

Json McpSession::call_tool(const Json& id, const Json& params) {
    const Json& name = member_or_null(params, "name");
    // The name reads as null both when missing and when given as null; the contains check tells
    // the two apart, so an explicit null gets the type error instead.
    if (!params.is_object() || !params.contains("name"))
        return error_message(id, kInvalidParams, "missing field `name`");
    if (!name.is_string()) return error_message(id, kInvalidParams, records::invalid_type(name, "a string"));
    const std::string& tool = name.get_ref<const std::string&>();
    const Json& task = member_or_null(params, "task");
    const bool has_task = !task.is_null();
    // No descriptor asks for task support, so a present task is refused for every known tool.
    if (mcp_get_tool(tool)) {
        if (has_task) return error_message(id, kInvalidParams, "Tool does not support task-based invocation");
    } else if (has_task) {
        return error_message(id, kInternalError, "Task processing not implemented");
    }
    auto outcome = mcp_call_tool(server_, tool, member_or_null(params, "arguments"));
    if (!outcome) return error_message(id, outcome.error().code, outcome.error().message);
    return result_message(id, tool_result_json(std::move(*outcome)));
}

}  // namespace korvu::mcp
