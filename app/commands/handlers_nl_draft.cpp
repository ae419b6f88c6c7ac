// The record of natural-language drafts: seeding, the person's outcome, and
// the newest drafts of one kind. Each holds the knowledge-base lock until its
// statement has finished.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/llm/drafts.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {


// Keeps a record of drafts made from natural language: a seed stores what was asked and generated,
// a later outcome is filed under the same draft id, and a list reads recent drafts back. The
// arguments are read before the lock is taken, and the two writing commands answer null on
// success.
Result<Json> record_nl_draft_seed(Context& ctx, const Args& args) {
    auto draft_id = KORVU_TRY(args.required<std::string>("draftId"));
    auto kind = KORVU_TRY(args.required<std::string>("kind"));
    auto intent = KORVU_TRY(args.required<std::string>("intent"));
    auto generated = KORVU_TRY(args.required<std::string>("generatedJson"));
    // Warnings and model may be absent and are passed on as absent, not as empty text.
    auto warnings = KORVU_TRY(args.optional<std::string>("warningsJson"));
    auto model = KORVU_TRY(args.optional<std::string>("model"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    KORVU_TRY_VOID(insert_nl_draft_seed(**kb, draft_id, kind, intent, generated, warnings, model));
    return Json(nullptr);
}

Result<Json> record_nl_draft_outcome(Context& ctx, const Args& args) {
    auto draft_id = KORVU_TRY(args.required<std::string>("draftId"));
    auto outcome = KORVU_TRY(args.required<std::string>("outcome"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    // The draft is found by the id its seed was recorded with, so both calls must use the same
    // one.
    KORVU_TRY_VOID(update_nl_draft_outcome(**kb, draft_id, outcome));
    return Json(nullptr);
}

Result<Json> list_recent_nl_drafts_cmd(Context& ctx, const Args& args) {
    auto kind = KORVU_TRY(args.optional<std::string>("kind"));
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    // Without a limit, five drafts are asked for; without a kind, none is passed as a filter.
    auto rows = KORVU_TRY(list_recent_nl_drafts(**kb, kind, limit.value_or(5)));
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(nl_artifact_draft_json(row));
    return out;
}

}  // namespace

void register_nl_draft_commands(CommandTable& table) {
    table.add_async("record_nl_draft_seed", record_nl_draft_seed);
    table.add_async("record_nl_draft_outcome", record_nl_draft_outcome);
    table.add_async("list_recent_nl_drafts", list_recent_nl_drafts_cmd);
}

}  // namespace korvu
