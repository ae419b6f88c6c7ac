// Workspaces: named containers of connection profiles, preferences and
// memory, one of which is the active one.
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/commands/profile_secrets.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/records/record.hpp"
#include "app/records/workspaces_row_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/util/random.hpp"
#include "common/text.hpp"
#include "app/util/time.hpp"

namespace korvu {

namespace {

// Command bodies that create, rename, delete, switch and list workspaces. Arguments are read
// before the knowledge base slot is locked, so a bad argument answers without waiting for it.
// Create and rename share write_workspace_row and differ in the row function they pass. Which
// workspace is active is a single schema meta value under kMetaActiveWorkspaceId: switching writes
// it, and deletion moves it when the active workspace goes. Store errors are answered as their
// message text.
constexpr std::size_t kMaxWorkspaceNameChars = 60;

std::string new_workspace_id() { return new_prefixed_id("ws"); }

Json workspace_json(const WorkspaceRow& row) { return records::encode(row); }

using WorkspaceWrite = Result<void> (*)(const KnowledgeBase&, std::string_view, std::string_view,
                                        const std::optional<std::string>&, const std::optional<std::string>&);

// Writes the trimmed name, colour and environment label of one workspace row
// with `write`, then answers the row as stored: the answer shows what the
// database holds, not what was sent. Only a creation holds the name to its
// length limit.
Result<Json> write_workspace_row(Context& ctx, WorkspaceWrite write, const std::string& workspace_id,
                                 std::string_view missing_text, std::string_view name, bool creating,
                                 const std::optional<std::string>& color, const std::optional<std::string>& environment) {
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **kb_slot;
    const std::string trimmed(trim_unicode_ws(name));
    // The check runs on the trimmed name, so a name of spaces alone is refused for a rename as
    // well as for a creation.
    if (trimmed.empty()) return fail("workspace name cannot be empty");
    // Counted in characters with char_count rather than in bytes, and after trimming: 60
    // characters between spaces pass, 61 are refused.
    if (creating && char_count(trimmed) > kMaxWorkspaceNameChars)
        return fail("workspace name is too long (max 60 chars)");
    auto written = write(kb, workspace_id, trimmed, color, environment);
    if (!written) return fail(written.error().message());
    // Read back under the same hold of the slot as the write.
    auto found = get_workspace(kb, workspace_id);
    if (!found) return fail(found.error().message());
    // Reached when the write reported success but no row has this id; the caller's missing_text
    // says what that means for its command.
    if (!*found) return fail(std::string(missing_text));
    return workspace_json(**found);
}

// The id is generated here, so the page learns it from the answered row. Passing true turns the
// length limit on. The body does not make the new workspace active; that takes a separate
// switch_workspace call.
Result<Json> create_workspace(Context& ctx, const Args& args) {
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto color = KORVU_TRY(args.optional<std::string>("colorHex"));
    auto environment = KORVU_TRY(args.optional<std::string>("environmentLabel"));
    return write_workspace_row(ctx, insert_workspace, new_workspace_id(), "workspace vanished after insert", name, true, color, environment);
}

// An absent or null colorHex or environmentLabel reaches update_workspace as no value, while
// workspaceId and name must be present.
Result<Json> rename_workspace(Context& ctx, const Args& args) {
    auto workspace_id = KORVU_TRY(args.required<std::string>("workspaceId"));
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto color = KORVU_TRY(args.optional<std::string>("colorHex"));
    auto environment = KORVU_TRY(args.optional<std::string>("environmentLabel"));
    return write_workspace_row(ctx, update_workspace, workspace_id, "workspace not found", name, false, color, environment);
}

// One hold of the slot spans the checks, the deletion and the move of the active id, so another
// body that takes the slot through lock_kb cannot change the workspace count in between.
Result<Json> delete_workspace(Context& ctx, const Args& args) {
    auto workspace_id = KORVU_TRY(args.required<std::string>("workspaceId"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **kb_slot;

    // Collected before the row is deleted, because the loop over the credential store needs each
    // profile_key afterwards.
    auto profiles = list_connection_profiles(kb, workspace_id);
    if (!profiles) return fail(profiles.error().message());
    auto count = count_workspaces(kb);
    if (!count) return fail(count.error().message());
    // At least one workspace must remain: a count of 1 is refused, a count of 2 goes down to 1.
    // This also leaves the active id somewhere to move to.
    if (*count < 2) return fail("cannot delete the only workspace");
    auto found = get_workspace(kb, workspace_id);
    if (!found) return fail(found.error().message());
    if (!*found) return fail("workspace not found");
    auto deleted = delete_workspace_row(kb, workspace_id);
    if (!deleted) return fail(deleted.error().message());
    auto active = get_schema_meta(kb, kMetaActiveWorkspaceId);
    if (!active) return fail(active.error().message());
    // Only deleting the active workspace moves the stored id, to the first row that
    // list_workspaces gives. With ws-a active and ws-b the other one, deleting ws-a stores ws-b,
    // while deleting ws-b leaves the value alone.
    if (active->value_or("") == workspace_id) {
        auto remaining = list_workspaces(kb);
        if (!remaining) return fail(remaining.error().message());
        if (!remaining->empty()) {
            auto moved = set_schema_meta(kb, kMetaActiveWorkspaceId, remaining->front().workspace_id);
            if (!moved) return fail(moved.error().message());
        }
    }
    // The workspace is gone whatever the credential store says; a secret left
    // behind is only reachable through this workspace's id, which is not reused.
    if (ctx.credentials)
        for (const auto& p : *profiles) (void)forget_profile_secret(*ctx.credentials, kb, workspace_id, p.profile_key);
    // The results of forget_profile_secret were discarded, so a credential store failure still
    // answers success with JSON null.
    return Json(nullptr);
}

Result<Json> switch_workspace(Context& ctx, const Args& args) {
    auto workspace_id = KORVU_TRY(args.required<std::string>("workspaceId"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **kb_slot;
    auto found = get_workspace(kb, workspace_id);
    if (!found) return fail(found.error().message());
    // Checked before the meta value is written, so an unknown id leaves the previously active
    // workspace in place.
    if (!*found) return fail("workspace not found");
    auto set = set_schema_meta(kb, kMetaActiveWorkspaceId, workspace_id);
    if (!set) return fail(set.error().message());
    return Json(nullptr);
}

// The rows are moved out of the inner block so that the slot is released before they are encoded.
Result<Json> list_workspaces_cmd(Context& ctx, const Args&) {
    std::vector<WorkspaceRow> rows;
    {
        auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
        auto listed = list_workspaces(**kb_slot);
        if (!listed) return fail(listed.error().message());
        rows = std::move(*listed);
    }
    // Created as an array explicitly: a default Json is null, and an empty list must answer [].
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(workspace_json(r));
    return out;
}

Result<Json> get_active_workspace_id_cmd(Context& ctx, const Args&) {
    std::string id;
    {
        auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
        auto active = get_active_workspace_id(**kb_slot);
        if (!active) return fail(active.error().message());
        id = std::move(*active);
    }
    return Json(id);
}

}  // namespace

// The strings are the exact names a call must carry, and add_async throws if one is already in the
// table. As asynchronous commands these bodies run as runtime tasks, so waiting for the slot does
// not hold up the thread that dispatched the call.
void register_workspace_commands(CommandTable& table) {
    table.add_async("create_workspace", create_workspace);
    table.add_async("rename_workspace", rename_workspace);
    table.add_async("delete_workspace", delete_workspace);
    table.add_async("switch_workspace", switch_workspace);
    table.add_async("list_workspaces", list_workspaces_cmd);
    table.add_async("get_active_workspace_id", get_active_workspace_id_cmd);
}

}  // namespace korvu
