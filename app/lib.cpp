/*
 * Starts the application and hands it to one of two shells. run wires the states, event hub,
 * command table and dispatcher into a Core, checks the embedded front end on a thread of its own,
 * then either serves the bridge until a stop signal comes or, in a build with a window, calls
 * run_desktop. setup_app belongs to both ways: serving calls it directly with a null window, while
 * the desktop shell gets it as a callback. The Core is built first because the bridge, the window
 * and the set-up task all work on its members.
 */
#include "app/lib.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/commands/handlers.hpp"
#include "app/lakehouse/post_run_publish.hpp"
#include "app/dispatch/events.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/platform/credential_store.hpp"
#include "app/platform/logging.hpp"
#include "app/run_targets/remote_backends.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/serve.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "app/util/redaction.hpp"
#include "query_engine/temp_file.hpp"

namespace korvu {

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

ApplicationContext build_application_context() {
    ApplicationContext ctx;
    // The start page must be embedded, or there is nothing to show.
    if (!lookup_asset("/index.html")) throw std::runtime_error("the embedded front end has no start page");
    return ctx;
}

// Builds the context on a thread of its own with an 8 MiB stack.
ApplicationContext build_context_on_big_stack() {
    // The job lives on this function's stack and the thread writes into it through a bare pointer,
    // so the join below must come before the first read of it and before any return.
    struct Job {
        ApplicationContext ctx;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    // An exception that left a thread's start function would end the process through
    // std::terminate, so its text is carried back in the job instead.
    auto body = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        set_current_thread_name("app-context");
        try {
            j->ctx = build_application_context();
        } catch (const std::exception& e) {
            j->error = e.what();
        }
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &job) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    // A missing start page ends the process here with status 101, in serve mode as well as with a
    // window, since run builds the context before it looks at options.serve.
    if (!job.error.empty()) {
        std::fprintf(stderr, "generated application context panicked during creation: %s\n",
                     redact_secrets(job.error).c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    return job.ctx;
}

}  // namespace

// The parameter is moved into the core first, so every later line must use core->credentials. The
// dispatcher comes last because its Context is made from the states as they stand at that point.
std::unique_ptr<Core> build_core(std::shared_ptr<CredentialStore> credentials) {
    auto core = std::make_unique<Core>();
    core->credentials = std::move(credentials);
    core->llm = LlmState::create(core->credentials.get());
    core->events = std::make_shared<EventHub>();
    core->table = std::make_shared<CommandTable>();
    register_all_commands(*core->table);
    install_remote_run_target_backends();
    install_post_run_publisher(core->credentials);
    core->app = AppState::create();
    Context ctx{core->app, core->llm, core->events, core->credentials, "main"};
    core->dispatcher = std::make_unique<Dispatcher>(core->table, ctx, Runtime::global());
    return core;
}

// A null window skips the look of the window and leaves only the task. A failed window call is
// printed and start-up goes on.
void setup_app(Core& core, MainWindow* window) {
    if (window && window->label() == "main") {
        if (auto e = window->set_decorations(false); !e.empty()) {
            std::cerr << "Failed to disable decorations: " << redact_secrets(e) << "\n";
        }
        if (auto e = window->maximize(); !e.empty()) {
            std::cerr << "Failed to maximize main window: " << redact_secrets(e) << "\n";
        }
    }
    // The task gets its own shared pointers, not a reference to the core, so the state and the
    // store live as long as it needs them.
    auto app = core.app;
    auto credentials = core.credentials;
    Runtime::global().spawn([app, credentials] { init_knowledge_base(app, credentials); });
}

int run(const RunOptions& options) {
    init_logging();
    set_current_thread_name("main");
    KORVU_LOG_INFO("korvu_desktop_lib", "korvu_desktop boot");

    // Served, the process ends by Ctrl+C or SIGTERM. Blocked here, before any
    // thread starts, the signals reach only the wait below, which removes the
    // engine's spill folders that a default termination would leave behind.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // A thread inherits the mask of the thread that starts it, so moving this below build_core
    // could leave threads on which a signal still has its default effect.
    if (options.serve) pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto core = build_core(make_secret_service_store());
    ApplicationContext context = build_context_on_big_stack();

    if (options.serve) {
        setup_app(*core, nullptr);
        BridgeServer server(*core->dispatcher, *core->events);
        auto port = server.start(options.port);
        if (!port) {
            std::cerr << redact_error_message(port.error()) << "\n";
            return 1;
        }
        std::cout << "Korvudb is serving " << server.url() << std::endl;
        int signal_number = 0;
        // sigwait returns 0 once it has taken one of the signals; any other value is an error, and
        // the wait starts again.
        while (sigwait(&stop_signals, &signal_number) != 0) {
        }
        KORVU_LOG_INFO("korvu_desktop_lib", "stopping on a signal");
        server.stop();
        qe::remove_private_dirs();
        // _Exit runs no destructors and flushes no streams, so buffered output has to be written
        // out here.
        std::fflush(nullptr);
        // Jobs may still be running; tearing the core down under them gains
        // nothing a stopping process needs.
        std::_Exit(0);
    }
#ifdef KORVU_WITH_DESKTOP
    return run_desktop(*core->dispatcher, *core->events, context.window,
                       [&](MainWindow* window) { setup_app(*core, window); });
#else
    std::cerr << "this build has no desktop window; use --serve\n";
    return 1;
#endif
}

}  // namespace korvu
