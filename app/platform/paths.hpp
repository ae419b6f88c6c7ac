#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/util/result.hpp"

namespace korvu {

//! The application data folder: $KORVU_DATA_DIR, else $XDG_DATA_HOME/korvudb,
//! else ~/.local/share/korvudb. No value when none of these can be formed.
std::optional<std::filesystem::path> application_data_dir();

//! Creates the missing folders of `dir`, each 0700 whatever the umask; folders
//! that already exist keep their mode.
Result<void> create_private_directories(const std::filesystem::path& dir);

//! Creates `file` empty and 0600 (whatever the umask) when it is missing, and
//! takes group and other access from an existing one (the owner's stay). A
//! symlink is refused.
Result<void> ensure_private_file(const std::filesystem::path& file);

//! Writes a file that the page named, so that nothing but the file itself is
//! ever touched: `target` must be absolute, without "..", and must not be (or,
//! missing, be named as) any of `protected_files`; an existing target must be a
//! regular file, not a symlink. `write` fills a new 0600 file beside the target
//! (opened O_CREAT|O_EXCL|O_NOFOLLOW), which replaces the target only when
//! `write` succeeded and is removed otherwise, so a failure leaves the old file
//! as it was.
Result<void> write_file_replacing(const std::string& target, std::span<const std::filesystem::path> protected_files,
                                  const std::function<Result<void>(int fd)>& write);

}  // namespace korvu
