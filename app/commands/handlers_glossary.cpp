// Glossary commands: the organisation's terms and their definitions, one
// definition per term. Terms are compared exactly as stored, so case and
// surrounding white space make separate entries.
#include "app/memory/sqlite/row_json.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/semantic/glossary.hpp"
#include "app/state/app_state.hpp"
#include "app/memory/analytics/rows.hpp"

namespace korvu {

namespace {


Result<Json> add_knowledge(Context& ctx, const Args& args) {
    auto term = KORVU_TRY(args.required<std::string>("term"));
    auto definition = KORVU_TRY(args.required<std::string>("definition"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    KORVU_TRY_VOID(upsert_glossary_term(**kb_slot, term, definition));
    return Json(nullptr);
}

Result<Json> get_knowledge(Context& ctx, const Args&) {
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    auto rows = KORVU_TRY((*kb_slot)->list_knowledge());
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(rows_json::object(row, false));
    return out;
}

Result<Json> delete_knowledge(Context& ctx, const Args& args) {
    auto term = KORVU_TRY(args.required<std::string>("term"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    KORVU_TRY_VOID(delete_glossary_term(**kb_slot, term));
    return Json(nullptr);
}

}  // namespace

void register_glossary_commands(CommandTable& table) {
    table.add_async("add_knowledge", add_knowledge);
    table.add_async("get_knowledge", get_knowledge);
    table.add_async("delete_knowledge", delete_knowledge);
}

}  // namespace korvu
