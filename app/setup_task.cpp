// The set-up task: runs once, on the runtime, after the set-up hook. Opens the
// knowledge base, clears expired dry-run artifacts, fails the agent steps,
// local pipeline runs and query jobs a stopped process left running and stores
// the handle; until then every command that needs the knowledge base answers
// that it is not initialized. When opening fails the application runs on
// without it.
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/agentic/run_engine.hpp"
#include "app/identity/session_refresh.hpp"
#include "app/lib.hpp"
#include "app/mcp/http_server.hpp"
#include "app/memory/execution/execution.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/pipelines/run_lifecycle.hpp"
#include "app/platform/logging.hpp"
#include "app/platform/paths.hpp"
#include "app/state/app_state.hpp"
#include "app/util/redaction.hpp"

namespace korvu {

namespace {

void write_line(std::FILE* stream, const std::string& line) {
    std::fputs((line + "\n").c_str(), stream);
    std::fflush(stream);
}

// What a start-up sweep failed of the work a stopped process left running:
// the count when there was any, or why the sweep could not run.
template <class Count>
void report_sweep(const char* target, std::string_view things, std::string_view counted, const Result<Count>& swept) {
    if (!swept)
        KORVU_LOG_WARN(target, "could not fail the {} left running: {}", things, redact_secrets(swept.error().message()));
    else if (*swept > 0)
        KORVU_LOG_WARN(target, "failed {} {} left running by the previous process", *swept, counted);
}

}  // namespace

void init_knowledge_base(std::shared_ptr<AppState> app, std::shared_ptr<CredentialStore> credentials) {
    const std::filesystem::path dir = application_data_dir().value_or(std::filesystem::path("."));
    auto kb = KnowledgeBase::open(dir / "knowledge.db");
    if (!kb) {
        // The error can quote a path or a driver text; it is redacted like every other line we print.
        write_line(stderr, fmt::format("Failed to initialize knowledge base: {}", redact_secrets(kb.error().message())));
        return;
    }
    if (auto cleaned = (*kb)->cleanup_expired_dry_run_artifacts(); cleaned && *cleaned > 0)
        write_line(stdout, fmt::format("Cleaned {} expired dry-run temp artifact(s).", *cleaned));
    // Before the handle is stored no command can be executing a step: every
    // step still "running" was left by the previous process.
    report_sweep("korvu_desktop::agentic", "agent steps", "agent step(s)", interrupt_orphaned_agent_steps(**kb));
    // Likewise a local pipeline run: nothing executes it any more, and its
    // lease would refuse every later run of the same target.
    report_sweep("korvu_desktop::pipelines", "local pipeline runs", "local pipeline run(s)",
                 fail_orphaned_local_pipeline_runs(**kb));
    // And a query job's audit row: the jobs themselves died with the process.
    report_sweep("korvu_desktop::execution", "query jobs", "query job(s)", fail_orphaned_query_job_audit(**kb));

    auto part = app->kb->lock();
    *part = std::move(*kb);
    write_line(stdout, "Knowledge base initialized successfully.");
    // The signed-in session is renewed in the background from here on.
    if (credentials) identity::start_identity_refresh_loop(app->kb, std::move(credentials));
    // The local MCP server shares the two slots with the commands; a failed
    // bind ends only its own task.
    mcp::start_mcp_http_server(app->kb, app->engine);
}

}  // namespace korvu
