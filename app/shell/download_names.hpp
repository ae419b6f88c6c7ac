#pragma once
// Where a download from the page lands: the suggested name made safe for one
// folder entry, and the first free path for it, so no download overwrites a file.
#include <filesystem>
#include <string>
#include <string_view>

namespace korvu {

//! The suggested name with path separators and control characters replaced; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

//! `dir`/name, or the first of "name (1).ext", "name (2).ext", … that does not exist yet.
std::filesystem::path free_download_path(const std::filesystem::path& dir, std::string_view suggested);

}  // namespace korvu
