#pragma once
// The object store of a published asset's location, opened with the sink
// profile's storage options and the secret document its `credentials_ref`
// names in the active workspace's credential store.
#include <memory>
#include <string>
#include <string_view>

#include "app/memory/catalog/rows.hpp"
#include "common/json.hpp"
#include "query_engine/object_store/store.hpp"

namespace korvu {

class CredentialStore;
class KnowledgeBase;

namespace lakehouse {

//! Where a sink profile's secret document is read: the store (null when the
//! caller has none) and the workspace whose entry `credentials_ref` names.
struct SinkSecrets {
    CredentialStore* store = nullptr;
    std::string workspace_id;
};

//! `options_json` with the secret document laid over it; errors are coded
//! texts, except a credential-store failure, which passes unchanged.
std::expected<Json, std::string> resolve_sink_credentials_ref(const SinkProfileRow& profile, const SinkSecrets& secrets);
//! The store for the URI's bucket under `lakehouse.s3` / `lakehouse.gcs`.
std::expected<std::shared_ptr<objstore::ObjectStore>, std::string> build_sink_store(std::string_view uri,
                                                                                   const Json& options);
//! Objects merge key by key (a replaced key keeps its place); anything else
//! replaces the target whole.
void merge_json_value(Json& target, const Json& overlay);
std::string store_builder_error_text(const Error& error);

}  // namespace lakehouse
}  // namespace korvu
