#pragma once
// The tool-call result that an MCP tool answers instead of failing the
// protocol call: the client sees the message as the tool's output, flagged as
// an error, and the session goes on.
#include <string_view>

#include "common/json.hpp"

namespace korvu {

//! {"content":[{"type":"text","text":<message>}],"isError":true}: one text
//! item without annotations, no structured content.
Json mcp_error_result(std::string_view message);

}  // namespace korvu
