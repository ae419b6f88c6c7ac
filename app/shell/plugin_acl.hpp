#pragma once
// The shell's own commands ("plugin:<group>|<command>") the page of the window
// "main" has been granted. Anything else is refused "not allowed by ACL".
#include <string_view>

namespace korvu {

bool plugin_command_allowed(std::string_view name, std::string_view window_label);

//! The opener opens only mailto:, tel:, http:// and https:// URLs.
bool opener_url_allowed(std::string_view url);

}  // namespace korvu
