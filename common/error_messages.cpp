/*
 * Builds the errors of failing steps from fixed texts, with the wording kept here and the values
 * passed in. Builders that take an Error hand it to `over`, which adds the message as context;
 * builders that take only text or numbers go through `made`, which starts a new error. The one
 * message with nothing to fill in constructs its Error directly. There is no shared state, so the
 * calls need no order.
 */
#include "common/error_messages.hpp"

#include <utility>

#include <fmt/format.h>

namespace korvu::msg {
namespace {

// Formats the text and makes an error of it alone; an underlying error gets in only as text that
// the caller has already rendered. The placeholders are filled by position, so the arguments must
// follow the order of the pattern.
template <class... A>
Error made(fmt::format_string<A...> pattern, A&&... args) {
    return Error(fmt::format(pattern, std::forward<A>(args)...));
}

// `cause` is taken by value and moved into context(), so a caller that moves its error in gives it
// up and must use the returned one.
template <class... A>
Error over(Error cause, fmt::format_string<A...> pattern, A&&... args) {
    return std::move(cause).context(fmt::format(pattern, std::forward<A>(args)...));
}

}  // namespace

Error browser_open(std::string_view url, Error cause) {
    return over(std::move(cause), "failed to spawn browser opener for {}", url);
}
Error oidc_discovery(std::string_view issuer, Error cause) {
    return over(std::move(cause), "OIDC discovery failed for {}", issuer);
}
Error token_response_parse(std::string_view body, Error cause) {
    return over(std::move(cause), "could not parse token response: {}", body);
}
Error keychain_write(std::string_view error) { return made("failed to write to OS keychain: {}", error); }
Error keychain_entry(std::string_view error) { return made("failed to construct keychain entry: {}", error); }
// The port comes apart from `address` and is repeated in the hint: with port 8080 the text says
// "If port 8080 is in use". `<other-port>` has no braces, so it is printed as it stands for the
// reader to replace. The name of the variable comes from kLoopbackPortVariable.
Error loopback_bind(std::string_view address, std::string_view error, std::uint16_t port) {
    return made("failed to bind loopback listener on {}: {}. If port {} is in use, set {}=<other-port> and add "
                "http://127.0.0.1:<other-port>/callback to your Auth0 application's Allowed Callback URLs.",
                address, error, port, kLoopbackPortVariable);
}
// The variable name is written out in this text, unlike in loopback_bind, so a rename of the
// variable must be made here by hand.
Error mcp_bind(std::string_view address, Error cause) {
    return over(std::move(cause),
                "failed to bind MCP server on {}. If the port is in use, set KORVUDB_MCP_PORT=<other-port> and restart.",
                address);
}
// kSketchEncoding leads the four sketch messages, so this one reads "sketch blob deserialize
// column freq: ..."; changing the constant changes all four.
Error sketch_freq_deserialize(std::string_view error) {
    return made("{} deserialize column freq: {}", kSketchEncoding, error);
}
Error sketch_deserialize(std::string_view error) {
    return made("{} deserialize column sketch: {}", kSketchEncoding, error);
}

// Both parameters are string views, so the compiler accepts them in either order: the reference
// comes first, then the error text.
Error keychain_get(std::string_view secret_ref, std::string_view error) {
    return made("keychain get for `{}`: {}", secret_ref, error);
}
Error keychain_set(std::string_view secret_ref, std::string_view error) {
    return made("keychain set for `{}`: {}", secret_ref, error);
}
Error keychain_entry_for(std::string_view secret_ref, std::string_view error) {
    return made("keychain entry creation for `{}`: {}", secret_ref, error);
}
// Only the word "stored" sets this text apart from that of dq_rule_json, so the choice of builder
// tells the reader which JSON was bad.
Error stored_dq_rule_json(std::string_view error) { return made("invalid stored DQ rule JSON: {}", error); }
Error dq_rule_serialize(std::string_view error) { return made("failed to serialize DQ rule: {}", error); }
Error dq_rule_json(std::string_view error) { return made("invalid DQ rule JSON: {}", error); }
Error scd_template_serialize(std::string_view error) {
    return made("failed to serialize normalized SCD template: {}", error);
}
Error scd_template_json(std::string_view error) { return made("invalid SCD template JSON: {}", error); }

// The message is just the operation and the path; the reason for the failure stays in `cause`.
Error object_head(std::string_view path, Error cause) { return over(std::move(cause), "head {}", path); }
Error object_get(std::string_view path, Error cause) { return over(std::move(cause), "get {}", path); }
Error parquet_read(std::string_view file, Error cause) {
    return over(std::move(cause), "read_parquet failed for {}", file);
}
Error read_directory(std::string_view directory, std::string_view error) {
    return made("Failed to read directory {}: {}", directory, error);
}
Error csv_write(std::string_view error) { return made("CSV write error: {}", error); }
Error excel(std::string_view error) { return made("Excel error: {}", error); }
Error csv_flush(std::string_view error) { return made("CSV flush error: {}", error); }
Error temp_file_create(std::string_view error) { return made("Failed to create temp file: {}", error); }
Error bucket_prefix(std::string_view error) { return made("Invalid bucket prefix: {}", error); }
Error list_scope(std::string_view error) { return made("Failed to list scope: {}", error); }
// There is no value to fill in, so the text goes straight to Error without formatting.
Error cloud_store_binding_unavailable() { return Error("Cloud store binding is unavailable"); }
Error object_path(std::string_view error) { return made("object path: {}", error); }
Error s3_build(std::string_view error) { return made("s3 build: {}", error); }
Error gcs_build(std::string_view error) { return made("gcs build: {}", error); }
// The argument is the pointer itself, not an error text. This message is for a pointer that found
// a value of the wrong kind; json_pointer_no_match is for one that found nothing.
Error json_pointer_not_array(std::string_view pointer) {
    return made("Expected a JSON array at pointer {}", pointer);
}
Error json_pointer_no_match(std::string_view pointer) {
    return made("JSON pointer {} did not match any value", pointer);
}
Error request_failed(std::string_view error) { return made("Request failed: {}", error); }
Error http_client(std::string_view error) { return made("HTTP client: {}", error); }
Error body_read(std::string_view error) { return made("Body read: {}", error); }
Error invalid_json(std::string_view error) { return made("Invalid JSON: {}", error); }
Error serialize_row(std::string_view error) { return made("Serialize row: {}", error); }
Error temp_file(std::string_view error) { return made("Temp file: {}", error); }
Error write_temp(std::string_view error) { return made("Write temp: {}", error); }
Error json_file_registration(std::string_view error) { return made("DuckDB JSON file registration: {}", error); }
Error bigquery_client(std::string_view error) { return made("Failed to create BigQuery client: {}", error); }
Error bigquery_client_adc(std::string_view error) {
    return made("Failed to create BigQuery client from ADC: {}", error);
}
Error bigquery_dataset_location(std::string_view error) { return made("Failed to get dataset location: {}", error); }
Error bigquery_job_insert(std::string_view error) { return made("BigQuery job insert failed: {}", error); }
Error bigquery_get_job(std::string_view error) { return made("BigQuery get_job failed: {}", error); }
Error bigquery_cancel_job(std::string_view error) { return made("BigQuery cancel_job failed: {}", error); }
Error cancel_response_serialize(std::string_view error) { return made("serialize cancel response: {}", error); }
Error bigquery_execution(std::string_view error) { return made("BigQuery execution failed: {}", error); }
Error bigquery_schema_fetch(std::string_view error) { return made("BigQuery schema fetch failed: {}", error); }
// Takes the table path, although it has the same type as the error text of its neighbours, so the
// compiler can't catch a mix-up.
Error no_delta_versions(std::string_view table_path) { return made("no delta versions under {}", table_path); }
Error invalid_s3_url(std::string_view error) { return made("Invalid S3 URL: {}", error); }
// s3_build gives "s3 build: ..." and this one "Failed to build S3 object store: ...", so the text
// shows which builder was called.
Error s3_object_store(std::string_view error) { return made("Failed to build S3 object store: {}", error); }
Error invalid_gcs_url(std::string_view error) { return made("Invalid GCS URL: {}", error); }
Error gcs_object_store(std::string_view error) { return made("Failed to build GCS object store: {}", error); }

Error create_file(std::string_view path, Error cause) { return over(std::move(cause), "failed to create {}", path); }
Error create_tmp(std::string_view path, Error cause) { return over(std::move(cause), "create tmp {}", path); }
Error yaml_encode_entity(std::string_view entity, Error cause) {
    return over(std::move(cause), "yaml encode entity {}", entity);
}
Error yaml_encode_metric(std::string_view metric, Error cause) {
    return over(std::move(cause), "yaml encode metric {}", metric);
}
// The temporary path comes first and the final one second: "a.tmp" and "a" give "rename a.tmp ->
// a". The namespace keeps the name apart from the C library's rename.
Error rename(std::string_view tmp_path, std::string_view final_path, Error cause) {
    return over(std::move(cause), "rename {} -> {}", tmp_path, final_path);
}
Error bigquery_dry_run_http(std::string_view error) { return made("BigQuery dry-run HTTP error: {}", error); }
Error list_stale(std::string_view error) { return made("list_stale: {}", error); }
Error sketch_freq_serialize(std::string_view error) { return made("{} serialize column freq: {}", kSketchEncoding, error); }
Error sketch_serialize(std::string_view error) { return made("{} serialize column sketch: {}", kSketchEncoding, error); }
Error echarts_option_json(std::string_view error) { return made("echarts_option_json must be valid JSON: {}", error); }
// The text doesn't mention a pipeline and differs from that of invalid_json only in its lower-case
// first letter.
Error pipeline_spec_json(std::string_view error) { return made("invalid JSON: {}", error); }
Error run_target_not_found(std::string_view run_target_id) { return made("run target not found: {}", run_target_id); }
Error unsupported_run_target_kind(std::string_view kind) {
    return made("compile_pipeline_for_target: unsupported run_target kind `{}`", kind);
}
Error stored_config_json(std::string_view error) { return made("stored config_json is not valid JSON: {}", error); }
Error config_json(std::string_view error) { return made("config_json must be valid JSON: {}", error); }
Error proposal_json(std::string_view error) { return made("invalid proposal_json: {}", error); }
// The underlying error arrives as text, unlike in create_file, so no cause stays in the chain.
Error temp_prefix_dir(std::string_view directory, std::string_view error) {
    return made("failed to create temp prefix dir {}: {}", directory, error);
}
Error write_marker(std::string_view marker, std::string_view error) {
    return made("failed to write marker {}: {}", marker, error);
}

}  // namespace korvu::msg
