// Where the local MCP server listens, and the configuration text a desktop
// assistant takes to reach it. Reads no stored data and takes no lock.
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/mcp/http_server.hpp"
#include "app/mcp/port.hpp"
#include "app/records/answer_forms.hpp"
#include "app/records/record.hpp"

namespace korvu {

namespace {

std::string config_snippet(const std::string& url) {
    return fmt::format("{{\n  \"mcpServers\": {{\n    \"korvudb\": {{\n      \"url\": \"{}\"\n    }}\n  }}\n}}", url);
}

//! The status: running with the bound port while the server listens, else
//! not running with the configured port.
McpServerStatus mcp_server_status_now() {
    McpServerStatus status;
    const auto listening = mcp::mcp_listening_port();
    status.running = listening.has_value();
    status.port = listening.value_or(mcp::mcp_port_from_env());
    status.url = mcp::mcp_client_url(status.port);
    status.claude_desktop_config_snippet = config_snippet(status.url);
    return status;
}

Result<Json> mcp_server_status_cmd(Context&, const Args&) { return records::encode(mcp_server_status_now()); }

}  // namespace

void register_mcp_commands(CommandTable& table) { table.add_async("mcp_server_status", mcp_server_status_cmd); }

}  // namespace korvu
