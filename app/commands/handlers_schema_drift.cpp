// A remediation guide for the schema drifts of one connection profile.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/llm/drift_guide.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"

namespace korvu {

namespace {

Result<Json> suggest_drift_remediation(Context& ctx, const Args& args) {
    auto profile = KORVU_TRY(args.required<std::string>("profileKey"));
    auto drifts = KORVU_TRY(args.required<std::string>("driftsJson"));
    std::shared_ptr<KnowledgeBase> kb = *ctx.app->kb->lock();
    const LlmConfig config = ctx.llm->config->snapshot();
    return Json(KORVU_TRY(llm::suggest_drift_remediation(*ctx.llm, config, profile, drifts, kb.get())));
}

}  // namespace

void register_schema_drift_commands(CommandTable& table) {
    table.add_async("suggest_drift_remediation", suggest_drift_remediation);
}

}  // namespace korvu
