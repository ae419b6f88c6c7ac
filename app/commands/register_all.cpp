#include "app/commands/handlers.hpp"

namespace korvu {

void register_all_commands(CommandTable& table) {
    register_core_commands(table);
}

}  // namespace korvu
