#include "app/platform/paths.hpp"

#include <cstdlib>

namespace korvu {

std::optional<std::filesystem::path> application_data_dir() {
    auto env = [](const char* name) -> const char* {
        const char* v = std::getenv(name);
        return (v && *v) ? v : nullptr;
    };
    if (const char* d = env("KORVU_DATA_DIR")) return std::filesystem::path(d);
    if (const char* x = env("XDG_DATA_HOME")) return std::filesystem::path(x) / "korvudb";
    if (const char* h = env("HOME")) return std::filesystem::path(h) / ".local" / "share" / "korvudb";
    return std::nullopt;
}

}  // namespace korvu
