#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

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

//! The first checks of a path that the page (or a stored row) names, before
//! it is touched: no NUL, absolute, and no ".." part. `what` names the
//! argument in the error texts.
Result<void> check_given_path(const std::string& given, std::string_view what);

//! Whether `path` is `root` or lies below it, comparing whole parts; both are
//! taken as they stand (resolve their links first).
bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root);

//! The folder `given` names, answered with its links resolved, when it lies
//! under `root` (also resolved): it passes check_given_path, and the deepest
//! part of it that exists, once its links are resolved, must be a folder under
//! the root, so no link leads out. The missing rest is appended as named and
//! left for the caller to create; nothing is created here.
Result<std::filesystem::path> folder_under_root(const std::string& given, const std::filesystem::path& root,
                                                std::string_view what);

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
