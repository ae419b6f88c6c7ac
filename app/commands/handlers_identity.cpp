// The user: local (an identifier made once, a typed name and e-mail) or the
// one of the current sign-in session; and signing out of that session.
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/identity/browser_opener.hpp"
#include "app/identity/providers.hpp"
#include "app/identity/session_sign_in.hpp"
#include "app/identity/token_store.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/credential_store.hpp"
#include "app/records/answer_forms.hpp"
#include "app/records/record.hpp"
#include "app/records/row_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/util/identity_config.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

constexpr std::size_t kMaxDisplayNameChars = 120;
constexpr std::size_t kMaxEmailChars = 200;

Result<Json> get_user_identity_cmd(Context& ctx, const Args&) {
    std::optional<UserIdentity> identity;
    {
        auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
        auto got = get_user_identity(**kb_slot);
        if (!got) return fail(got.error().message());
        identity = std::move(*got);
    }
    return records::encode(*identity);
}

Result<Json> update_user_identity(Context& ctx, const Args& args) {
    auto display_name = KORVU_TRY(args.optional<std::string>("displayName"));
    auto email = KORVU_TRY(args.optional<std::string>("email"));
    std::optional<UserIdentity> identity;
    {
        auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
        const KnowledgeBase& kb = **kb_slot;
        // The name is stored before the e-mail is looked at: a bad e-mail
        // leaves a good name in place.
        if (display_name) {
            // A std::string: an empty view may carry no pointer and bind as NULL.
            const std::string trimmed(trim_unicode_ws(*display_name));
            if (char_count(trimmed) > kMaxDisplayNameChars) return fail("display name is too long (max 120 chars)");
            auto set = set_schema_meta(kb, kMetaIdentityDisplayName, trimmed);
            if (!set) return fail(set.error().message());
        }
        if (email) {
            const std::string trimmed(trim_unicode_ws(*email));
            if (char_count(trimmed) > kMaxEmailChars) return fail("email is too long (max 200 chars)");
            auto set = set_schema_meta(kb, kMetaIdentityEmail, trimmed);
            if (!set) return fail(set.error().message());
        }
        auto got = get_user_identity(kb);
        if (!got) return fail(got.error().message());
        identity = std::move(*got);
    }
    return records::encode(*identity);
}

Result<Json> identity_list_providers(Context&, const Args&) {
    const bool configured = identity_provider_config_from_env().has_value();
    static constexpr std::pair<const char*, const char*> kProviders[] = {
        {"google", "Google"}, {"microsoft", "Microsoft"}, {"github", "GitHub"}};
    std::vector<IdentityProviderEntry> out;
    for (const auto& [id, name] : kProviders) out.push_back(IdentityProviderEntry{id, name, configured});
    return records::encode(out);
}

// Signs in with a provider of the tenant in the system browser. The knowledge
// base is locked only around its reads and writes, never while the user is in
// the browser.
Result<Json> identity_sign_in_with(Context& ctx, const Args& args) {
    auto provider = KORVU_TRY(args.required<std::string>("provider"));
    const auto kind = identity::parse_identity_provider(provider);
    if (!kind) return fail(fmt::format("unknown provider '{}'", provider));
    const auto tenant = identity_provider_config_from_env();
    if (!tenant) return fail(std::string(identity::kAuth0NotConfigured));
    identity::SignInEnvironment env;
    env.store = ctx.credentials.get();
    env.open_browser = identity::open_system_browser;
    auto row = identity::sign_in_and_record(*ctx.app->kb, identity::build_oidc_client_config(*tenant),
                                            std::string(identity::connection_name(*kind)), env);
    if (!row) return fail(row.error().message());
    return records::encode(*row);
}

Result<Json> identity_sign_out(Context& ctx, const Args&) {
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **kb_slot;
    auto session_id = get_current_oidc_session_id(kb);
    if (!session_id) return fail(session_id.error().message());
    if (*session_id) {
        // Tokens are not revoked at the provider; a store that cannot remove
        // them must not keep the user signed in here.
        if (ctx.credentials) (void)identity::clear_stored_tokens(*ctx.credentials, **session_id);
        auto deleted = delete_identity_session(kb, **session_id);
        if (!deleted) return fail(deleted.error().message());
        auto cleared = clear_current_oidc_session(kb);
        if (!cleared) return fail(cleared.error().message());
    }
    auto mode = set_schema_meta(kb, kMetaIdentityMode, "local");
    if (!mode) return fail(mode.error().message());
    return Json(nullptr);
}

}  // namespace

void register_identity_commands(CommandTable& table) {
    table.add_async("get_user_identity", get_user_identity_cmd);
    table.add_async("update_user_identity", update_user_identity);
    table.add_async("identity_list_providers", identity_list_providers);
    table.add_async("identity_sign_out", identity_sign_out);
    table.add_async("identity_sign_in_with", identity_sign_in_with);
}

}  // namespace korvu
