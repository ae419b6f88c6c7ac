/*
 * Finds the window module on disk, loads it with dlopen and hands the whole desktop run to the
 * function it exports, so this code does not link against that module. The candidate paths are
 * tried in order, and one string carries the latest reason for failure to the single error exit.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/shell/window.hpp"

namespace korvu {

namespace {

constexpr const char* kModuleName = "libkorvu_window.so";
constexpr const char* kEntryPoint = "korvu_window_run_desktop";

using RunDesktop = int (*)(Dispatcher&, EventHub&, const DesktopOptions&, const std::function<void(MainWindow*)>&);

}  // namespace

bool display_available() {
    // A variable that is set but empty counts as no display; either one with text is enough.
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

std::vector<std::string> window_module_candidates() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // With the executable at /opt/app/bin/x, the second candidate normalizes to
    // /opt/app/lib/korvudb/libkorvu_window.so.
    const auto dir = exe.parent_path();
    // Beside the executable (the build tree), then the installed layout.
    return {(dir / kModuleName).string(), (dir / ".." / "lib" / "korvudb" / kModuleName).lexically_normal().string()};
}

int run_desktop(Dispatcher& dispatcher, EventHub& events, const DesktopOptions& options,
                const std::function<void(MainWindow*)>& setup_hook) {
    const auto candidates = window_module_candidates();
    std::string why = "the executable's folder is unknown";
    void* module = nullptr;
    for (const auto& path : candidates) {
        // Only an absent file moves the search on. A file that exists but does not load ends it,
        // so its dlerror text is what gets reported.
        if (::access(path.c_str(), F_OK) != 0) {
            why = path + ": not found";
            continue;
        }
        // Every reference is bound now, so a mismatched module fails here
        // with the name it misses rather than later in the middle of a call.
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module) break;
        const char* error = dlerror();
        why = error ? error : path + ": could not be loaded";
        break;
    }
    // The cast must match the exported function's real signature, since dlsym checks only the
    // name.
    RunDesktop run = module ? reinterpret_cast<RunDesktop>(dlsym(module, kEntryPoint)) : nullptr;
    if (module && !run) why = std::string(kEntryPoint) + " is missing from the window module";
    if (!run) {
        std::fprintf(stderr,
                     "Korvudb could not load its window module (%s). Use --serve to open it in a browser.\n",
                     why.c_str());
        return 1;
    }
    return run(dispatcher, events, options, setup_hook);
}

}  // namespace korvu
