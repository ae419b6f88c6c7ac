// The Director's view of the agent tool registry.
#include "app/llm/director.hpp"

namespace korvu::llm {

// Filled from the registry once the registry library is linked here.
std::vector<DirectorTool> registry_director_tools() { return {}; }

}  // namespace korvu::llm
