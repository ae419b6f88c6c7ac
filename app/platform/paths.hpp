#pragma once
#include <filesystem>
#include <optional>

namespace korvu {

//! The application data folder: $KORVU_DATA_DIR, else $XDG_DATA_HOME/korvudb,
//! else ~/.local/share/korvudb. No value when none of these can be formed.
std::optional<std::filesystem::path> application_data_dir();

}  // namespace korvu
