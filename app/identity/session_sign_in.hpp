#pragma once
// The sign-in command's work between the page and the flow: the previous
// session read under the knowledge-base lock, the flow run without any lock,
// the result recorded under the lock again, the previous session's tokens
// dropped.
#include <memory>
#include <optional>
#include <string>

#include "app/identity/sign_in.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/rows.hpp"
#include "app/state/guarded.hpp"

namespace korvu::identity {

using KbSlot = Guarded<std::shared_ptr<KnowledgeBase>>;

//! The session row, or an error whose chain_text is the answer. Tokens stored
//! by the flow are removed again when the session cannot be recorded.
Result<IdentitySessionRow> sign_in_and_record(KbSlot& kb, const OidcClientConfig& config,
                                              const std::optional<std::string>& connection,
                                              const SignInEnvironment& env);

}  // namespace korvu::identity
