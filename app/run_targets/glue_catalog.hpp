#pragma once
// The AWS Glue Data Catalog as both the Glue catalog client and the browsing
// commands reach it: one connection built from the caller's settings (static
// keys only, never the environment), one JSON 1.1 call whose failures keep the
// service's error type, and the paged listings. Keys never enter a text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/lakehouse_forms.hpp"
#include "app/records/value_forms.hpp"
#include "app/run_targets/aws_signing.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct GlueCatalogConnection {
    AwsCredentials credentials;
    std::string region;  //!< as signed
    ServiceEndpoint endpoint;
};

//! A non-empty `endpoint` is taken with the region unchecked; otherwise the
//! region must be one AWS knows ("invalid AWS region: {}") and the host is
//! Glue's in it (or KORVUDB_GLUE_ENDPOINT). An endpoint off https or
//! loopback http fails with the endpoint check's text.
Result<GlueCatalogConnection> glue_catalog_client(const GlueCatalogConfig& config);

struct GlueCallFailure {
    enum class Kind {
        service,      //!< the service answered an error: `type` names it
        credentials,  //!< no usable key pair; nothing was sent
        transport,    //!< nothing or no readable answer came back
    };
    Kind kind = Kind::transport;
    std::string type;     //!< "EntityNotFoundException", without its namespace
    std::string message;  //!< the service's own message text
    std::string text;     //!< the whole failure, as shown to a person
};

//! One action ("GetTable"); a 2xx JSON answer or the failure.
std::expected<Json, GlueCallFailure> glue_catalog_call(const GlueCatalogConnection& connection,
                                                       std::string_view action, const Json& body);

//! "ICEBERG"/"DELTA" from the table parameters, else "PARQUET", "ORC", "AVRO",
//! "JSON" from the SerDe library's name, else none.
std::optional<std::string> infer_glue_table_format(const Json* parameters, const std::optional<std::string>& serde);

//! Glue's `UpdateTime` (fractional seconds) in whole milliseconds toward zero,
//! saturating; NaN gives 0.
std::int64_t glue_time_ms(double seconds);

GlueTableSummary glue_table_summary(const Json& table, const std::string& database);
GlueColumn glue_column(const Json& column);

//! Every database, page after page until a page brings no token; a failing
//! page fails the listing with "glue_auth_or_api: {}".
Result<std::vector<GlueDatabase>> list_glue_databases(const GlueCatalogConfig& config);
Result<std::vector<GlueTableSummary>> list_glue_tables(const GlueCatalogConfig& config, const std::string& database);
Result<GlueTableDetail> describe_glue_table(const GlueCatalogConfig& config, const std::string& database,
                                            const std::string& table);

}  // namespace korvu
