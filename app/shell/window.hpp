#pragma once
// The desktop shell on Linux: one GTK window "main" holding a WebKitGTK view
// that loads the embedded front end from the korvu:// scheme and reaches the
// dispatcher through a script-message bridge.
#include <functional>
#include <string>
#include <vector>

namespace korvu {

class Dispatcher;
class EventHub;

//! The main window as the set-up hook sees it.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual std::string label() const = 0;
    //! Errors are the shell's texts; empty on success.
    virtual std::string set_decorations(bool on) = 0;
    virtual std::string maximize() = 0;
};

struct DesktopOptions {
    int width = 1400;
    int height = 900;
    int min_width = 900;
    int min_height = 600;
    std::string title = "Korvudb";
};

//! Builds the window, calls `setup_hook` once with it, shows the page and runs
//! the GTK main loop until the window closes. Returns the exit status. The
//! window layer is a module loaded here, on first use (libkorvu_window.so
//! beside the executable, or in ../lib/korvudb/ from it); when it cannot be
//! loaded this says why on standard error and returns 1.
int run_desktop(Dispatcher& dispatcher, EventHub& events, const DesktopOptions& options,
                const std::function<void(MainWindow*)>& setup_hook);

//! True when a display is there to open a window on.
bool display_available();

//! Where the window module is looked for, in order.
std::vector<std::string> window_module_candidates();

}  // namespace korvu
