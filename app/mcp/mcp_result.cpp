/*
 * Builds the error-flagged tool result key by key, with the message copied so that the caller's
 * text may go away afterwards.
 */
#include "app/mcp/mcp_result.hpp"

#include <string>

namespace korvu {

Json mcp_error_result(std::string_view message) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = std::string(message);
    Json out = Json::object();
    out["content"] = Json::array({std::move(item)});
    out["isError"] = true;
    return out;
}

}  // namespace korvu
