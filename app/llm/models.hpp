#pragma once
// The model names offered for a provider: its own listing where it can be
// asked, built-in lists wherever it cannot or gives nothing usable. Never
// fails.
#include <string>
#include <vector>

#include "app/records/llm_forms.hpp"
#include "common/result.hpp"

namespace korvu {
struct LlmState;
class CredentialStore;
}  // namespace korvu

namespace korvu::llm {

//! `config` is the one being edited; a key of exactly "********" stands for
//! the stored key of `config.provider` (the key in memory when that provider
//! is the configured one, else its credential-store entry; empty when none).
std::vector<std::string> list_provider_models(LlmConfig config, LlmState& state, CredentialStore* store);

//! Resolves the "********" key against what is stored for the config's own
//! provider, never another provider's key.
Result<std::string> resolve_masked_key(const LlmConfig& config, LlmState& state, CredentialStore* store);

//! One GET of a provider's model listing (the connection probe uses it too).
struct ListingReply {
    bool reached = false;  //!< a status came back
    long status = 0;
    std::string body;
    std::string failure;   //!< the client's text when not reached (not masked)
};
ListingReply get_model_listing(const LlmConfig& config, LlmState& state);

}  // namespace korvu::llm
