/*
 * Builds a fixed list of connector descriptions and gives each a JSON form. Most entries go
 * through a local helper that presets the SQL language and three analysis flags; MongoDB differs
 * in both and calls new_connector_descriptor directly. No state is kept, so a caller may change
 * the list it receives without affecting the next one.
 */
#include "app/commands/connectors.hpp"

namespace korvu {

// Every field is written, even when false or empty. The keys are camelCase while the members are
// not, so a new member needs its own line here to reach the reader.
Json ConnectorDescriptor::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["label"] = label;
    j["category"] = category;
    j["description"] = description;
    j["tags"] = tags;
    j["queryLanguage"] = query_language;
    j["supportsSchemaIntrospection"] = supports_schema_introspection;
    j["supportsSqlGeneration"] = supports_sql_generation;
    j["supportsWindowFunctions"] = supports_window_functions;
    j["supportsTimeseriesAnalysis"] = supports_timeseries_analysis;
    j["supportsForecasting"] = supports_forecasting;
    j["supportsMlExperimental"] = supports_ml_experimental;
    return j;
}

// The four flags stand side by side and share a type, so swapping two compiles without complaint:
// the order is window functions, time series, forecasting, experimental ML.
ConnectorDescriptor new_connector_descriptor(std::string id, std::string label, std::string category,
                                             std::string description, std::vector<std::string> tags,
                                             std::string query_language, bool window_functions, bool timeseries,
                                             bool forecasting, bool ml_experimental) {
    ConnectorDescriptor d;
    d.id = std::move(id);
    d.label = std::move(label);
    d.category = std::move(category);
    d.description = std::move(description);
    d.tags = std::move(tags);
    d.query_language = std::move(query_language);
    // No parameter controls these two, so they hold for MongoDB as well.
    d.supports_schema_introspection = d.supports_sql_generation = true;
    d.supports_window_functions = window_functions;
    d.supports_timeseries_analysis = timeseries;
    d.supports_forecasting = forecasting;
    d.supports_ml_experimental = ml_experimental;
    return d;
}

std::vector<ConnectorDescriptor> connector_catalog() {
    // Wrapped in std::string where it is used, because a literal and a char pointer cannot be
    // joined with +.
    constexpr const char* kEngine = "DuckDB";
    // The three fixed true values are window functions, time series and forecasting; only the ML
    // flag is left to the entry, off unless given.
    auto sql = [](std::string id, std::string label, std::string category, std::string description,
                  std::vector<std::string> tags, bool ml = false) {
        return new_connector_descriptor(std::move(id), std::move(label), std::move(category), std::move(description),
                                        std::move(tags), "sql", true, true, true, ml);
    };
    // Callers see the entries in the order they are added below.
    std::vector<ConnectorDescriptor> out;
    out.push_back(sql("postgres", "PostgreSQL / Amazon Aurora", "Warehouse",
                      "Standard SQL over Postgres-compatible databases.",
                      {"postgres", "aurora", "rds", "sql", "relational"}));
    out.push_back(sql("redshift", "Amazon Redshift", "Warehouse",
                      "Columnar warehouse on AWS with Postgres wire protocol.", {"redshift", "aws", "sql", "warehouse"}));
    // The one entry that passes true for the experimental ML flag.
    out.push_back(sql("bigquery", "Google BigQuery", "Warehouse", "Serverless analytics warehouse on GCP.",
                      {"bigquery", "gcp", "google", "sql", "bq"}, true));
    out.push_back(sql("trino", "Trino", "Warehouse", "Federated SQL engine (Presto-compatible).",
                      {"trino", "presto", "hive", "sql", "federated"}));
    // Its query language is not "sql" and all four variable flags are off, which the helper above
    // cannot express.
    out.push_back(new_connector_descriptor("mongodb", "MongoDB", "NoSQL",
                                           "Collections as tables with a constrained SELECT-style surface.",
                                           {"mongo", "nosql", "document"}, "mongo_select_subset", false, false, false,
                                           false));
    out.push_back(sql("lakehouse_aws", "AWS S3 Object Storage", "Files",
                      std::string("Parquet, CSV, JSON over S3 via ") + kEngine + ".",
                      {"s3", "aws", "parquet", "csv", "lake", "files"}));
    out.push_back(sql("lakehouse_gcp", "Google Cloud Storage", "Files",
                      std::string("Parquet, CSV, JSON over GCS via ") + kEngine + ".",
                      {"gcs", "gs", "google", "parquet", "lake", "files"}));
    out.push_back(sql("rest_json", "REST API (JSON)", "API",
                      std::string("GET a JSON array (or pointer into JSON), snapshot as a ") + kEngine +
                          " table. Data is fixed until you reconnect.",
                      {"rest", "http", "api", "json", "webhook", "fetch"}));
    out.push_back(sql("local", "Local Files", "Files",
                      "CSV, Parquet, JSON, and Excel under a folder. Configure from the workspace data flow, not this "
                      "cloud dialog.",
                      {"local", "csv", "parquet", "excel", "folder", "files"}));
    return out;
}

}  // namespace korvu
