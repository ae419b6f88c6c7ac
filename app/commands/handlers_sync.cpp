// The workspace sync with its one remote origin: configuring it, the status,
// push and pull of the snapshot, the conflicts a pull finds and their
// resolution, and the audit log of all of it.
//
// Every command holds the knowledge-base slot from its first statement to its
// last; input is checked before the slot is taken, so a refusal writes nothing.
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/commands/jobs_frame.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/pipelines/sync.hpp"
#include "app/pipelines/dq_rules.hpp"
#include "app/records/operator_forms.hpp"
#include "app/records/record.hpp"
#include "app/records/pipelines_row_forms.hpp"
#include "common/text.hpp"
#include "app/records/row_forms.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

//! The actor as sent when it holds more than white space, else "local_user".
Result<std::string> actor_arg(const Args& args) {
    auto input = KORVU_TRY(args.optional<SyncActorInput>("input"));
    // Trimming only decides whether the actor is blank. The text is returned as it was sent, so "
    // ana " keeps its spaces, while "   " falls through to the default.
    if (input && input->actor && !trim_unicode_ws(*input->actor).empty()) return *input->actor;
    return std::string("local_user");
}

// Trims the four fields, takes the slot, then checks them one by one. All checks stand before the
// upsert, so a refused origin leaves the stored one untouched.
Result<Json> upsert_origin_cmd(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<SyncRemoteOriginInput>("input"));
    const std::string kind(trim_unicode_ws(in.origin_kind));
    const std::string url(trim_unicode_ws(in.remote_url));
    // The defaults stand in for an absent field only. A branch sent as "  " is trimmed to an empty
    // text and refused below, not turned into "main"; the strategy works the same way.
    const std::string branch(trim_unicode_ws(in.branch.value_or("main")));
    const std::string strategy(trim_unicode_ws(in.strategy.value_or("git-native")));
    // The slot comes before the field checks, so when it can't be had, that error is reported even
    // if a field is empty too.
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // The first failing check decides the message: with both kind and url empty, only origin_kind
    // is named.
    if (kind.empty()) return fail("origin_kind cannot be empty");
    if (url.empty()) return fail("remote_url cannot be empty");
    // The check sees the trimmed url, the same text that is stored. Its refusal is passed to the
    // page word for word.
    if (auto refused = sync_remote_url_refusal(url)) return fail(std::move(*refused));
    if (branch.empty()) return fail("branch cannot be empty");
    if (strategy.empty()) return fail("strategy cannot be empty");
    return records::encode(KORVU_TRY(upsert_sync_remote_origin(kb, kind, url, branch, strategy)));
}

Result<Json> get_origin_cmd(Context& ctx, const Args&) {
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    auto origin = KORVU_TRY(get_sync_remote_origin(kb));
    // Having no origin configured is a normal answer, given as null, so the page can tell it from
    // a failed read.
    return origin ? records::encode(*origin) : Json(nullptr);
}

Result<Json> status_cmd(Context& ctx, const Args&) {
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(get_sync_status_summary(kb)));
}

Result<Json> push_cmd(Context& ctx, const Args& args) {
    // The actor is read before the slot is asked for, so malformed input fails without waiting for
    // another command to let go of it.
    auto actor = KORVU_TRY(actor_arg(args));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(push_sync_snapshot(kb, actor)));
}

Result<Json> pull_cmd(Context& ctx, const Args& args) {
    auto actor = KORVU_TRY(actor_arg(args));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // The data-quality rule check is handed over as a function, so the code that applies the
    // snapshot receives it from this command.
    return records::encode(KORVU_TRY(apply_sync_snapshot(kb, actor, validate_dq_rule_payload)));
}

Result<Json> list_conflicts_cmd(Context& ctx, const Args& args) {
    auto limit = KORVU_TRY(jobs::limit_arg(args, 200));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(list_sync_conflicts(kb, limit)));
}

Result<Json> list_audit_cmd(Context& ctx, const Args& args) {
    auto limit = KORVU_TRY(jobs::limit_arg(args, 200));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    // kb refers to what the slot guards, so the slot has to stay alive until the rows are read and
    // encoded.
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(list_sync_audit_log(kb, limit)));
}

Result<Json> resolve_cmd(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<SyncConflictResolutionInput>("input"));
    // Case and outer white space are forgiven: " Keep_Mine " becomes "keep_mine". Inner
    // differences are not, so "keep mine" is refused below.
    const std::string resolution = unicode_lower(trim_unicode_ws(in.resolution));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    if (resolution != "keep_mine" && resolution != "use_remote" && resolution != "merge")
        return fail("resolution must be one of: keep_mine, use_remote, merge");
    // The normalised word is passed on, not the text as sent, so the store gets one of exactly
    // three spellings. A new resolution has to be added to the test above before it can reach this
    // call.
    auto row = KORVU_TRY(resolve_sync_conflict(kb, in.conflict_id, resolution));
    // When no row comes back the answer is null and the command still succeeds; the page has to
    // handle that case itself.
    return row ? records::encode(*row) : Json(nullptr);
}

}  // namespace

// The page calls these commands by the quoted names, which differ from the function names:
// "pull_sync_snapshot" runs pull_cmd, which in turn calls apply_sync_snapshot. Renaming a function
// is free; changing a quoted name breaks its callers.
void register_sync_commands(CommandTable& table) {
    table.add_async("upsert_sync_remote_origin", upsert_origin_cmd);
    table.add_async("get_sync_remote_origin", get_origin_cmd);
    table.add_async("get_sync_status_summary", status_cmd);
    table.add_async("push_sync_snapshot", push_cmd);
    table.add_async("pull_sync_snapshot", pull_cmd);
    table.add_async("list_sync_conflicts", list_conflicts_cmd);
    table.add_async("list_sync_audit_log", list_audit_cmd);
    table.add_async("resolve_sync_conflict", resolve_cmd);
}

}  // namespace korvu
