#pragma once
// Opening a URL in the user's default browser: `xdg-open URL`, started with
// posix_spawnp (never a shell) and waited for.
#include <string>

#include "common/result.hpp"

namespace korvu::identity {

//! "failed to spawn browser opener for {url}" over the start error, or
//! "browser opener exited with {status}".
Result<void> open_system_browser(const std::string& url);

}  // namespace korvu::identity
