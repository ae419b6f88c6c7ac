// The Director's view of the agent tool registry.
#include "app/agent_tools/registry/tool_registry.hpp"
#include "app/llm/director.hpp"

namespace korvu::llm {

std::vector<DirectorTool> registry_director_tools() {
    std::vector<DirectorTool> out;
    for (const auto& t : tool_registry()) out.push_back({t.name, t.risk_tier, t.description});
    return out;
}

}  // namespace korvu::llm
