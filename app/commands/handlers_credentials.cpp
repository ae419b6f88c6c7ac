// Connection profiles of a workspace and their secret documents. Secrets are
// kept per workspace and profile key in the credential store; the knowledge
// base holds only the public settings and a has-secret flag.
#include <map>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/commands/profile_secrets.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/identity/detected_credentials.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/catalog/connection_deps.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/state/app_state.hpp"
#include "app/execution/engine_factory.hpp"
#include "app/execution/query_forms.hpp"
#include "app/memory/execution/execution.hpp"
#include "common/text.hpp"

namespace korvu {

// Keeps connection secrets in the credential store under a workspace and profile key, and lists,
// touches and deletes the matching profile rows in the knowledge base. Commands reach their
// workspace in two ways: secret_scope hands on a shared pointer after letting go of the lock,
// while lock_workspace keeps the lock for as long as its result lives. Secret reads and removals
// take an owners object built on the knowledge base, so the profile rows have a say in which entry
// is used. A save records the secret first and then the origin it belongs to, and later unmasking
// compares against that origin.
Result<SecretScope> secret_scope(Context& ctx, const std::optional<std::string>& given) {
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    // Copies the shared pointer out of the guarded slot, so the knowledge base stays alive after
    // the guard ends with this function and callers can work without holding the slot's lock.
    auto kb = *kb_slot;
    if (given) {
        auto found = get_workspace(*kb, *given);
        if (!found) return fail(found.error().message());
        // The lookup answers in two layers: a failed result is an error of the lookup itself, and
        // an empty value inside a good result means the id is unknown. Checking here keeps secrets
        // from being filed under a workspace the knowledge base does not have.
        if (!*found) return fail("workspace not found");
        return SecretScope{std::move(kb), *given};
    }
    auto workspace = KORVU_TRY(workspace_or_active(*kb, given));
    return SecretScope{std::move(kb), std::move(workspace)};
}

// Success with an empty optional means that nothing is stored, which callers must tell apart from
// a failure. The scope's shared pointer has to outlive the call, because the owners object is
// built on the knowledge base it holds.
Result<std::optional<std::string>> load_profile_secret(CredentialStore& store, const SecretScope& scope,
                                                       std::string_view profile_key) {
    KnowledgeBaseEntryOwners owners(*scope.kb);
    auto secret = load_connection_secret(store, scope.workspace, profile_key, &owners);
    if (!secret) return fail(secret.error().message());
    return std::move(*secret);
}

// A key may have a secret but no profile row; the row pointer is then null and the store is still
// asked. The pointer refers to the local row, so it is valid during this call only.
Result<std::optional<std::string>> profile_secret_origin(CredentialStore& store, const SecretScope& scope,
                                                         std::string_view profile_key) {
    auto row = KORVU_TRY(find_connection_profile_row(*scope.kb, scope.workspace, profile_key));
    return stored_secret_origin(store, scope.workspace, profile_key, row ? &*row : nullptr);
}

// A value other than the mask comes back unchanged before the store is looked at, so a freshly
// typed secret works even without a credential store. For the mask itself the stored document is
// searched: with {"password":"abc"} stored, the field "password" yields "abc", while a missing or
// non-string field ends in the error that asks for it again.
Result<std::string> unmask_secret_field(Context& ctx, const std::optional<std::string>& workspace_id,
                                        const std::string& profile_key, std::string_view field, std::string value,
                                        const std::optional<std::string>& target) {
    if (value != kSecretMask) return value;
    if (!ctx.credentials) return fail("credential store is not available");
    auto scope = KORVU_TRY(secret_scope(ctx, workspace_id));
    auto stored = KORVU_TRY(load_profile_secret(*ctx.credentials, scope, profile_key));
    // No stored secret gives a null value, and text that does not parse to an object fails the
    // is_object test too, so both end in the same error as a missing field.
    Json doc = stored ? parse_outside_json_or_discarded(*stored) : Json();
    if (doc.is_object())
        if (auto it = doc.find(field); it != doc.end() && it->is_string()) {
            if (target) {
                // The origin is compared before the value is returned, so a mismatch ends the call
                // with an error and the stored secret is not handed out for another target.
                const auto bound = KORVU_TRY(profile_secret_origin(*ctx.credentials, scope, profile_key));
                KORVU_TRY_VOID(check_secret_target(profile_key, bound, target));
            }
            return it->get<std::string>();
        }
    return fail(fmt::format("no stored value for `{}` of connection '{}'; enter it again", field, profile_key));
}

// Removes only the stored secret; the profile row is left to the caller. The store is taken by
// reference, so callers must first make sure that ctx.credentials is set.
Result<void> forget_profile_secret(CredentialStore& store, const KnowledgeBase& kb, std::string_view workspace_id,
                                   std::string_view profile_key) {
    KnowledgeBaseEntryOwners owners(kb);
    auto removed = remove_connection_secret(store, workspace_id, profile_key, &owners);
    if (!removed) return fail(removed.error().message());
    return {};
}

namespace {

//! The knowledge base, held locked for as long as this lives, and the
//! workspace a command works in.
struct LockedWorkspace {
    Guarded<std::shared_ptr<KnowledgeBase>>::Guard kb_slot;
    std::string workspace;

    // The first star opens the guard and the second the shared pointer. The reference may be used
    // only while this object lives, since the lock goes with it.
    const KnowledgeBase& kb() { return **kb_slot; }
};

//! Locks the knowledge base and resolves the workspace: the given one, else
//! the active one.
Result<LockedWorkspace> lock_workspace(Context& ctx, const std::optional<std::string>& given) {
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    auto workspace = KORVU_TRY(workspace_or_active(**kb_slot, given));
    // The guard moves into the result, so the lock is held without a gap from the choice of the
    // workspace to the caller's last use of it.
    return LockedWorkspace{std::move(kb_slot), std::move(workspace)};
}

Json profile_json(const ConnectionProfileRow& row) {
    Json out = records::encode(row);
    // The row keeps the flag as a number; the page gets a boolean, so 0 becomes false and 1
    // becomes true.
    out["has_secret"] = row.has_secret != 0;
    return out;
}

// A write on a profile row answers its outermost message alone.
template <class T>
Result<void> on_profile_row(const Result<T>& done) {
    // The value of a successful write is dropped, which lets writes with different result types
    // share this helper.
    if (!done) return fail(done.error().message());
    return {};
}

}  // namespace

// Handlers read their arguments before they take the lock, so a missing or mistyped argument fails
// before anything is changed.
void register_credential_commands(CommandTable& table) {
    table.add_async("list_connection_profiles", [](Context& ctx, const Args& args) -> Result<Json> {
        auto given = KORVU_TRY(args.optional<std::string>("workspaceId"));
        // Declared outside the block so that the rows survive it: the lock covers only the query,
        // and the JSON is built after its release.
        std::vector<ConnectionProfileRow> rows;
        {
            auto locked = KORVU_TRY(lock_workspace(ctx, given));
            auto listed = list_connection_profiles(locked.kb(), locked.workspace);
            if (!listed) return fail(listed.error().message());
            rows = std::move(*listed);
        }
        Json out = Json::array();
        for (const auto& r : rows) out.push_back(profile_json(r));
        return out;
    });

    table.add_async("touch_connection_profile", [](Context& ctx, const Args& args) -> Result<Json> {
        auto given = KORVU_TRY(args.optional<std::string>("workspaceId"));
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        auto locked = KORVU_TRY(lock_workspace(ctx, given));
        KORVU_TRY_VOID(on_profile_row(touch_connection_profile(locked.kb(), locked.workspace, profile_key)));
        return Json(nullptr);
    });

    table.add_async("forget_connection_profile", [](Context& ctx, const Args& args) -> Result<Json> {
        auto given = KORVU_TRY(args.optional<std::string>("workspaceId"));
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        auto locked = KORVU_TRY(lock_workspace(ctx, given));
        // The row goes first, so a failed delete leaves the secret in place. It also means that
        // this workspace no longer has the key in use when the secret is removed, unlike in
        // delete_connection_credentials.
        KORVU_TRY_VOID(on_profile_row(delete_connection_profile(locked.kb(), locked.workspace, profile_key)));
        // Without a credential store there is no entry to remove.
        if (!ctx.credentials) return Json(nullptr);
        auto removed = forget_profile_secret(*ctx.credentials, locked.kb(), locked.workspace, profile_key);
        if (!removed) return fail(removed.error().message());
        return Json(nullptr);
    });

    table.add_async("connection_dependencies", [](Context& ctx, const Args& args) -> Result<Json> {
        auto given = KORVU_TRY(args.optional<std::string>("workspaceId"));
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        ConnectionDependencies deps;
        {
            // The lock ends with this block; the dependencies are moved out and encoded without
            // it.
            auto locked = KORVU_TRY(lock_workspace(ctx, given));
            auto listed = list_connection_dependent_datasets(locked.kb(), locked.workspace, profile_key);
            if (!listed) return fail(listed.error().message());
            deps = std::move(*listed);
        }
        return records::encode(deps);
    });

    table.add_async("save_connection_credentials", [](Context& ctx, const Args& args) -> Result<Json> {
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        auto payload = KORVU_TRY(args.required<std::string>("secretPayload"));
        auto given = KORVU_TRY(args.optional<std::string>("workspaceId"));
        // The settings the secret is for, when they are not (yet) the profile's.
        auto provider = KORVU_TRY(args.optional<std::string>("provider"));
        auto config = KORVU_TRY(args.optional<std::string>("publicConfigJson"));
        auto scope = KORVU_TRY(secret_scope(ctx, given));
        if (!ctx.credentials) return fail("credential store is not available");
        // Both names become part of the store's entry, so they are checked before anything is read
        // or written under them.
        KORVU_TRY_VOID(check_entry_names(scope.workspace, profile_key));
        // The secret belongs to the host it is saved for: the one the settings
        // sent with it name, else the profile's own.
        auto row = KORVU_TRY(find_connection_profile_row(*scope.kb, scope.workspace, profile_key));
        std::optional<std::string> target;
        // Provider and settings count only as a pair. If just one of them is sent, the row's own
        // pair is used instead, and with neither a full pair nor a row the target stays empty.
        if (provider && config) target = secret_origin(*provider, public_config_object(*config));
        else if (row) target = secret_origin(row->provider, public_config_object(row->public_config_json));
        // The page holds masks, not secrets: a field sent back as the mask keeps
        // what is stored for it, for the host it was stored for only.
        if (payload.find(kSecretMask) != std::string::npos) {
            auto stored = KORVU_TRY(load_profile_secret(*ctx.credentials, scope, profile_key));
            if (stored && target) {
                const auto bound =
                    KORVU_TRY(stored_secret_origin(*ctx.credentials, scope.workspace, profile_key, row ? &*row : nullptr));
                KORVU_TRY_VOID(check_secret_target(profile_key, bound, target));
            }
            // A failed merge returns before the save, so the secret stored earlier is left as it
            // was.
            payload = KORVU_TRY(merge_masked_secret(payload, stored));
        }
        auto saved = save_connection_secret(*ctx.credentials, scope.workspace, profile_key, payload);
        if (!saved) return fail(saved.error().message());
        // Written only after the secret itself was saved, so a failed save does not move the
        // recorded origin to the new target.
        KORVU_TRY_VOID(save_secret_origin(*ctx.credentials, scope.workspace, profile_key, target));
        return Json(nullptr);
    });

    table.add_async("delete_connection_credentials", [](Context& ctx, const Args& args) -> Result<Json> {
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        auto given = KORVU_TRY(args.optional<std::string>("workspaceId"));
        auto scope = KORVU_TRY(secret_scope(ctx, given));
        // Removing the secret is all this command does, so a missing store is an error here,
        // whereas forget_connection_profile accepts it once the row is gone.
        if (!ctx.credentials) return fail("credential store is not available");
        // The profile row stays, so its key is still in use here: the unscoped
        // entry may only go when no other workspace still has the key.
        auto removed = forget_profile_secret(*ctx.credentials, *scope.kb, scope.workspace, profile_key);
        if (!removed) return fail(removed.error().message());
        return Json(nullptr);
    });

    table.add_async("apply_detected_credentials", [](Context& ctx, const Args& args) -> Result<Json> {
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        auto connector = KORVU_TRY(args.required<std::string>("connectorId"));
        const auto detected = identity::detected_connection_secret(connector);
        // Finding nothing is a normal answer, not a failure: the page gets false, and neither the
        // workspace nor the store is touched. True is answered only after a successful save.
        if (detected.empty()) return Json(false);
        Json doc = Json::object();
        for (const auto& [k, v] : detected) doc[k] = v;  // the map is already in key order
        auto given = KORVU_TRY(args.optional<std::string>("workspaceId"));
        auto scope = KORVU_TRY(secret_scope(ctx, given));
        if (!ctx.credentials) return fail("credential store is not available");
        auto saved = save_connection_secret(*ctx.credentials, scope.workspace, profile_key, to_json_text(doc));
        if (!saved) return fail(saved.error().message());
        return Json(true);
    });
}

}  // namespace korvu
