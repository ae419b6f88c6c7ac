// The prose narrative of the dashboard in view; nothing is kept.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/llm/prose.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"

namespace korvu {

namespace {

// Turns the dashboard's widget text and the user's direction into prose with a single model
// request, made of a fixed system prompt and one user message.
Result<Json> generate_narrative(Context& ctx, const Args& args) {
    auto widgets = KORVU_TRY(args.required<std::string>("widgetsContext"));
    auto direction = KORVU_TRY(args.required<std::string>("narrativePrompt"));
    // The lock ends with this statement, so the slow model call does not hold it. The copied
    // pointer may be null and keeps the object behind kb.get() alive.
    std::shared_ptr<KnowledgeBase> kb = *ctx.app->kb->lock();
    const LlmConfig config = ctx.llm->config->snapshot();
    auto text = KORVU_TRY(llm::narrative_generate(*ctx.llm, config, std::string(llm::kNarrativeSystemPrompt),
                                                  {{"user", llm::narrative_user_message(widgets, direction)}},
                                                  kb.get()));
    return Json(std::move(text));
}

}  // namespace

void register_narrative_commands(CommandTable& table) { table.add_async("generate_narrative", generate_narrative); }

}  // namespace korvu
