#pragma once
// The real environment and file operations behind the credential discoveries.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu::identity {

//! The variable's value (untrimmed); none when unset or not valid UTF-8.
std::optional<std::string> env_var_utf8(const char* name);
//! The whole file; the system's error text on failure.
Result<std::string> read_local_text_file(const std::filesystem::path& path);
//! The whole file parsed as JSON (nesting bounded); a parse failure is an error.
Result<Json> read_local_json_file(const std::filesystem::path& path);
//! Full paths of the folder's entries, in name order.
Result<std::vector<std::filesystem::path>> list_local_directory(const std::filesystem::path& path);

}  // namespace korvu::identity
