#pragma once
// The fixed messages that a failing step puts on its error. Each builder is
// called at the point of failure only, so the text is never built on the happy
// path. Three shapes:
//   - context builders take the step's error and lay the message over it; the
//     step's error stays in the chain as the cause;
//   - message builders take the display text of the underlying error and make
//     one new error of it (no cause is kept);
//   - plain builders make a new error with no cause at all.
// Where a message names an object and an error, the object comes first.
#include <cstdint>
#include <string_view>

#include "common/result.hpp"

namespace korvu::msg {

//! Port variable named by the sign-in loopback message.
inline constexpr std::string_view kLoopbackPortVariable = "KORVUDB_LOOPBACK_PORT";
//! Name of the stored sketch encoding, the head of the sketch (de)serialise messages.
inline constexpr std::string_view kSketchEncoding = "sketch blob";

// -- sign-in, tokens and the MCP server -------------------------------------
Error browser_open(std::string_view url, Error cause);                      // context
Error oidc_discovery(std::string_view issuer, Error cause);                 // context
Error token_response_parse(std::string_view body, Error cause);             // context
Error keychain_write(std::string_view error);                               // message
Error keychain_entry(std::string_view error);                               // message
Error loopback_bind(std::string_view address, std::string_view error, std::uint16_t port);  // message
Error mcp_bind(std::string_view address, Error cause);                      // context
Error sketch_freq_deserialize(std::string_view error);                      // message
Error sketch_deserialize(std::string_view error);                           // message

// -- credential store and stored JSON of the knowledge base -----------------
Error keychain_get(std::string_view secret_ref, std::string_view error);
Error keychain_set(std::string_view secret_ref, std::string_view error);
Error keychain_entry_for(std::string_view secret_ref, std::string_view error);
Error stored_dq_rule_json(std::string_view error);
Error dq_rule_serialize(std::string_view error);
Error dq_rule_json(std::string_view error);
Error scd_template_serialize(std::string_view error);
Error scd_template_json(std::string_view error);

// -- engines over local files, object stores, REST/JSON and BigQuery --------
Error object_head(std::string_view path, Error cause);                      // context
Error object_get(std::string_view path, Error cause);                       // context
Error parquet_read(std::string_view file, Error cause);                     // context
Error read_directory(std::string_view directory, std::string_view error);
Error csv_write(std::string_view error);
Error excel(std::string_view error);
Error csv_flush(std::string_view error);
Error temp_file_create(std::string_view error);
Error bucket_prefix(std::string_view error);
Error list_scope(std::string_view error);
Error cloud_store_binding_unavailable();                                    // plain
Error object_path(std::string_view error);
Error s3_build(std::string_view error);
Error gcs_build(std::string_view error);
Error json_pointer_not_array(std::string_view pointer);                     // plain
Error json_pointer_no_match(std::string_view pointer);                      // plain
Error request_failed(std::string_view error);
Error http_client(std::string_view error);
Error body_read(std::string_view error);
Error invalid_json(std::string_view error);
Error serialize_row(std::string_view error);
Error temp_file(std::string_view error);
Error write_temp(std::string_view error);
Error json_file_registration(std::string_view error);
Error bigquery_client(std::string_view error);
Error bigquery_client_adc(std::string_view error);
Error bigquery_dataset_location(std::string_view error);
Error bigquery_job_insert(std::string_view error);
Error bigquery_get_job(std::string_view error);
Error bigquery_cancel_job(std::string_view error);
Error cancel_response_serialize(std::string_view error);
Error bigquery_execution(std::string_view error);
Error bigquery_schema_fetch(std::string_view error);
Error no_delta_versions(std::string_view table_path);                      // plain
Error invalid_s3_url(std::string_view error);
Error s3_object_store(std::string_view error);
Error invalid_gcs_url(std::string_view error);
Error gcs_object_store(std::string_view error);

// -- pipelines, lakehouse, catalog and commands -----------------------------
Error create_file(std::string_view path, Error cause);                      // context
Error create_tmp(std::string_view path, Error cause);                       // context
Error yaml_encode_entity(std::string_view entity, Error cause);             // context
Error yaml_encode_metric(std::string_view metric, Error cause);             // context
Error rename(std::string_view tmp_path, std::string_view final_path, Error cause);  // context
Error bigquery_dry_run_http(std::string_view error);
Error list_stale(std::string_view error);
Error sketch_freq_serialize(std::string_view error);
Error sketch_serialize(std::string_view error);
Error echarts_option_json(std::string_view error);
Error pipeline_spec_json(std::string_view error);
Error run_target_not_found(std::string_view run_target_id);                 // plain
Error unsupported_run_target_kind(std::string_view kind);                   // plain
Error stored_config_json(std::string_view error);
Error config_json(std::string_view error);
Error proposal_json(std::string_view error);
Error temp_prefix_dir(std::string_view directory, std::string_view error);
Error write_marker(std::string_view marker, std::string_view error);

}  // namespace korvu::msg
