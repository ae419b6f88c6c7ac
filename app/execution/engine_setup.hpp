#pragma once
// Making an engine the active one: from the values of a connection form, or
// from a saved connection profile.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/credential_store.hpp"
#include "app/records/record.hpp"
#include "app/state/app_state.hpp"
#include "common/json.hpp"

namespace korvu {

//! Each answers the new engine's table names; a failure leaves the active
//! engine, the session and the caches as they were. The local folder's path
//! must be absolute; the scan's warnings go to the log (the answer is a bare
//! list of names, which has no room for them).
Result<std::vector<std::string>> configure_local_engine(AppState& app, const std::string& path);

struct RestJsonForm {
    std::string url;
    std::optional<std::string> json_pointer;
    std::optional<std::string> table_name;
    std::optional<std::string> bearer_token;
    std::optional<std::string> extra_headers_json;
};
Result<std::vector<std::string>> configure_rest_json_engine(AppState& app, const RestJsonForm& form);

struct LakehouseForm {
    std::string bucket_uri;
    std::string aws_access_key;
    std::string aws_secret_key;
    std::string aws_region;
    std::string gcp_key;
};
Result<std::vector<std::string>> configure_lakehouse_engine(AppState& app, const LakehouseForm& form);

//! Answer of `activate_profile`, with camelCase keys.
struct ActivatedProfile {
    std::vector<std::string> tables;
    std::string engine_kind;  //!< the factory's kind label
    std::string profile_key;
    std::string label;
    //! Entries the engine skipped that the user should know about (a local
    //! folder's links out of it and files it could not read); redacted.
    std::vector<std::string> warnings;

    static constexpr auto record_decl() {
        using records::field;
        using R = ActivatedProfile;
        return records::record<R>("ActivatedProfile", field("tables", &R::tables),
                                  field("engineKind", &R::engine_kind), field("profileKey", &R::profile_key),
                                  field("label", &R::label), field("warnings", &R::warnings));
    }
};

//! Builds the saved profile's engine with its secret, makes it active, caches
//! it under the key, names it in the session and marks the profile as used.
Result<ActivatedProfile> activate_profile(AppState& app, CredentialStore& store, const std::string& profile_key);

//! Where a profile's engine sits in `AppState::engine_cache`. Profiles belong
//! to one workspace, so the same key in another workspace is another engine.
std::string engine_cache_key(std::string_view workspace_id, std::string_view profile_key);

//! Forgets the cached engine of a profile (its settings or secret changed, or
//! it was deleted).
void drop_cached_engine(AppState& app, const std::string& workspace_id, const std::string& profile_key);

}  // namespace korvu
