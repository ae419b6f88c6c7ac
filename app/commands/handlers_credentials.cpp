// Connection profiles of a workspace and their secret documents. Secrets are
// kept per workspace and profile key in the credential store; the knowledge
// base holds only the public settings and a has-secret flag.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/commands/profile_secrets.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/store_connection_deps.hpp"
#include "app/memory/store_workspaces.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/state/app_state.hpp"
#include "app/execution/query_forms.hpp"
#include "app/util/text.hpp"

namespace korvu {

Result<SecretScope> secret_scope(Context& ctx, const std::optional<std::string>& given) {
    auto kb_slot = ctx.app->kb->lock();
    if (!*kb_slot) return fail("Knowledge base not initialized");
    auto kb = *kb_slot;
    if (given) {
        auto found = get_workspace(*kb, *given);
        if (!found) return fail(found.error().message());
        if (!*found) return fail("workspace not found");
        return SecretScope{std::move(kb), *given};
    }
    auto workspace = KORVU_TRY(workspace_or_active(*kb, given));
    return SecretScope{std::move(kb), std::move(workspace)};
}

Result<std::optional<std::string>> load_profile_secret(CredentialStore& store, const SecretScope& scope,
                                                       std::string_view profile_key) {
    KnowledgeBaseEntryOwners owners(*scope.kb);
    auto secret = load_connection_secret(store, scope.workspace, profile_key, &owners);
    if (!secret) return fail(secret.error().message());
    return std::move(*secret);
}

Result<std::string> unmask_secret_field(Context& ctx, const std::optional<std::string>& workspace_id,
                                        const std::string& profile_key, std::string_view field, std::string value) {
    if (value != kSecretMask) return value;
    if (!ctx.credentials) return fail("credential store is not available");
    auto scope = KORVU_TRY(secret_scope(ctx, workspace_id));
    auto stored = KORVU_TRY(load_profile_secret(*ctx.credentials, scope, profile_key));
    Json doc = stored ? Json::parse(*stored, nullptr, false) : Json();
    if (doc.is_object())
        if (auto it = doc.find(field); it != doc.end() && it->is_string()) return it->get<std::string>();
    return fail(fmt::format("no stored value for `{}` of connection '{}'; enter it again", field, profile_key));
}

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

    const KnowledgeBase& kb() { return **kb_slot; }
};

//! Locks the knowledge base and resolves the workspace: the given one, else
//! the active one.
Result<LockedWorkspace> lock_workspace(Context& ctx, const std::optional<std::string>& given) {
    auto kb_slot = ctx.app->kb->lock();
    if (!*kb_slot) return fail("Knowledge base not initialized");
    auto workspace = KORVU_TRY(workspace_or_active(**kb_slot, given));
    return LockedWorkspace{std::move(kb_slot), std::move(workspace)};
}

Json profile_json(const ConnectionProfileRow& row) {
    Json out = records::encode(row);
    out["has_secret"] = row.has_secret != 0;
    return out;
}

// --- Detection of local cloud credentials ------------------------------------

std::string env_trimmed(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(trim_unicode_ws(v)) : std::string();
}

std::optional<std::string> read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string home_dir() { return env_trimmed("HOME"); }

// The [profile] section of the AWS shared credentials file.
std::map<std::string, std::string> aws_file_keys() {
    std::map<std::string, std::string> out;
    std::string path = env_trimmed("AWS_SHARED_CREDENTIALS_FILE");
    if (path.empty()) {
        const auto home = home_dir();
        if (home.empty()) return out;
        path = home + "/.aws/credentials";
    }
    auto text = read_text_file(path);
    if (!text) return out;
    std::string profile = env_trimmed("AWS_PROFILE");
    if (profile.empty()) profile = "default";
    std::istringstream lines(*text);
    std::string line;
    bool in_section = false;
    while (std::getline(lines, line)) {
        const std::string t(trim_unicode_ws(line));
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t.front() == '[' && t.back() == ']') {
            in_section = std::string(trim_unicode_ws(std::string_view(t).substr(1, t.size() - 2))) == profile;
            continue;
        }
        if (!in_section) continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = ascii_lower(trim_unicode_ws(std::string_view(t).substr(0, eq)));
        const std::string value(trim_unicode_ws(std::string_view(t).substr(eq + 1)));
        if (key == "aws_access_key_id") out["access_key_id"] = value;
        else if (key == "aws_secret_access_key") out["secret_access_key"] = value;
        else if (key == "aws_session_token") out["session_token"] = value;
    }
    if (!out.contains("access_key_id") || !out.contains("secret_access_key") || out["access_key_id"].empty() ||
        out["secret_access_key"].empty())
        out.clear();
    return out;
}

std::map<std::string, std::string> detect_connector_credentials(std::string_view connector_id) {
    const std::string kind = ascii_lower(connector_id);
    std::map<std::string, std::string> out;
    if (kind == "aws" || kind == "s3" || kind == "redshift") {
        const auto key_id = env_trimmed("AWS_ACCESS_KEY_ID");
        const auto secret = env_trimmed("AWS_SECRET_ACCESS_KEY");
        if (!key_id.empty() && !secret.empty()) {
            out["access_key_id"] = key_id;
            out["secret_access_key"] = secret;
            const auto token = env_trimmed("AWS_SESSION_TOKEN");
            if (!token.empty()) out["session_token"] = token;
            return out;
        }
        return aws_file_keys();
    }
    if (kind == "gcp" || kind == "bigquery") {
        std::string path = env_trimmed("GOOGLE_APPLICATION_CREDENTIALS");
        if (path.empty()) {
            const auto home = home_dir();
            if (!home.empty()) path = home + "/.config/gcloud/application_default_credentials.json";
        }
        if (!path.empty())
            if (auto text = read_text_file(path); text && !trim_unicode_ws(*text).empty())
                out["credentials_json"] = *text;
    }
    return out;
}

// One statement on the profile row of a workspace (?1) and key (?2).
Result<void> on_profile_row(const KnowledgeBase& kb, std::string_view sql, const std::string& workspace,
                            const std::string& profile_key) {
    auto conn = kb.connection();
    if (!conn) return fail(conn.error().message());
    auto done = (*conn)->execute(sql, workspace, profile_key);
    if (!done) return fail(done.error().message());
    return {};
}

}  // namespace

void register_credential_commands(CommandTable& table) {
    table.add_async("list_connection_profiles", [](Context& ctx, const Args& args) -> Result<Json> {
        auto given = KORVU_TRY(args.optional<std::string>("workspaceId"));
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
        KORVU_TRY_VOID(on_profile_row(locked.kb(),
                                      "UPDATE connection_profiles SET last_used_at = CURRENT_TIMESTAMP, "
                                      "updated_at = CURRENT_TIMESTAMP WHERE workspace_id = ?1 AND profile_key = ?2",
                                      locked.workspace, profile_key));
        return Json(nullptr);
    });

    table.add_async("forget_connection_profile", [](Context& ctx, const Args& args) -> Result<Json> {
        auto given = KORVU_TRY(args.optional<std::string>("workspaceId"));
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        auto locked = KORVU_TRY(lock_workspace(ctx, given));
        KORVU_TRY_VOID(on_profile_row(locked.kb(),
                                      "DELETE FROM connection_profiles WHERE workspace_id = ?1 AND profile_key = ?2",
                                      locked.workspace, profile_key));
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
        auto scope = KORVU_TRY(secret_scope(ctx, given));
        if (!ctx.credentials) return fail("credential store is not available");
        KORVU_TRY_VOID(check_entry_names(scope.workspace, profile_key));
        // The page holds masks, not secrets: a field sent back as the mask keeps
        // what is stored for it.
        if (payload.find(kSecretMask) != std::string::npos) {
            auto stored = KORVU_TRY(load_profile_secret(*ctx.credentials, scope, profile_key));
            payload = KORVU_TRY(merge_masked_secret(payload, stored));
        }
        auto saved = save_connection_secret(*ctx.credentials, scope.workspace, profile_key, payload);
        if (!saved) return fail(saved.error().message());
        return Json(nullptr);
    });

    table.add_async("delete_connection_credentials", [](Context& ctx, const Args& args) -> Result<Json> {
        auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
        auto given = KORVU_TRY(args.optional<std::string>("workspaceId"));
        auto scope = KORVU_TRY(secret_scope(ctx, given));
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
        const auto detected = detect_connector_credentials(connector);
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
