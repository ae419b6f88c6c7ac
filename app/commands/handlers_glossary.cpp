// Glossary commands: the organisation's terms and their definitions, one
// definition per term. Terms are compared exactly as stored, so case and
// surrounding white space make separate entries.
#include "app/memory/sqlite/row_json.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/state/app_state.hpp"
#include "app/memory/analytics/rows.hpp"

namespace korvu {

namespace {

constexpr const char* kNotInitialized = "Knowledge base not initialized";

Result<Json> add_knowledge(Context& ctx, const Args& args) {
    auto term = KORVU_TRY(args.required<std::string>("term"));
    auto definition = KORVU_TRY(args.required<std::string>("definition"));
    auto kb_slot = ctx.app->kb->lock();
    if (!*kb_slot) return fail(kNotInitialized);
    KORVU_TRY_VOID(check_kb_payload_size("knowledge.term", term.size()));
    KORVU_TRY_VOID(check_kb_payload_size("knowledge.definition", definition.size()));
    auto conn = KORVU_TRY((*kb_slot)->connection());
    // An upsert rather than INSERT OR REPLACE: replacing would delete the row
    // and give the term a new id and creation time.
    KORVU_TRY(conn->execute("INSERT INTO knowledge (term, definition) VALUES (?1, ?2) "
                            "ON CONFLICT(term) DO UPDATE SET definition = excluded.definition",
                            term, definition));
    return Json(nullptr);
}

Result<Json> get_knowledge(Context& ctx, const Args&) {
    auto kb_slot = ctx.app->kb->lock();
    if (!*kb_slot) return fail(kNotInitialized);
    auto rows = KORVU_TRY((*kb_slot)->list_knowledge());
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(rows_json::object(row, false));
    return out;
}

Result<Json> delete_knowledge(Context& ctx, const Args& args) {
    auto term = KORVU_TRY(args.required<std::string>("term"));
    auto kb_slot = ctx.app->kb->lock();
    if (!*kb_slot) return fail(kNotInitialized);
    auto conn = KORVU_TRY((*kb_slot)->connection());
    KORVU_TRY(conn->execute("DELETE FROM knowledge WHERE term = ?1", term));
    return Json(nullptr);
}

}  // namespace

void register_glossary_commands(CommandTable& table) {
    table.add_async("add_knowledge", add_knowledge);
    table.add_async("get_knowledge", get_knowledge);
    table.add_async("delete_knowledge", delete_knowledge);
}

}  // namespace korvu
