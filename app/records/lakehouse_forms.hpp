#pragma once
// The configurations of the three lakehouse catalog clients, read from the
// configuration text of a publish request or of a named catalog row. Every
// one of them carries a secret, so no misplaced string of theirs is shown.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/engine_answers.hpp"
#include "app/records/input_forms.hpp"
#include "app/records/record.hpp"

namespace korvu {

//! Access to a Unity Catalog workspace.
struct UnityCatalogConfig {
    std::string workspace_url;
    std::string pat;  //!< personal access token
    std::optional<std::uint64_t> timeout_seconds;  //!< none: the client's 30 seconds

    static constexpr auto record_decl() {
        using records::field;
        using R = UnityCatalogConfig;
        return records::record<R>("UnityCatalogConfig", field("workspace_url", &R::workspace_url),
                                  field("pat", &R::pat), field("timeout_seconds", &R::timeout_seconds).defaulted())
            .hides_secrets();
    }
    friend bool operator==(const UnityCatalogConfig&, const UnityCatalogConfig&) = default;
};

//! Access to a BigLake metastore catalog.
struct BigLakeCatalogConfig {
    std::string project_id;
    std::string location;
    std::string catalog_id;
    std::string access_token;
    std::optional<std::string> base_url_override;
    std::optional<std::uint64_t> timeout_seconds;

    static constexpr auto record_decl() {
        using records::field;
        using R = BigLakeCatalogConfig;
        return records::record<R>("BigLakeCatalogConfig", field("project_id", &R::project_id),
                                  field("location", &R::location), field("catalog_id", &R::catalog_id),
                                  field("access_token", &R::access_token),
                                  field("base_url_override", &R::base_url_override).defaulted(),
                                  field("timeout_seconds", &R::timeout_seconds).defaulted())
            .hides_secrets();
    }
    friend bool operator==(const BigLakeCatalogConfig&, const BigLakeCatalogConfig&) = default;
};

//! Access to the AWS Glue Data Catalog; the Glue browsing commands take the
//! same settings under their own record name.
struct GlueCatalogConfig {
    std::string region;
    std::string access_key_id;
    std::string secret_access_key;
    std::optional<std::string> session_token;
    std::optional<std::string> endpoint;  //!< used instead of the region's endpoint when given and not empty
    std::optional<std::string> catalog_id;

    template <class R>
    static constexpr auto glue_record(std::string_view name) {
        using records::field;
        return records::record<R>(name, field("region", &R::region), field("access_key_id", &R::access_key_id),
                                  field("secret_access_key", &R::secret_access_key),
                                  field("session_token", &R::session_token).defaulted(),
                                  field("endpoint", &R::endpoint).defaulted(),
                                  field("catalog_id", &R::catalog_id).defaulted())
            .hides_secrets();
    }
    static constexpr auto record_decl() { return glue_record<GlueCatalogConfig>("GlueCatalogConfig"); }
    friend bool operator==(const GlueCatalogConfig&, const GlueCatalogConfig&) = default;
};

//! Argument `cfg` of the Glue browsing commands.
struct GlueCatalogConfigInput : GlueCatalogConfig {
    static constexpr auto record_decl() { return glue_record<GlueCatalogConfigInput>("GlueCatalogConfigInput"); }
};

//! A table to register in a lakehouse catalog: its files already lie at
//! `storage_uri`. Also read as an array of five or six values in field order.
struct LakehouseTableSpec {
    LakehouseTableId id;
    LakehouseTableFormat format = LakehouseTableFormat::Parquet;
    std::string storage_uri;
    std::string metadata_pointer;  //!< may be empty here; each client decides
    std::vector<LakehouseColumn> columns;
    std::map<std::string, std::string> parameters;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseTableSpec;
        return records::record<R>("LakehouseTableSpec", field("id", &R::id), field("format", &R::format),
                                  field("storage_uri", &R::storage_uri),
                                  field("metadata_pointer", &R::metadata_pointer), field("columns", &R::columns),
                                  field("parameters", &R::parameters).defaulted());
    }
};

//! Argument `request` of `publish_to_lakehouse`.
struct PublishToLakehouseRequest {
    std::string catalog_kind;
    std::string catalog_config_json;  //!< carries the catalog's secret
    LakehouseTableSpec spec;

    static constexpr auto record_decl() {
        using records::field;
        using R = PublishToLakehouseRequest;
        return records::record<R>("PublishToLakehouseRequest", field("catalog_kind", &R::catalog_kind),
                                  field("catalog_config_json", &R::catalog_config_json), field("spec", &R::spec))
            .hides_secrets();
    }
};

//! Argument `request` of `publish_to_lakehouse_via_named_config`.
struct PublishViaNamedConfigRequest {
    LakehouseTableSpec spec;
    std::string workspace_id;
    std::string catalog_config_name;

    static constexpr auto record_decl() {
        using records::field;
        using R = PublishViaNamedConfigRequest;
        return records::record<R>("PublishViaNamedConfigRequest", field("spec", &R::spec),
                                  field("workspace_id", &R::workspace_id),
                                  field("catalog_config_name", &R::catalog_config_name));
    }
};

}  // namespace korvu
