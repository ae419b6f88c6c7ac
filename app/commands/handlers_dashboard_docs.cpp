// Dashboard documents, their widget result cache and the other records the
// page keeps: layout snapshots, lineage events, the notebook list and lake
// publish proposals. A dashboard's configuration text is stored and handed
// back verbatim; the core adds the id, the creation time and the owner.

#include <fmt/format.h>

#include "app/memory/sqlite/row_json.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/lineage/events.hpp"
#include "app/memory/agents/proposals.hpp"
#include "app/memory/analytics/analytics.hpp"
#include "app/memory/workspaces/memory.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/state/app_state.hpp"
#include "common/digest.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {


// Serves the page's stored records from the knowledge base: dashboards, cached widget results,
// layout snapshots, lineage events, notebooks and lake publish proposals. A handler reads its
// arguments, locks the knowledge base, calls the storage function and turns the rows into JSON,
// with the lock held until it returns. Lookups that find nothing answer null, and writes answer
// null as well, except for saving a dashboard, which gives its id, and queuing a proposal, which
// gives its row. The blank test and the identity lookup serve the choice of a new dashboard's
// owner.
bool blank(const std::optional<std::string>& text) { return !text || trim_unicode_ws(*text).empty(); }

// A signed-in user is best known by the address the provider vouched for; a
// local user by the name they chose.
std::string owner_from_identity(const KnowledgeBase& kb) {
    auto identity = get_user_identity(kb);
    // Without an identity the save still goes on, under a fixed owner name.
    if (!identity) return "local-user";
    // Both the mode and a live session are needed. With mode "oidc" but no session, a display name
    // "Ana" wins over the email; once there is a session, the email comes first.
    const bool signed_in = identity->mode == "oidc" && identity->session.has_value();
    const auto& first = signed_in ? identity->email : identity->display_name;
    const auto& second = signed_in ? identity->display_name : identity->email;
    // Blank covers absent, empty and whitespace-only text. The test trims but the returned text
    // does not, so spaces around a name are kept here.
    if (!blank(first)) return *first;
    if (!blank(second)) return *second;
    // The last resort when neither the email nor the display name holds any visible text.
    return identity->user_id;
}

Result<Json> get_dashboards(Context& ctx, const Args&) {
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    auto rows = KORVU_TRY(list_dashboards(**kb_slot));
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(rows_json::object(row, false));
    return out;
}

Result<Json> get_dashboard_by_id(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("id"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    auto row = KORVU_TRY(get_dashboard(**kb_slot, id));
    // An unknown id is answered with null rather than an error, so the page has to handle both.
    return row ? rows_json::object(*row, false) : Json(nullptr);
}

Result<Json> save_dashboard(Context& ctx, const Args& args) {
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto description = KORVU_TRY(args.optional<std::string>("description"));
    auto configuration = KORVU_TRY(args.required<std::string>("configuration"));
    auto owner = KORVU_TRY(args.optional<std::string>("owner"));
    // With an id the open dashboard is saved in place; without one a new one is made.
    auto id = KORVU_TRY(args.optional<std::int64_t>("id"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    const KnowledgeBase& kb = **kb_slot;
    // Stands before the branch so that the limit covers saving in place and creating alike, and an
    // oversized text fails before any write.
    KORVU_TRY_VOID(check_kb_payload_size("dashboards.configuration", configuration.size()));
    if (id) {
        // The update reports whether it found the row. A missing one must fail here: falling
        // through would quietly create a second dashboard under a new id. The owner argument has
        // no part in this path.
        if (!KORVU_TRY(update_dashboard(kb, *id, name, description, configuration)))
            return fail(fmt::format("Dashboard {} not found; it may have been deleted. Use Save as to keep a copy.", *id));
        return Json(*id);
    }
    // A given owner is trimmed, so " Ana " is stored as "Ana"; one made only of spaces counts as
    // not given and the identity decides.
    const std::string resolved = blank(owner) ? owner_from_identity(kb) : std::string(trim_unicode_ws(*owner));
    return Json(KORVU_TRY(insert_dashboard(kb, name, description, configuration, resolved)));
}

Result<Json> delete_dashboard_cmd(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("id"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    KORVU_TRY_VOID(delete_dashboard(**kb_slot, id));
    return Json(nullptr);
}

// The cache's keys are the page's own texts; the core only matches them.
Result<Json> get_widget_result_cache(Context& ctx, const Args& args) {
    auto widget_id = KORVU_TRY(args.required<std::string>("widgetId"));
    auto sql_hash = KORVU_TRY(args.required<std::string>("sqlHash"));
    auto signature = KORVU_TRY(args.required<std::string>("schemaSignature"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    auto row = KORVU_TRY(take_dashboard_widget_result_cache(**kb_slot, widget_id, sql_hash, signature));
    // A miss is an ordinary result, so the page gets null and can run the query itself.
    if (!row) return Json(nullptr);
    Json out = rows_json::object(*row, false);
    // The row's own id is dropped, since the page finds entries by widget, SQL hash and schema
    // signature.
    out.erase("id");
    return out;
}

Result<Json> clear_widget_result_cache(Context& ctx, const Args& args) {
    auto signature = KORVU_TRY(args.optional<std::string>("schemaSignature"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    KORVU_TRY_VOID(clear_dashboard_widget_result_cache(**kb_slot, signature));
    return Json(nullptr);
}

Result<Json> list_layout_snapshots_cmd(Context& ctx, const Args& args) {
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    // Without a limit from the page, 100 snapshots are asked for.
    auto rows = KORVU_TRY(list_layout_snapshots(**kb_slot, limit.value_or(100)));
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(rows_json::object(row, false));
    return out;
}

Result<Json> record_lineage_event_cmd(Context& ctx, const Args& args) {
    auto lineage_id = KORVU_TRY(args.required<std::string>("lineageId"));
    auto parent = KORVU_TRY(args.optional<std::string>("parentLineageId"));
    auto run_id = KORVU_TRY(args.optional<std::string>("runId"));
    auto stage = KORVU_TRY(args.required<std::string>("stage"));
    auto artifact_type = KORVU_TRY(args.required<std::string>("artifactType"));
    auto artifact_id = KORVU_TRY(args.required<std::string>("artifactId"));
    auto payload = KORVU_TRY(args.required<std::string>("payloadJson"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    // Parent and run id may be absent and are passed on as such, while the other fields are
    // required.
    KORVU_TRY_VOID(record_lineage_event(**kb_slot, lineage_id, parent, run_id, stage, artifact_type, artifact_id,
                                        payload));
    return Json(nullptr);
}

Result<Json> list_byoc_notebooks_cmd(Context& ctx, const Args&) {
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    auto rows = KORVU_TRY(list_byoc_notebooks(**kb_slot));
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(rows_json::object(row, false));
    return out;
}

// The request id depends on the table name alone, so asking again for the
// same table finds the proposal already queued, whatever became of it.
Result<Json> enqueue_lake_publish_proposal(Context& ctx, const Args& args) {
    auto table_name = KORVU_TRY(args.required<std::string>("tableName"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    // Trimming comes before both the empty check and the hash, so " sales " and "sales" lead to
    // the same request id, and a name of spaces alone is refused.
    const std::string name(trim_unicode_ws(table_name));
    if (name.empty()) return fail("table_name is required");
    Json proposed = Json::object();
    proposed["tableName"] = name;
    proposed["targetCatalog"] = "iceberg";
    proposed["source"] = "lake_publish_wizard";
    Json after = Json::object();
    after["effect"] = "provision_after_approval";

    UnifiedProposalEnqueue input;
    // Takes the first 12 of the 64 hex digits, which makes an id of 28 characters with the prefix.
    // The hash sees the exact letters, so "Sales" and "sales" are two separate requests. Changing
    // the prefix or the length would stop new requests from matching those already queued.
    input.request_id = "lake-publish-ui:" + sha256_hex(name).substr(0, 12);
    input.kind = "lake_provision";
    input.title = "Lake publish: " + name;
    input.risk_tier = "high";
    input.priority = 88;
    input.owner = "lake.ui";
    input.source_tool = "enqueue_lake_publish_proposal";
    // The JSON fields hold text, so the ones with nothing to say get an empty object or list that
    // still parses.
    input.before_json = "{}";
    input.proposed_json = to_json_text(proposed);
    input.after_preview_json = to_json_text(after);
    input.critic_reasons_json = "[]";
    input.cost_preview_json = "{}";
    auto row = KORVU_TRY(enqueue_unified_proposal(**kb_slot, input));
    // Answers from the returned row, not from the input, because a repeated request may get the
    // earlier proposal back.
    return rows_json::object(row, /*camel_keys=*/true);
}

}  // namespace

// The page calls commands by these strings, several of which differ from the function names; a
// function can be renamed freely, but a changed string breaks its callers. Entries read by
// get_dashboard_widget_result_cache are written by upsert_dashboard_widget_result_cache, which is
// registered in register_dashboard_commands.
void register_dashboard_doc_commands(CommandTable& table) {
    table.add_async("get_dashboards", get_dashboards);
    table.add_async("get_dashboard_by_id", get_dashboard_by_id);
    table.add_async("save_dashboard", save_dashboard);
    table.add_async("delete_dashboard", delete_dashboard_cmd);
    table.add_async("get_dashboard_widget_result_cache", get_widget_result_cache);
    table.add_async("clear_dashboard_widget_result_cache", clear_widget_result_cache);
    table.add_async("list_layout_snapshots", list_layout_snapshots_cmd);
    table.add_async("record_lineage_event", record_lineage_event_cmd);
    table.add_async("list_byoc_notebooks", list_byoc_notebooks_cmd);
    table.add_async("enqueue_lake_publish_proposal", enqueue_lake_publish_proposal);
}

}  // namespace korvu
