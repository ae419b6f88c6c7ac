#pragma once
// Reaching a published table's storage after a run: the storage options a run
// target's keys give, the key prefix of a location, and the metadata pointer
// to register (for Iceberg, the newest metadata file under `metadata/`).
#include <optional>
#include <string>
#include <string_view>

#include "app/records/input_forms.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

namespace objstore {
class ObjectStore;
}

//! {"lakehouse":{"s3":{...}}} for the AWS kinds, {"lakehouse":{"gcs":{...}}}
//! for the Google ones; the location is checked before the kind.
Result<Json> storage_credentials_for_run_target(std::string_view kind, const Json& config, std::string_view uri);

//! The path inside the bucket (or below "file://"), without surrounding "/".
std::string parse_storage_uri(std::string_view uri);

//! The given pointer unchanged; else "{location}/_delta_log" (Delta), the
//! location (Parquet), or the newest "*.metadata.json" listed below the
//! prefix's `metadata/` folder (Iceberg), which needs `store`.
Result<std::string> discover_metadata_pointer(const std::optional<std::string>& pointer, LakehouseTableFormat format,
                                              const std::string& location, const std::string& key_prefix,
                                              objstore::ObjectStore* store);

}  // namespace korvu
