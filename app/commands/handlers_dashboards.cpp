// Dashboard commands: layout snapshots read back, the widget result cache and
// the publish-embed proposal.
#include <fmt/format.h>

#include "common/digest.hpp"
#include "app/memory/sqlite/row_json.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/analytics/analytics.hpp"
#include "app/memory/agents/proposals.hpp"
#include "app/state/app_state.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// Reads one layout snapshot, stores widget results in the cache and queues a proposal to publish a
// dashboard as an embed. The handlers hold the knowledge base lock from after their argument reads
// until they return. The proposal handler only queues a request with its preview texts; it
// publishes nothing itself.
Result<Json> get_layout_snapshot(Context& ctx, const Args& args) {
    auto snapshot_id = KORVU_TRY(args.required<std::string>("snapshotId"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    auto row = KORVU_TRY(lookup_layout_snapshot(**kb_slot, snapshot_id));
    // An unknown snapshot id gives null, not an error.
    return row ? rows_json::object(*row, false) : Json(nullptr);
}

Result<Json> upsert_widget_cache(Context& ctx, const Args& args) {
    auto widget_id = KORVU_TRY(args.required<std::string>("widgetId"));
    auto sql_hash = KORVU_TRY(args.required<std::string>("sqlHash"));
    auto signature = KORVU_TRY(args.required<std::string>("schemaSignature"));
    auto result_json = KORVU_TRY(args.required<std::string>("resultJson"));
    auto ttl = KORVU_TRY(args.optional<std::int64_t>("ttlSeconds"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    // Widget, SQL hash and schema signature form the key that get_widget_result_cache later looks
    // up, so both sides must pass the same three texts. Without a lifetime from the page an entry
    // gets 3600 seconds, one hour.
    KORVU_TRY_VOID(upsert_dashboard_widget_result_cache(**kb_slot, widget_id, sql_hash, signature, result_json,
                                                        ttl.value_or(3600)));
    return Json(nullptr);
}

Result<Json> enqueue_publish_embed_proposal(Context& ctx, const Args& args) {
    auto title = KORVU_TRY(args.required<std::string>("title"));
    auto embed_path = KORVU_TRY(args.required<std::string>("embedPath"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    // Title and path are trimmed before the checks and the hash, so stray spaces neither pass as
    // content nor make a new request.
    const std::string t(trim_unicode_ws(title));
    if (t.empty()) return fail("title is required");
    const std::string p(trim_unicode_ws(embed_path));
    if (p.empty()) return fail("embed_path is required");

    // Both parts count: title "Sales" with path "/a" hashes "Sales|/a", and changing either gives
    // another request id, while the same pair gives the same one.
    const std::string digest = sha256_hex(t + "|" + p);
    Json before = Json::object();
    before["hint"] = "before_publish";
    Json proposed = Json::object();
    proposed["title"] = t;
    proposed["embedPath"] = p;
    proposed["channels"] = Json::array({"embed"});
    proposed["source"] = "publish_rail_ui";
    Json after = Json::object();
    after["effect"] = "signed_embed_after_approval";

    UnifiedProposalEnqueue input;
    input.request_id = "publish-embed-ui:" + digest.substr(0, 12);
    input.kind = "publish_embed";
    input.title = "Publish / embed: " + t;
    input.risk_tier = "high";
    input.priority = 76;
    input.owner = "publish.ui";
    input.source_tool = "enqueue_publish_embed_proposal";
    input.before_json = to_json_text(before);
    input.proposed_json = to_json_text(proposed);
    input.after_preview_json = to_json_text(after);
    input.critic_reasons_json = "[]";
    input.cost_preview_json = "{}";
    // On failure only the error's message is passed on, unlike the KORVU_TRY calls above.
    auto row = enqueue_unified_proposal(**kb_slot, input);
    if (!row) return fail(row.error().message());
    return rows_json::object(*row, /*camel_keys=*/true);
}

}  // namespace

// These names are what the page calls, so they must stay stable even if the functions are renamed.
void register_dashboard_commands(CommandTable& table) {
    table.add_async("get_layout_snapshot", get_layout_snapshot);
    table.add_async("upsert_dashboard_widget_result_cache", upsert_widget_cache);
    table.add_async("enqueue_publish_embed_proposal", enqueue_publish_embed_proposal);
}

}  // namespace korvu
