/*
 * Runs pipelines on four remote services behind one submit, state and stop interface, and
 * registers a backend for each target kind. For EMR Serverless and Dataproc, submit gets a script
 * from the script source, uploads it to the staging bucket and starts a job that points at the
 * uploaded object; BigQuery is sent its SQL directly, and Glue starts a job that is already
 * defined there. The id that submit returns is what state and stop take to find the run again.
 * Backends remember no runs: each call loads the target's config anew. A mapping function for each
 * service turns its state names into the shared kinds.
 */
#include "app/run_targets/remote_backends.hpp"

#include "app/pipelines/script_compile.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "app/run_targets/aws_signing.hpp"
#include "app/run_targets/configs.hpp"
#include "app/run_targets/google_credentials.hpp"
#include "app/run_targets/script_staging.hpp"
#include "app/util/redaction.hpp"
#include "net/http_client.hpp"
#include "query_engine/bigquery/bigquery_engine.hpp"
#include "query_engine/object_store/store.hpp"
#include "query_engine/shadow_validation.hpp"

namespace korvu {

namespace {

using K = RemoteRunState::Kind;

// Both limits are in seconds and apply to the Dataproc requests built in this file; the other
// backends send through helpers that are not given them.
constexpr long kConnectTimeoutS = 10;
constexpr long kTotalTimeoutS = 60;

std::int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The time in milliseconds keeps a later upload for the same pipeline from replacing the script an
// earlier run may still be reading: pipeline "p1" at 1700000000000 gives
// "korvudb-scripts/p1-1700000000000.py".
std::string script_object_key(std::string_view pipeline_id) {
    return fmt::format("korvudb-scripts/{}-{}.py", pipeline_id, unix_ms());
}

bool ok_status(long s) { return s >= 200 && s < 300; }

// Service answers reach errors and logs only through redaction.
std::string http_failure(std::string_view what, long status, std::string_view body) {
    return redact_secrets(fmt::format("{} HTTP {}: {}", what, status, body));
}

// An absent path and a value that is not a string both give "", so callers test one thing for
// missing, null and mistyped fields. The state mappers rely on this when they treat an empty state
// as a normal case.
std::string text_at(const Json& j, const char* pointer) {
    const Json::json_pointer p(pointer);
    if (!j.contains(p)) return "";
    const Json& v = j.at(p);
    return v.is_string() ? v.get<std::string>() : "";
}

// ------------------------------------------------------------ EMR Serverless

std::string emr_job_path(const EmrServerlessConfig& c, std::string_view job_id) {
    return encode_path_segments({"applications", c.application_id, "jobruns", job_id});
}

// An empty state, which is what a missing field reads as, counts as queued rather than failed.
// CANCELLING is still running, since the run ends only with CANCELLED. A name not listed here
// becomes a failure that quotes it.
RemoteRunState emr_state(std::string_view state, std::string_view details) {
    if (state == "SUCCESS") return {K::succeeded, ""};
    if (state == "RUNNING" || state == "CANCELLING") return {K::running, ""};
    if (state == "PENDING" || state == "SUBMITTED" || state == "SCHEDULED" || state.empty()) return {K::queued, ""};
    if (state == "CANCELLED") return {K::cancelled, ""};
    if (state == "FAILED") return {K::failed, details.empty() ? "EMR Serverless job failed" : std::string(details)};
    return {K::failed, fmt::format("Unhandled EMR Serverless state: {}", state)};
}

// The run is tied to its script only by the object's address in the entry point, so the upload has
// to be complete before the job is started.
class EmrServerlessBackend : public RunTargetBackend {
public:
    explicit EmrServerlessBackend(ScriptSource source) : source_(std::move(source)) {}

    Result<std::string> submit(const RunTargetRow& target, const RemoteJobRequest& request) override {
        const auto c = KORVU_TRY(load_emr_serverless_config(target.config_json));
        // The script is made before any check, credential lookup or upload, so a pipeline that
        // does not compile leaves nothing in the bucket.
        const std::string script = KORVU_TRY(source_(target, request));
        KORVU_TRY_VOID(check_region_label(c.region));
        KORVU_TRY_VOID(check_s3_bucket_name(c.s3_staging_bucket));
        const AwsCredentials creds = KORVU_TRY(resolve_emr_serverless_credentials(c));
        const std::string key = script_object_key(request.pipeline_id);
        KORVU_TRY_VOID(put_script(objstore::make_s3_store({c.s3_staging_bucket, c.region, creds.access_key_id,
                                                           creds.secret_access_key, {},
                                                           creds.session_token.value_or("")}),
                                  "S3", key, script));

        Json body = Json::object();
        body["executionRoleArn"] = c.execution_role_arn;
        body["jobDriver"] = {{"sparkSubmit", {{"entryPoint", fmt::format("s3://{}/{}", c.s3_staging_bucket, key)}}}};
        if (c.name) body["name"] = *c.name;
        if (c.configuration_overrides) body["configurationOverrides"] = *c.configuration_overrides;
        // Kept in a local variable because the warning below needs it when no answer arrives and
        // there is no job run id to report.
        const std::string token = make_client_token();
        body["clientToken"] = token;
        bool unanswered = false;
        auto sent = emr_serverless_request(
            c, "POST", encode_path_segments({"applications", c.application_id, "jobruns"}), body, &unanswered);
        if (!sent) {
            // The request may have reached the service: the run is not known
            // to be started, but someone looking for it needs its token.
            if (unanswered && request.log)
                request.log("warn",
                            fmt::format("EMR Serverless StartJobRun got no answer: the job run may have started; "
                                        "look for client token {}",
                                        token),
                            Json{{"client_token", token}, {"application_id", c.application_id}});
            return fail(sent.error());
        }
        const auto& r = *sent;
        // An error status is still an answer, so it fails without the warning about a run that may
        // have started.
        if (!ok_status(r.status)) return fail(http_failure("EMR Serverless StartJobRun", r.status, r.body));
        const Json answer = KORVU_TRY(parse_outside_json(r.body));
        const std::string id = answer.is_object() ? text_at(answer, "/jobRunId") : "";
        // Without an id the run could not be polled or stopped later, so a 2xx answer lacking one
        // is reported as a failure.
        if (id.empty()) return fail("EMR Serverless StartJobRun did not return jobRunId");
        return id;
    }

    Result<RemoteRunState> state(const RunTargetRow& target, std::string_view job_id) override {
        const auto c = KORVU_TRY(load_emr_serverless_config(target.config_json));
        const auto r = KORVU_TRY(emr_serverless_request(c, "GET", emr_job_path(c, job_id), std::nullopt));
        // A 404 is an error here, although stop accepts it: a run that cannot be found has no
        // state to report.
        if (!ok_status(r.status)) return fail(http_failure("EMR Serverless GetJobRun", r.status, r.body));
        const Json answer = KORVU_TRY(parse_outside_json(r.body));
        return emr_state(text_at(answer, "/jobRun/state"), text_at(answer, "/jobRun/stateDetails"));
    }

    Result<void> stop(const RunTargetRow& target, std::string_view job_id) override {
        const auto c = KORVU_TRY(load_emr_serverless_config(target.config_json));
        const auto r = KORVU_TRY(emr_serverless_request(c, "DELETE", emr_job_path(c, job_id), std::nullopt));
        // A 404 means there is no run left to cancel, which is what the caller wanted, so it
        // counts as success.
        if (ok_status(r.status) || r.status == 404) return {};
        return fail(http_failure("EMR Serverless CancelJobRun", r.status, r.body));
    }

private:
    ScriptSource source_;
};

// ------------------------------------------------------------------ Dataproc

RemoteRunState dataproc_state(std::string_view state, std::string_view message) {
    // Follows the same pattern as the EMR mapping: an empty state is queued, CANCELLING is still
    // running, and an unlisted name is a failure. The service's message is used only for FAILED,
    // with a fixed text when it is empty.
    if (state == "SUCCEEDED") return {K::succeeded, ""};
    if (state == "RUNNING" || state == "CANCELLING") return {K::running, ""};
    if (state == "PENDING" || state.empty()) return {K::queued, ""};
    if (state == "CANCELLED") return {K::cancelled, ""};
    if (state == "FAILED") return {K::failed, message.empty() ? "Dataproc batch failed" : std::string(message)};
    return {K::failed, fmt::format("Unhandled Dataproc state: {}", state)};
}

// `projects/{p}/regions/{r}/operations/{o}`, each name a plain one.
bool valid_operation_name(std::string_view name) {
    // Splitting keeps empty pieces, so the count check also catches stray slashes:
    // "projects/p/regions/r/operations/o" gives 6 parts, while the same name with a leading or
    // trailing slash gives 7 and is refused.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto slash = name.find('/', start);
        parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (parts.size() != 6 || parts[0] != "projects" || parts[2] != "regions" || parts[4] != "operations") return false;
    // Indexes 1, 3 and 5 hold the variable names; the even ones were compared with fixed words
    // above. Characters such as '?', '%', '#' or ':' are refused because they would change the
    // meaning of the URL that stop builds from the name.
    for (std::size_t i = 1; i < 6; i += 2) {
        if (parts[i].empty()) return false;
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        for (char ch : parts[i])
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.') return false;
    }
    return true;
}

// The batch id made in submit serves as the job id throughout. Batches live under "locations" in
// the URL, while the operation that stop cancels is named under "regions", so the two paths are
// built separately.
class DataprocBackend : public RunTargetBackend {
public:
    explicit DataprocBackend(ScriptSource source) : source_(std::move(source)) {}

    Result<std::string> submit(const RunTargetRow& target, const RemoteJobRequest& request) override {
        const auto c = KORVU_TRY(load_dataproc_config(target.config_json));
        const std::string script = KORVU_TRY(source_(target, request));
        // Fetching the token before the upload means that credentials Google rejects fail the
        // submit before a script is written to the bucket.
        const std::string token = KORVU_TRY(dataproc_access_token(c));
        const std::string key = script_object_key(request.pipeline_id);
        KORVU_TRY_VOID(
            put_script(objstore::make_gcs_store({c.staging_bucket, KORVU_TRY(find_gcloud_adc(c))}), "GCS", key, script));

        // The id is chosen on this side and sent as a query parameter, so it is known even when
        // the request gets no answer.
        const std::string batch_id = make_dataproc_batch_id(c.batch_id_prefix);
        const Json body = {{"pysparkBatch", {{"mainPythonFileUri", fmt::format("gs://{}/{}", c.staging_bucket, key)}}}};
        const std::string base = KORVU_TRY(batches_url(c));
        bool unanswered = false;
        auto sent = send("POST", fmt::format("{}?batchId={}", base, batch_id), token, to_json_text(body),
                         "create-batch", &unanswered);
        if (!sent) {
            // The batch id is ours: it is what someone looking for the batch searches by.
            if (unanswered && request.log)
                request.log("warn",
                            fmt::format("Dataproc CreateBatch got no answer: the batch may have started; look for "
                                        "batch {}",
                                        batch_id),
                            Json{{"batch_id", batch_id}});
            return fail(sent.error());
        }
        const auto& r = *sent;
        if (!ok_status(r.status)) return fail(http_failure("Dataproc create-batch", r.status, r.body));
        // The answer's body is not read: a 2xx status is enough, since the id to return is already
        // known.
        return batch_id;
    }

    Result<RemoteRunState> state(const RunTargetRow& target, std::string_view job_id) override {
        const auto c = KORVU_TRY(load_dataproc_config(target.config_json));
        const std::string token = KORVU_TRY(dataproc_access_token(c));
        const auto r = KORVU_TRY(get_batch(c, token, job_id));
        // A missing batch is an error when asking for its state, whereas stop below takes a 404 as
        // nothing left to do.
        if (!ok_status(r.status)) return fail(http_failure("Dataproc get-batch", r.status, r.body));
        const Json answer = KORVU_TRY(parse_outside_json(r.body));
        return dataproc_state(text_at(answer, "/state"), text_at(answer, "/stateMessage"));
    }

    // The service refuses to delete a batch that has not finished, so a
    // running one is stopped through its operation's cancel.
    Result<void> stop(const RunTargetRow& target, std::string_view job_id) override {
        const auto c = KORVU_TRY(load_dataproc_config(target.config_json));
        const std::string token = KORVU_TRY(dataproc_access_token(c));
        // The batch is read first because the cancel call needs the operation name, which appears
        // in the batch and not in the job id.
        const auto r = KORVU_TRY(get_batch(c, token, job_id));
        if (r.status == 404) return {};
        if (!ok_status(r.status)) return fail(http_failure("Dataproc get-batch", r.status, r.body));
        const Json batch = KORVU_TRY(parse_outside_json(r.body));
        const std::string state = text_at(batch, "/state");
        // A batch that has already ended needs no cancel, so stopping it succeeds whatever its
        // outcome was.
        if (state == "SUCCEEDED" || state == "FAILED" || state == "CANCELLED") return {};
        const std::string operation = text_at(batch, "/operation");
        // A missing operation field reads as "" and fails this check too, so no cancel is sent to
        // an incomplete path.
        if (!valid_operation_name(operation))
            return fail(redact_secrets(fmt::format("Dataproc batch {} names no operation to cancel", job_id)));
        const auto ep = KORVU_TRY(service_endpoint("KORVUDB_DATAPROC_ENDPOINT", "https://dataproc.googleapis.com"));
        // The name's segments were checked to be plain: it goes into the path as it is.
        const auto cancel = KORVU_TRY(send("POST", fmt::format("{}/v1/{}:cancel", ep.base, operation), token, "{}",
                                           "cancel"));
        // The operation may be gone between the read and the cancel; a 404 is therefore taken as
        // stopped. Success means the cancel was accepted, and the batch may still report
        // CANCELLING for a while.
        if (ok_status(cancel.status) || cancel.status == 404) return {};
        return fail(http_failure("Dataproc cancel", cancel.status, cancel.body));
    }

private:
    static Result<std::string> batches_url(const DataprocConfig& c) {
        const auto ep = KORVU_TRY(service_endpoint("KORVUDB_DATAPROC_ENDPOINT", "https://dataproc.googleapis.com"));
        return fmt::format("{}/v1{}", ep.base,
                           encode_path_segments({"projects", c.project_id, "locations", c.region, "batches"}));
    }

    static Result<http::Response> get_batch(const DataprocConfig& c, const std::string& token, std::string_view id) {
        const std::string base = KORVU_TRY(batches_url(c));
        return send("GET", base + encode_path_segments({id}), token, "", "get-batch");
    }

    // Returns whatever HTTP answer arrives, error statuses included, so callers must check the
    // status themselves. Only a request that yields no complete answer is a failure here.
    static Result<http::Response> send(std::string_view method, std::string url, const std::string& token,
                                       std::string body, std::string_view what, bool* unanswered = nullptr) {
        http::Request req;
        req.method = std::string(method);
        req.url = std::move(url);
        req.connect_timeout_s = kConnectTimeoutS;
        req.total_timeout_s = kTotalTimeoutS;
        req.max_body_bytes = http::kServiceAnswerCap;
        req.headers = {{"authorization", "Bearer " + token}};
        // The body's emptiness is tested before it is moved into the request, as the moved-from
        // string could no longer be relied on. The GET passes an empty body and gets no content
        // type; the cancel passes "{}" and does.
        if (!body.empty()) req.headers.emplace_back("content-type", "application/json");
        req.body = std::move(body);
        auto r = http::perform(req);
        if (!r) {
            // Written only on failure, so the caller must start it at false. It tells a request
            // that may have reached the service from one that never left, and submit warns only
            // about the first.
            if (unanswered) *unanswered = r.error().request_sent;
            if (r.error().stage == http::FailureStage::body)
                return fail(fmt::format("read Dataproc response body: {}", r.error().message));
            return fail(fmt::format("Dataproc {} request failed: {}", what, r.error().message));
        }
        return std::move(*r);
    }

    ScriptSource source_;
};

// ------------------------------------------------------------------ BigQuery

RemoteRunState bigquery_state(std::string_view state, std::string_view message, std::string_view reason) {
    // DONE covers success, failure and cancellation, so the error fields decide, and their order
    // matters. A "stopped" reason is tested first, because a cancelled job that also carries a
    // message would otherwise read as failed. After that the message is preferred to the bare
    // reason, and with both empty the job succeeded.
    if (state == "DONE") {
        if (reason == "stopped") return {K::cancelled, ""};
        if (!message.empty()) return {K::failed, std::string(message)};
        if (!reason.empty()) return {K::failed, std::string(reason)};
        return {K::succeeded, ""};
    }
    if (state == "RUNNING") return {K::running, ""};
    if (state == "PENDING" || state.empty()) return {K::queued, ""};
    return {K::failed, fmt::format("Unhandled BigQuery state: {}", state)};
}

std::string shadow_kind_name(ShadowValidationErrorKind k) {
    switch (k) {
        case ShadowValidationErrorKind::parse_error: return "parse_error";
        case ShadowValidationErrorKind::planning_error: return "planning_error";
        case ShadowValidationErrorKind::session_init_failed: return "session_init_failed";
    }
    // Reached only if the value matches none of the cases above; it gives the log entry a kind
    // even then.
    return "planning_error";
}

// No object store is involved: the SQL text itself is the job, and it can be checked against a
// local engine's schema before it is sent.
class BigQueryBackend : public RunTargetBackend {
public:
    explicit BigQueryBackend(ScriptSource source) : source_(std::move(source)) {}

    Result<std::string> submit(const RunTargetRow& target, const RemoteJobRequest& request) override {
        const auto c = KORVU_TRY(load_bigquery_run_target_config(target.config_json));
        const std::string sql = KORVU_TRY(source_(target, request));
        // The check is optional: without an engine the SQL goes out unchecked. When it does run
        // and fails, submit ends before a BigQuery client is built, so no job is created.
        if (request.engine) {
            // An engine that cannot tell its schema has nothing to check against.
            if (auto schema = request.engine->fetch_schema()) {
                auto checked = shadow_validate(*schema, sql);
                if (!checked) {
                    const auto& e = checked.error();
                    const std::string message = fmt::format("shadow_validation_failed: {}", e.message);
                    // The log entry carries the details as separate fields, with a null excerpt
                    // when there is none; the returned error has only the message.
                    if (request.log)
                        request.log("error", message,
                                    Json{{"message", e.message},
                                         {"sql_excerpt", e.sql_excerpt ? Json(*e.sql_excerpt) : Json()},
                                         {"kind", shadow_kind_name(e.kind)}});
                    return fail(message);
                }
            }
        }
        const auto engine = KORVU_TRY(bigquery_run_target_client(c));
        auto job = engine->submit_query_job(sql);
        if (!job) {
            const std::string& m = job.error().message();
            // The prefix is added only when the engine's message does not already start with it,
            // so that it never appears twice.
            return fail(m.starts_with("BigQuery job insert failed: ") ? m : "BigQuery job insert failed: " + m);
        }
        const std::string id = text_at(*job, "/jobId");
        if (id.empty()) return fail("BigQuery submit returned no jobId");
        return id;
    }

    Result<RemoteRunState> state(const RunTargetRow& target, std::string_view job_id) override {
        const auto c = KORVU_TRY(load_bigquery_run_target_config(target.config_json));
        const auto engine = KORVU_TRY(bigquery_run_target_client(c));
        const Json job = KORVU_TRY(engine->poll_job(std::string(job_id)));
        // A job without an errorResult gives "" for both fields, which the mapping reads as
        // success once the state is DONE.
        return bigquery_state(text_at(job, "/state"), text_at(job, "/status/errorResult/message"),
                              text_at(job, "/status/errorResult/reason"));
    }

    Result<void> stop(const RunTargetRow& target, std::string_view job_id) override {
        const auto c = KORVU_TRY(load_bigquery_run_target_config(target.config_json));
        const auto engine = KORVU_TRY(bigquery_run_target_client(c));
        // Whatever the cancel call returns is dropped; only its failure matters. The outcome is
        // seen through a later state call, where a "stopped" reason becomes cancelled.
        KORVU_TRY(engine->cancel_job(std::string(job_id)));
        return {};
    }

private:
    ScriptSource source_;
};

// ---------------------------------------------------------------------- Glue

RemoteRunState glue_state(std::string_view state, std::string_view message) {
    // Unlike the other three mappings, an empty state counts as running here, not queued. STOPPING
    // also stays running until the service reports STOPPED.
    if (state == "SUCCEEDED") return {K::succeeded, ""};
    if (state == "RUNNING" || state == "STOPPING" || state.empty()) return {K::running, ""};
    if (state == "STARTING" || state == "WAITING") return {K::queued, ""};
    if (state == "STOPPED") return {K::cancelled, ""};
    // A timeout has its own fixed text and ignores the service's message, while FAILED and ERROR
    // share one branch that prefers that message.
    if (state == "TIMEOUT") return {K::failed, "Glue job timed out"};
    if (state == "FAILED" || state == "ERROR")
        return {K::failed, message.empty() ? "Glue job failed" : std::string(message)};
    return {K::failed, fmt::format("Unhandled Glue state: {}", state)};
}

// Takes no script source, since the configured job name refers to a job that already exists in
// Glue. The request passed to submit is therefore unused: the pipeline's spec does not affect what
// is run.
class GlueBackend : public RunTargetBackend {
public:
    Result<std::string> submit(const RunTargetRow& target, const RemoteJobRequest&) override {
        const auto c = KORVU_TRY(load_glue_run_target_config(target.config_json));
        Json body = {{"JobName", c.job_name}};
        // Arguments are sent only when configured; otherwise the field is left out of the request
        // instead of being sent empty.
        if (c.arguments) body["Arguments"] = *c.arguments;
        const Json answer = KORVU_TRY(glue_call(c.region, "StartJobRun", body));
        const std::string id = text_at(answer, "/JobRunId");
        if (id.empty()) return fail("Glue StartJobRun did not return job_run_id");
        return id;
    }

    Result<RemoteRunState> state(const RunTargetRow& target, std::string_view job_id) override {
        const auto c = KORVU_TRY(load_glue_run_target_config(target.config_json));
        const Json answer = KORVU_TRY(glue_call(c.region, "GetJobRun", {{"JobName", c.job_name}, {"RunId", job_id}}));
        // The presence test must come first, because operator[] on a const Json is undefined for
        // an absent key. The check also keeps an answer without JobRun from reading as an empty
        // state, which glue_state would report as running.
        if (!answer.contains("JobRun") || !answer["JobRun"].is_object()) return fail("Glue GetJobRun missing job_run");
        return glue_state(text_at(answer, "/JobRun/JobRunState"), text_at(answer, "/JobRun/ErrorMessage"));
    }

    // BatchStopJobRun answers 200 even when it stopped nothing: its Errors
    // list says why, and only a SuccessfulSubmissions entry says it took the stop.
    Result<void> stop(const RunTargetRow& target, std::string_view job_id) override {
        const auto c = KORVU_TRY(load_glue_run_target_config(target.config_json));
        // Only one id is sent, but the answer has the form of a batch, so both of its lists are
        // searched for this id.
        const Json answer = KORVU_TRY(glue_call(
            c.region, "BatchStopJobRun", {{"JobName", c.job_name}, {"JobRunIds", Json::array({job_id})}}));
        // Errors are looked at before successes, so a refusal of this run wins if both lists name
        // it. Entries for other ids or of another shape are skipped.
        if (auto errors = answer.find("Errors"); errors != answer.end() && errors->is_array()) {
            for (const auto& e : *errors) {
                if (!e.is_object() || text_at(e, "/JobRunId") != job_id) continue;
                const std::string code = text_at(e, "/ErrorDetail/ErrorCode");
                const std::string message = text_at(e, "/ErrorDetail/ErrorMessage");
                // The separator appears only between two non-empty parts: code "A" with message
                // "b" ends in "A: b", while code "A" alone ends in "A".
                return fail(redact_secrets(fmt::format("Glue BatchStopJobRun refused {}: {}{}{}", job_id, code,
                                                       code.empty() || message.empty() ? "" : ": ", message)));
            }
        }
        // An answer that names the run in neither list falls through to the failure below, so a
        // stop is reported only when Glue confirms it.
        if (auto taken = answer.find("SuccessfulSubmissions"); taken != answer.end() && taken->is_array())
            for (const auto& s : *taken)
                if (s.is_object() && text_at(s, "/JobRunId") == job_id) return {};
        return fail(redact_secrets(fmt::format("Glue BatchStopJobRun did not take the stop of {}", job_id)));
    }
};

}  // namespace

// Picks the compiler by target kind: SQL for BigQuery, PySpark for any other. The kind is also
// passed to the PySpark compiler. Its signature fits the script source the backends call in
// submit.
Result<std::string> staged_script_for(const RunTargetRow& target, const RemoteJobRequest& request) {
    // BigQuery runs one SQL script, whose error stands as it is; the Spark
    // targets run a PySpark program, whose error list is the reason.
    if (target.kind == "gcp_bigquery") return compile_sql_script(request.spec, request.schedule);
    CompiledPipelineScript compiled = compile_pyspark_script(request.spec, request.schedule, target.kind);
    // All compile errors go into one message, joined with "; ", so that the user sees them
    // together and not one per attempt.
    if (!compiled.runnable) {
        return fail(fmt::format("Pipeline cannot be compiled for {}: {}", run_target_label(target.kind),
                                fmt::join(compiled.errors, "; ")));
    }
    // The move is needed because a member of a local object is not moved implicitly on return;
    // without it the whole script would be copied.
    return std::move(compiled.script);
}

// The names registered here are the target kinds, and "gcp_bigquery" must stay equal to the one
// staged_script_for compares with, or BigQuery would be given a PySpark program. The three
// backends that need a script source take it by value, while Glue gets none.
void install_remote_run_target_backends(const RemoteBackendOptions& options) {
    set_run_target_backend("aws_emr_serverless", std::make_shared<EmrServerlessBackend>(options.script_source));
    set_run_target_backend("gcp_dataproc", std::make_shared<DataprocBackend>(options.script_source));
    set_run_target_backend("gcp_bigquery", std::make_shared<BigQueryBackend>(options.script_source));
    set_run_target_backend("aws_glue", std::make_shared<GlueBackend>());
}

}  // namespace korvu
