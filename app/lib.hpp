#pragma once
// Start-up of the application: logging, the managed states, the command table,
// the set-up hook and task, and the shell (a window, or the loopback bridge).
#include <memory>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/shell/window.hpp"

namespace korvu {

class CredentialStore;

struct RunOptions {
    bool serve = false;  //!< the loopback bridge instead of a window
    int port = 0;        //!< bridge port; 0 picks a free one
};

//! Everything a command needs, wired together: states, event hub, credential
//! store, command table and dispatcher.
struct Core {
    std::shared_ptr<AppState> app;
    std::shared_ptr<LlmState> llm;
    std::shared_ptr<EventHub> events;
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<CommandTable> table;
    std::unique_ptr<Dispatcher> dispatcher;
};

//! The LLM state (reads the settings file) and the command table; the AppState
//! is created by setup_app.
std::unique_ptr<Core> build_core(std::shared_ptr<CredentialStore> credentials);

//! The set-up hook: the window's look (when there is one), the AppState, and
//! the set-up task started on the runtime.
void setup_app(Core& core, MainWindow* window);

//! Opens the knowledge base and stores its handle (runs as a task); given the
//! credential store, it then starts the signed-in session's refresh loop.
void init_knowledge_base(std::shared_ptr<AppState> app, std::shared_ptr<CredentialStore> credentials = nullptr);

//! The window and security settings the shell starts with; built once.
struct ApplicationContext {
    std::string product_name = "korvuDesktop";
    std::string version = "1.0.0";
    std::string identifier = "com.korvudb.desktop";
    DesktopOptions window;
};

int run(const RunOptions& options);

}  // namespace korvu
