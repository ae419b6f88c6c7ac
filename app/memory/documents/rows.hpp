#pragma once
// A semantic-layer object of a workspace's manifest.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"
#include "common/result.hpp"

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

// Personal-data tags of columns.

namespace korvu {

//! A row of `pii_column_tags`; read by name, so columns added later are ignored.
struct PiiColumnTag {
    std::string tag_id{};
    std::string profile_key{};
    std::string table_name{};
    std::string column_name{};
    std::string pii_class{};
    std::string signals{};
    double confidence{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(PiiColumnTag, tag_id),
            KORVU_FIELD(PiiColumnTag, profile_key),
            KORVU_FIELD(PiiColumnTag, table_name),
            KORVU_FIELD(PiiColumnTag, column_name),
            KORVU_FIELD(PiiColumnTag, pii_class),
            KORVU_FIELD(PiiColumnTag, signals),
            KORVU_FIELD(PiiColumnTag, confidence),
            KORVU_FIELD(PiiColumnTag, created_at),
            KORVU_FIELD(PiiColumnTag, updated_at)
        };
    }
    static Result<PiiColumnTag> from_row(const sqlite::Row& row) { return sqlite::read_fields<PiiColumnTag>(row); }
};

}  // namespace korvu
