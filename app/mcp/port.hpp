#pragma once
// The port of the local MCP server and the URL clients use, read afresh from
// KORVUDB_MCP_PORT on every call so that the server and the status command agree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvu::mcp {

inline constexpr std::uint16_t kDefaultMcpPort = 53180;

//! The port a text names: decimal digits (an optional leading "+", leading
//! zeros allowed) up to 65535; anything else, blanks included, is none.
std::optional<std::uint16_t> parse_mcp_port(std::string_view text);
//! KORVUDB_MCP_PORT when it names a port, else 53180.
std::uint16_t mcp_port_from_env();
//! "http://127.0.0.1:<port>/mcp".
std::string mcp_client_url(std::uint16_t port);

}  // namespace korvu::mcp
