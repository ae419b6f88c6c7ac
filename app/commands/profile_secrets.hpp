#pragma once
// Removing the stored secret of a connection profile when its row goes, shared
// by the profile and workspace commands.
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/util/result.hpp"

namespace korvu {

//! Removes the workspace's own entry of the profile key. The unscoped entry of
//! earlier versions is removed too, unless a profile of another workspace still
//! has that key and may yet read it. Call after the profile row is deleted.
Result<void> forget_profile_secret(CredentialStore& store, const KnowledgeBase& kb, std::string_view workspace_id,
                                   std::string_view profile_key);

}  // namespace korvu
