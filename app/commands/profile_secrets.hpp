#pragma once
// The stored secrets of connection profiles as the commands reach them: the
// workspace they belong to, the masks the page sees, and removing a profile's
// secret when its row goes, shared by the profile and workspace commands.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/command.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/credential_owners.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/credential_store.hpp"
#include "common/result.hpp"

namespace korvu {

//! The knowledge base (a shared handle, its lock already let go) and the
//! workspace a secret command works in.
struct SecretScope {
    std::shared_ptr<KnowledgeBase> kb;
    std::string workspace;
};

//! The named workspace, which must exist ("workspace not found"), else the
//! active one. The credential store is asked only after the knowledge base's
//! lock is released.
Result<SecretScope> secret_scope(Context& ctx, const std::optional<std::string>& given);

//! The stored secret document of a profile, read with the owners of earlier
//! entries known.
Result<std::optional<std::string>> load_profile_secret(CredentialStore& store, const SecretScope& scope,
                                                       std::string_view profile_key);

//! `value` as sent by the page, or, when it is the mask, the stored value of
//! `field` in the profile's secret document. Lets a form that shows masked
//! secrets connect without the page ever holding them. With a `target` origin
//! the stored value is given only when the secret belongs to that origin.
Result<std::string> unmask_secret_field(Context& ctx, const std::optional<std::string>& workspace_id,
                                        const std::string& profile_key, std::string_view field, std::string value,
                                        const std::optional<std::string>& target);

// A connection form shows a stored secret as its mask and sends the mask back
// when the user did not retype it; `profileKey` names the profile whose stored
// value the mask stands for. `target` is the origin the form sends its secrets
// to, for the kinds whose secrets are bound to one: a mask never reaches a
// server, and a stored secret never reaches a host it was not saved for.
struct MaskedFields {
    Context& ctx;
    std::optional<std::string> workspace;
    std::optional<std::string> profile_key;
    std::optional<std::string> target;

    //! `value` itself unless it is the mask; then the stored value of `field`,
    //! or why it cannot be used.
    Result<std::string> take(std::string value, std::string_view field) const;
    Result<std::optional<std::string>> take(std::optional<std::string> value, std::string_view field) const;
};

//! The masked-field reader of a configure command's `workspaceId` and
//! `profileKey` arguments.
Result<MaskedFields> masked_fields(Context& ctx, const Args& args, std::optional<std::string> target = std::nullopt);

//! The origin the profile's stored secret belongs to (see
//! `stored_secret_origin`), its row read from the scope's knowledge base.
Result<std::optional<std::string>> profile_secret_origin(CredentialStore& store, const SecretScope& scope,
                                                         std::string_view profile_key);

//! Removes the workspace's own entry of the profile key, and the entries of
//! earlier namings that are this pair's alone: the unscoped one stays while a
//! profile of another workspace still has that key and may yet read it. Call
//! after the profile row is deleted.
Result<void> forget_profile_secret(CredentialStore& store, const KnowledgeBase& kb, std::string_view workspace_id,
                                   std::string_view profile_key);

}  // namespace korvu
