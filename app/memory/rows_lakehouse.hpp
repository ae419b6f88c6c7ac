#pragma once
// A named lakehouse catalog configuration of a workspace. Its secret is never
// here: `secret_ref` names the credential-store account that holds it.
#include <cstdint>
#include <optional>
#include <string>

#include "app/records/record.hpp"

namespace korvu {

//! A row of `lakehouse_catalog_configs`. Its JSON form: keys in column order,
//! `secret_ref` left out when absent.
struct LakehouseCatalogConfigRow {
    std::string config_id;
    std::string workspace_id;
    std::string name;
    std::string kind;
    std::string config_json;
    std::optional<std::string> secret_ref;
    std::int64_t created_at_ms = 0;
    std::int64_t updated_at_ms = 0;

    bool operator==(const LakehouseCatalogConfigRow&) const = default;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseCatalogConfigRow;
        return records::record<R>("LakehouseCatalogConfigRow", field("config_id", &R::config_id),
                                  field("workspace_id", &R::workspace_id), field("name", &R::name),
                                  field("kind", &R::kind), field("config_json", &R::config_json),
                                  field("secret_ref", &R::secret_ref).defaulted().omit_when_absent(),
                                  field("created_at_ms", &R::created_at_ms),
                                  field("updated_at_ms", &R::updated_at_ms));
    }
};

}  // namespace korvu
