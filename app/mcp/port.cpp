/*
 * Reads the port from text or the environment and formats the client URL, falling back to the
 * default for an unset or unusable variable.
 */
#include "app/mcp/port.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace korvu::mcp {

std::optional<std::uint16_t> parse_mcp_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so the value stays below 655360 and cannot wrap: 65535
        // passes, 65536 stops here.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::uint16_t mcp_port_from_env() {
    const char* raw = std::getenv("KORVUDB_MCP_PORT");
    if (!raw) return kDefaultMcpPort;
    return parse_mcp_port(raw).value_or(kDefaultMcpPort);
}

std::string mcp_client_url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/mcp", port); }

}  // namespace korvu::mcp
