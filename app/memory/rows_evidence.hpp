#pragma once
// A semantic-layer object of a workspace's manifest.
#include <cstdint>
#include <string>

namespace korvu {

//! A row of `semantic_layer_manifest`.
struct SemanticManifestRow {
    std::string workspace_id;
    std::string kind;
    std::string name;
    std::string yaml_path;
    std::string source_hash;  //!< raw bytes, any length, as stored
    std::string manifest_json;
    std::int64_t updated_at = 0;

    bool operator==(const SemanticManifestRow&) const = default;
};

}  // namespace korvu
