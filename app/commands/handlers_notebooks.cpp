// Notebook commands: the cells text is the page's and is stored byte for byte.
#include "app/memory/sqlite/row_json.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/analytics/analytics.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

// Saves, fetches and deletes notebooks through handlers written as lambdas in the table itself.
// Each reads its arguments, locks the knowledge base and makes one store call while the lock is
// held.
void register_notebook_commands(CommandTable& table) {
    table.add_async("save_byoc_notebook", [](Context& ctx, const Args& args) -> Result<Json> {
        auto id = KORVU_TRY(args.optional<std::int64_t>("id"));
        auto name = KORVU_TRY(args.required<std::string>("name"));
        auto description = KORVU_TRY(args.optional<std::string>("description"));
        // The cells are taken as text and not parsed here, since parsing and writing them again
        // could change their bytes.
        auto cells = KORVU_TRY(args.required<std::string>("cellsJson"));
        auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
        // The slot is a named local so that the lock lasts until the save has returned.
        auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
        return Json(KORVU_TRY(save_byoc_notebook(**kb_slot, id, name, description, cells, workspace)));
    });

    table.add_async("get_byoc_notebook", [](Context& ctx, const Args& args) -> Result<Json> {
        auto id = KORVU_TRY(args.required<std::int64_t>("id"));
        auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
        auto row = KORVU_TRY(get_byoc_notebook(**kb_slot, id));
        // An id with no row is not an error: the answer is null.
        return row ? rows_json::object(*row, false) : Json(nullptr);
    });

    table.add_async("delete_byoc_notebook", [](Context& ctx, const Args& args) -> Result<Json> {
        auto id = KORVU_TRY(args.required<std::int64_t>("id"));
        auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
        KORVU_TRY_VOID(delete_byoc_notebook(**kb_slot, id));
        return Json(nullptr);
    });
}

}  // namespace korvu
