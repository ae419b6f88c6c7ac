#pragma once
// One MCP session without its transport: JSON-RPC messages in, answers out.
// A session first waits for "initialize" (pings are answered meanwhile), then
// serves every request; requests may be handled on several threads at once.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/mcp/tools.hpp"
#include "common/json.hpp"

namespace korvu::mcp {

enum class MessageKind { Request, Notification, Response, Invalid };

//! What a parsed value is as a JSON-RPC 2.0 message.
MessageKind classify_message(const Json& message);

//! The version the answer to "initialize" carries: the client's when it is one
//! this server speaks, else the server's own.
std::string negotiate_protocol_version(std::string_view requested);

class McpSession {
public:
    enum class State { AwaitingInitialize, Serving, Ended };

    explicit McpSession(McpServer server) : server_(std::move(server)) {}

    //! Handles one message; the JSON-RPC answer to send, or none (notifications,
    //! responses, and messages that end the handshake).
    std::optional<Json> handle(const Json& message);

    State state() const { return state_.load(); }
    //! The client information stored at the handshake (null before it).
    Json client_info() const;

private:
    Json answer_request(const Json& id, const std::string& method, const Json& params);
    Json call_tool(const Json& id, const Json& params);

    McpServer server_;
    std::atomic<State> state_{State::AwaitingInitialize};
    mutable std::mutex mutex_;
    Json client_info_;
};

}  // namespace korvu::mcp
