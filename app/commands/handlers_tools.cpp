// The agent tools have no commands of their own; the run commands reach them
// through the engine's tool runner, installed with the command table.
#include "app/agent_tools/tool_frame.hpp"
#include "app/commands/handlers.hpp"

namespace korvu {

void register_agent_tool_runner(CommandTable&) { tools::install_agent_tool_runner(); }

}  // namespace korvu
