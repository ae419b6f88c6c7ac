// Work that reaches past the knowledge base: BigQuery batch query jobs on the
// connected BigQuery dataset, the WebHDFS reachability probe, and the static
// check of a BYOC script registration sample. None of them stores anything.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/records/byoc_forms.hpp"
#include "app/state/app_state.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"
#include "query_engine/bigquery/bigquery_engine.hpp"

namespace korvu {

namespace {

// --- BigQuery batch jobs ---------------------------------------------------------

// The engine of one call, built from copies of the connection parameters:
// no lock is held while it talks to BigQuery, and a reconnect meanwhile
// leaves the call on the parameters it started with.
Result<std::shared_ptr<BigQueryEngine>> batch_engine(Context& ctx, std::string_view command) {
    const bool bigquery_active = ctx.app->session->lock()->engine_kind == std::optional<std::string>(kBigQueryKind);
    if (!bigquery_active)
        return fail(fmt::format("{} requires the active analytical engine to be BigQuery.", command));
    auto params = ctx.app->bigquery_config->snapshot();
    if (!params) return fail("BigQuery batch parameters missing; reconnect BigQuery in the UI.");
    return BigQueryEngine::create(std::move(params->project_id), std::move(params->dataset_id),
                                  std::move(params->service_account_key));
}

Result<Json> bigquery_batch_submit_cmd(Context& ctx, const Args& args) {
    auto sql = KORVU_TRY(args.required<std::string>("sql"));
    auto engine = KORVU_TRY(batch_engine(ctx, "bigquery_batch_submit"));
    return engine->submit_query_job(sql);
}

Result<Json> bigquery_batch_poll_cmd(Context& ctx, const Args& args) {
    auto job_id = KORVU_TRY(args.required<std::string>("jobId"));
    auto engine = KORVU_TRY(batch_engine(ctx, "bigquery_batch_poll"));
    return engine->poll_job(job_id);
}

Result<Json> bigquery_batch_cancel_cmd(Context& ctx, const Args& args) {
    auto job_id = KORVU_TRY(args.required<std::string>("jobId"));
    auto engine = KORVU_TRY(batch_engine(ctx, "bigquery_batch_cancel"));
    return engine->cancel_job(job_id);
}

// --- The WebHDFS probe ---------------------------------------------------------------

//! A variable's value; unset when it is not, or not well-formed UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !utf8_well_formed(v)) return std::nullopt;
    return std::string(v);
}

std::string webhdfs_liststatus_url(std::string_view base, std::string_view path) {
    while (base.ends_with('/')) base.remove_suffix(1);
    path = trim_unicode_ws(path);
    while (path.starts_with('/')) path.remove_prefix(1);
    return fmt::format("{}/{}?op=LISTSTATUS", base, path);
}

// The endpoint is the machine's own configuration and the request carries
// no credential, so plain http to a name node on the network is fine here.
Result<Json> customer_hdfs_probe_cmd(Context&, const Args&) {
    if (env_text("KORVUDB_ENABLE_HDFS_PROBE") != std::optional<std::string>("1")) {
        Json off = Json::object();
        off["enabled"] = false;
        off["reachable"] = false;
        off["details"] = "Set KORVUDB_ENABLE_HDFS_PROBE=1 and KORVUDB_WEBHDFS_BASE to run a WebHDFS LISTSTATUS probe.";
        return off;
    }
    const std::string base = env_text("KORVUDB_WEBHDFS_BASE").value_or("");
    if (trim_unicode_ws(base).empty())
        return fail("KORVUDB_ENABLE_HDFS_PROBE=1 requires KORVUDB_WEBHDFS_BASE (example: "
                    "http://namenode.example.com:9870/webhdfs/v1)");
    const std::string url = webhdfs_liststatus_url(base, env_text("KORVUDB_WEBHDFS_PATH").value_or("/"));
    const auto start = std::chrono::steady_clock::now();
    http::Request req;
    req.url = url;
    req.connect_timeout_s = 5;
    req.total_timeout_s = 5;
    req.stop_at_head = true;
    auto answer = http::perform(req);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!answer) return fail(answer.error().message);
    Json out = Json::object();
    out["enabled"] = true;
    out["reachable"] = answer->status >= 200 && answer->status <= 299;
    out["httpStatus"] = answer->status;
    out["latencyMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    out["url"] = url;
    out["details"] = "WebHDFS LISTSTATUS probe (read-only)";
    return out;
}

// --- The BYOC registration sample ---------------------------------------------------------

Result<Json> test_byoc_registration_sample_cmd(Context&, const Args& args) {
    auto input = KORVU_TRY(args.required<TestByocRegistrationSampleInput>("input"));
    if (trim_unicode_ws(input.entrypoint).empty()) return fail("entrypoint is required");
    if (auto in = parse_outside_json(input.input_schema_json); !in)
        return fail(fmt::format("input_schema_json: {}", in.error().message()));
    if (auto out = parse_outside_json(input.output_schema_json); !out)
        return fail(fmt::format("output_schema_json: {}", out.error().message()));
    Json answer = Json::object();
    answer["ok"] = true;
    answer["message"] = "Schemas parse. Sample row execution still routes through pipeline / run targets when enabled.";
    return answer;
}

}  // namespace

void register_remote_job_commands(CommandTable& table) {
    table.add_async("bigquery_batch_submit", bigquery_batch_submit_cmd);
    table.add_async("bigquery_batch_poll", bigquery_batch_poll_cmd);
    table.add_async("bigquery_batch_cancel", bigquery_batch_cancel_cmd);
    table.add_async("customer_hdfs_probe", customer_hdfs_probe_cmd);
    table.add_async("test_byoc_registration_sample", test_byoc_registration_sample_cmd);
}

}  // namespace korvu
