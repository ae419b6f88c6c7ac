/*
 * Answers two separate questions about what a page may ask of the shell: whether its window may
 * run a given command, and whether a URL has a scheme that may be opened. Both are plain
 * comparisons against fixed text and keep no state. The grant of "plugin:opener|open_url" says
 * nothing about the URL passed to it; that is for opener_url_allowed to answer.
 */
#include "app/shell/plugin_acl.hpp"

#include <array>
#include <string>

namespace korvu {

namespace {
// The grant of the main window's capability: the default sets of the core
// groups, four extra window commands, the dialog and the opener defaults.
constexpr std::array<std::string_view, 64> kGranted = {
    "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|bundle_type",
    "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|shell_version",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba", "plugin:image|size",
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    "plugin:resources|close",
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|monitor_from_point", "plugin:window|available_monitors",
    "plugin:window|cursor_position", "plugin:window|theme", "plugin:window|is_always_on_top",
    "plugin:window|internal_toggle_maximize", "plugin:window|minimize", "plugin:window|toggle_maximize",
    "plugin:window|close", "plugin:window|set_fullscreen",
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
};
}  // namespace

// The window label is tested first, so any label but "main" is refused whatever the command. The
// name must then equal a granted entry in full, byte for byte: "plugin:window|close" passes, while
// "window|close" or "plugin:window|Close" does not. A command missing from the list is refused, so
// a new one has to be added there before a page can use it.
bool plugin_command_allowed(std::string_view name, std::string_view window_label) {
    if (window_label != "main") return false;
    for (auto g : kGranted) {
        if (g == name) return true;
    }
    return false;
}

bool opener_url_allowed(std::string_view url) {
    return url.starts_with("mailto:") || url.starts_with("tel:") || url.starts_with("http://") ||
           url.starts_with("https://");
}

}  // namespace korvu
