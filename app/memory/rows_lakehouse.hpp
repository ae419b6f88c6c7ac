#pragma once
// A named lakehouse catalog configuration of a workspace. Its secret is never
// here: `secret_ref` names the credential-store account that holds it.
#include <cstdint>
#include <optional>
#include <string>

#include "app/util/json.hpp"

namespace korvu {

//! A row of `lakehouse_catalog_configs`.
struct LakehouseCatalogConfigRow {
    std::string config_id;
    std::string workspace_id;
    std::string name;
    std::string kind;
    std::string config_json;
    std::optional<std::string> secret_ref;
    std::int64_t created_at_ms = 0;
    std::int64_t updated_at_ms = 0;

    //! Keys in column order; `secret_ref` only when present.
    Json to_json() const;
    bool operator==(const LakehouseCatalogConfigRow&) const = default;
};

}  // namespace korvu
