/*
 * Starts script jobs on EMR Serverless, Glue and Dataproc and asks for their state. A submit
 * settles where the script comes from (a given URI, an upload to a staging bucket, or for Glue the
 * text itself), posts a JSON body and returns the service's job id; the caller keeps that id and
 * passes it to the matching poll, as nothing here remembers a job. The polls translate each
 * service's state names into RUNNING, SUCCEEDED, FAILED or PENDING. EMR and Dataproc share one
 * HTTP helper and test the status themselves, while Glue goes through glue_call, which has already
 * done so.
 */
#include "app/run_targets/compute_jobs.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <random>
#include <utility>
#include <vector>

#include "app/run_targets/aws_signing.hpp"
#include "app/run_targets/configs.hpp"
#include "app/run_targets/google_credentials.hpp"
#include "app/run_targets/script_staging.hpp"
#include "app/util/signing_time.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"
#include "query_engine/object_store/google_token.hpp"
#include "query_engine/object_store/store.hpp"

namespace korvu {

namespace {

// The submit and poll limits are whole-request totals that callers pass down to exchange; the
// connect limit is applied there.
constexpr long kConnectTimeoutS = 10;
constexpr long kSubmitTimeoutS = 30;
constexpr long kPollTimeoutS = 15;

using StateTable = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A state the table does not name (one the service adds later, or none at all)
// reads as PENDING: the caller keeps asking rather than taking it for an end.
std::string mapped_state(StateTable table, std::string_view state) {
    // The comparison is exact and case-sensitive, so "running" falls through to PENDING. So does
    // "UNKNOWN", which the polls pass in when the answer holds no state.
    for (const auto& [from, to] : table)
        if (from == state) return std::string(to);
    return "PENDING";
}

// A code without a known phrase still gives readable text, such as "599 <unknown status code>".
std::string status_words(long status) {
    const std::string_view phrase = http::reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// The member at an RFC 6901 pointer when it is a string; a path through a
// non-object leads nowhere.
std::optional<std::string> text_at(const Json& doc, std::string_view pointer) {
    // Walks one object level per step, starting at 1 to skip the leading slash. For
    // "/jobRun/state" the first step reads positions 1 to 6 as "jobRun", the second 8 to 12 as
    // "state", and pos 14 then exceeds the length 13 and ends the loop. The escapes ~0 and ~1 are
    // not decoded and arrays are not entered, so pointers must name plain object members.
    const Json* at = &doc;
    std::size_t pos = 1;
    while (pos <= pointer.size()) {
        std::size_t end = pointer.find('/', pos);
        if (end == std::string_view::npos) end = pointer.size();
        if (!at->is_object()) return std::nullopt;
        auto it = at->find(std::string(pointer.substr(pos, end - pos)));
        if (it == at->end()) return std::nullopt;
        at = &*it;
        pos = end + 1;
    }
    // A number, an object or null at the end counts as absent, so callers handle a missing member
    // and one of the wrong type alike.
    if (!at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

struct Exchange {
    long status = 0;
    std::string body;
};

// Success means that an answer arrived, whatever its status; callers test that with success(). The
// limits set here overwrite those already in the request.
Result<Exchange> exchange(http::Request req, long total_timeout_s) {
    // Keeps the connect limit within the total: with totals of 30 and 15 it stays 10, and a total
    // of 5 would lower it to 5.
    req.connect_timeout_s = std::min(kConnectTimeoutS, total_timeout_s);
    req.total_timeout_s = total_timeout_s;
    req.max_body_bytes = http::kServiceAnswerCap;
    auto r = http::perform(req);
    if (!r) return fail(r.error().message);
    return Exchange{r->status, std::move(r->body)};
}

bool success(long status) { return status >= 200 && status < 300; }

// Meant for answers that passed success(): an error body is often not JSON, and parsing it first
// would hide the service's own words behind a decoding error.
Result<Json> answer_json(const std::string& body) {
    auto doc = parse_outside_json(body);
    if (!doc) return fail(fmt::format("error decoding response body: {}", doc.error().message()));
    return std::move(*doc);
}

std::int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One generator per thread, seeded on that thread's first call, so no lock is needed. It serves to
// tell script names apart and is not a source for secrets.
std::uint32_t random_u32() {
    static thread_local std::mt19937 gen{std::random_device{}()};
    return static_cast<std::uint32_t>(gen());
}

// ---- EMR Serverless -------------------------------------------------------

Result<Exchange> emr_call(std::string_view region, std::string_view method,
                          const std::vector<std::string_view>& segments, const std::string& body, long timeout_s) {
    // The region becomes part of a host name: anything but a plain label is
    // refused before credentials are read or a request leaves.
    KORVU_TRY_VOID(check_region_label(region));
    // Keys are looked up for each call, so a long series of polls picks up credentials that were
    // renewed in the meantime.
    const AwsCredentials creds = KORVU_TRY(resolve_aws_credentials_for_compute());
    const ServiceEndpoint ep = KORVU_TRY(service_endpoint(
        "KORVUDB_EMR_SERVERLESS_ENDPOINT", fmt::format("https://emr-serverless.{}.amazonaws.com", region)));
    const std::string path = encode_path_segments(segments);
    // Both values come from one call, so the day and the time belong together. Reading the clock
    // twice could straddle midnight and sign a day that differs from the x-amz-date header.
    const auto [date, amz_date] = sigv4_timestamps();
    // Outside S3 the canonical path encodes the sent (already encoded) path once more.
    const std::string authorization =
        sigv4_sign_json_request(creds.access_key_id, creds.secret_access_key, creds.session_token, region,
                                "emr-serverless", method, ep.host, http::uri_encode(path, true), body, date, amz_date);
    http::Request req;
    req.method = std::string(method);
    req.url = ep.base + path;
    req.body = body;
    // Content-type goes out even on a GET with an empty body, because sigv4_sign_json_request
    // signs it as "application/json" in every case. Dropping or changing it would break the
    // signature.
    req.headers = {{"content-type", "application/json"},
                   {"host", ep.host},
                   {"x-amz-date", amz_date},
                   {"authorization", authorization}};
    if (creds.session_token) req.headers.emplace_back("x-amz-security-token", *creds.session_token);
    req.credential_headers = {"authorization", "x-amz-security-token"};
    return exchange(std::move(req), timeout_s);
}

// ---- Dataproc -------------------------------------------------------------

Result<std::string> dataproc_token(const std::optional<std::string>& given) {
    // A blank token counts as none given and leads to the default credentials; a token that has
    // content is returned as it is, without trimming.
    if (given && !trim_unicode_ws(*given).empty()) return *given;
    constexpr std::string_view none = "Dataproc needs gcpAccessToken or application default credentials";
    auto creds = google::application_default_credentials();
    if (!creds) return std::unexpected(creds.error());
    if (creds->kind == google::Credentials::Kind::metadata_server) {
        // Two outcomes are kept apart: a failed lookup is passed on with its own error, while a
        // lookup that succeeds without a token gets the message on what to configure.
        auto token = KORVU_TRY(google::metadata_server_token(kCloudPlatformScope));
        if (!token) return fail(std::string(none));
        return token->token;
    }
    return google::fetch_access_token(*creds, kCloudPlatformScope);
}

Result<ServiceEndpoint> dataproc_endpoint() {
    return service_endpoint("KORVUDB_DATAPROC_ENDPOINT", "https://dataproc.googleapis.com");
}

Result<Exchange> dataproc_call(const ServiceEndpoint& ep, std::string_view method, std::string path,
                               const std::string& token, std::string body, long timeout_s) {
    http::Request req;
    req.method = std::string(method);
    req.url = ep.base + path;
    req.headers = {{"authorization", "Bearer " + token}};
    // Only the submission has a body to describe; a poll is a GET and sends none.
    if (method == "POST") req.headers.emplace_back("content-type", "application/json");
    req.body = std::move(body);
    return exchange(std::move(req), timeout_s);
}

// Project and region are encoded as single segments, so a slash inside one cannot add a path
// level. "p" and "r" give "/v1/projects/p/regions/r/jobs".
std::string dataproc_jobs_path(std::string_view project, std::string_view region) {
    return "/v1" + encode_path_segments({"projects", project, "regions", region, "jobs"});
}

}  // namespace

// Decides between the two script sources: nullopt, for a missing or blank URI, tells the submits
// to use the inline script. Otherwise the trimmed URI wins, even when an inline script is present
// as well.
std::optional<std::string> chosen_script_uri(const ComputeScript& script) {
    if (!script.script_uri) return std::nullopt;
    const std::string_view trimmed = trim_unicode_ws(*script.script_uri);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The random part separates scripts staged within the same millisecond. It is padded to eight hex
// digits, so 42 prints as "0000002a".
std::string adhoc_script_key() { return fmt::format("korvudb-scripts/adhoc-{}-{:08x}.py", unix_ms(), random_u32()); }

// The states before the start already read as RUNNING, and a cancelled job reads as FAILED, since
// these results have no separate word for it.
std::string emr_job_state(std::string_view s) {
    return mapped_state({{"SUBMITTED", "RUNNING"},
                         {"PENDING", "RUNNING"},
                         {"SCHEDULED", "RUNNING"},
                         {"RUNNING", "RUNNING"},
                         {"SUCCESS", "SUCCEEDED"},
                         {"FAILED", "FAILED"},
                         {"CANCELLED", "FAILED"}},
                        s);
}

std::string glue_job_state(std::string_view s) {
    // A stopped or expired run will not go on: as PENDING, callers would poll
    // it for ever.
    return mapped_state({{"STARTING", "RUNNING"},
                         {"RUNNING", "RUNNING"},
                         {"STOPPING", "RUNNING"},
                         {"SUCCEEDED", "SUCCEEDED"},
                         {"FAILED", "FAILED"},
                         {"ERROR", "FAILED"},
                         {"TIMEOUT", "FAILED"},
                         {"STOPPED", "FAILED"},
                         {"EXPIRED", "FAILED"}},
                        s);
}

// A cancellation counts as FAILED from the moment it is requested, not just once it is complete,
// so a caller may see the end while the cluster is still stopping the job. Glue's STOPPING, by
// contrast, still reads as RUNNING.
std::string dataproc_job_state(std::string_view s) {
    return mapped_state({{"DONE", "SUCCEEDED"},
                         {"ERROR", "FAILED"},
                         {"CANCELLED", "FAILED"},
                         {"CANCEL_PENDING", "FAILED"},
                         {"CANCEL_STARTED", "FAILED"},
                         {"PENDING", "RUNNING"},
                         {"SETUP_DONE", "RUNNING"},
                         {"RUNNING", "RUNNING"}},
                        s);
}

namespace {
// The inline script as an S3 object the job can read, with the caller's keys.
Result<std::string> stage_emr_script(const EmrJobSubmit& job) {
    // emr_call checks the region too, but staging comes first and already uses it for the S3
    // store, so it has to be checked here as well.
    KORVU_TRY_VOID(check_region_label(job.region));
    // The message is a named constant used as the format string, hence fmt::runtime; without a
    // bucket there is nowhere to put the script, and the job is refused before keys are read.
    if (!job.staging_bucket) return fail(fmt::format(fmt::runtime(kEmrNoStaging), job.app_id));
    KORVU_TRY_VOID(check_s3_bucket_name(*job.staging_bucket));
    const AwsCredentials creds = KORVU_TRY(resolve_aws_credentials_for_compute());
    const std::string key = adhoc_script_key();
    KORVU_TRY_VOID(put_script(objstore::make_s3_store({*job.staging_bucket, job.region, creds.access_key_id,
                                                       creds.secret_access_key, {}, creds.session_token.value_or("")}),
                              "S3", key, job.script.script));
    // Bucket and key must be the ones just written, since this URI becomes the job's entry point.
    return fmt::format("s3://{}/{}", *job.staging_bucket, key);
}
}  // namespace

Result<std::string> submit_emr_job(const EmrJobSubmit& job) {
    Json spark = Json::object();
    // With a URI, no bucket is needed and nothing is uploaded. Otherwise the upload has to finish
    // before the submission, and a failed one returns before a job is requested.
    if (auto uri = chosen_script_uri(job.script)) spark["entryPoint"] = *uri;
    else spark["entryPoint"] = KORVU_TRY(stage_emr_script(job));
    spark["sparkSubmitParameters"] = "--conf spark.submit.pyFiles=local:///dev/stdin";
    Json body = Json::object();
    body["executionRoleArn"] = job.role_arn;
    body["jobDriver"] = Json{{"sparkSubmit", std::move(spark)}};
    body["configurationOverrides"] = Json::object();
    // The service requires one; a repeat with the same token starts nothing new.
    body["clientToken"] = make_client_token();
    const Exchange r =
        KORVU_TRY(emr_call(job.region, "POST", {"applications", job.app_id, "jobruns"}, to_json_text(body), kSubmitTimeoutS));
    if (!success(r.status)) return fail(fmt::format("EMR API error {}: {}", status_words(r.status), r.body));
    const Json answer = KORVU_TRY(answer_json(r.body));
    if (auto id = text_at(answer, "/jobRunId")) return *id;
    // The service answered with success, so a job may exist; without its id it could not be
    // polled, which is why this is reported as a failure.
    return fail(std::string("EMR did not return a jobRunId"));
}

Result<RemoteJobStatus> poll_emr_job(const std::string& job_run_id, std::string_view app_id, std::string_view region) {
    const Exchange r =
        KORVU_TRY(emr_call(region, "GET", {"applications", app_id, "jobruns", job_run_id}, "", kPollTimeoutS));
    if (!success(r.status)) return fail(fmt::format("EMR poll error {}: {}", status_words(r.status), r.body));
    // The id in the result is the caller's own and is not read from the answer. A missing state
    // becomes "UNKNOWN" and so PENDING, while a missing log location or detail stays empty.
    const Json answer = KORVU_TRY(answer_json(r.body));
    // A job run carries its log location only as the monitoring settings it was started with.
    return RemoteJobStatus{job_run_id, emr_job_state(text_at(answer, "/jobRun/state").value_or("UNKNOWN")),
                           text_at(answer, "/jobRun/configurationOverrides/monitoringConfiguration/"
                                           "s3MonitoringConfiguration/logUri"),
                           text_at(answer, "/jobRun/stateDetails")};
}

namespace {
// Glue takes region names in any case; one it does not know would send the
// run to another region's job of the same name.
Result<void> check_glue_region(std::string_view region) {
    // Only the verdict is used here; the region goes on as the caller wrote it, and glue_call
    // parses it again to get the form it sends.
    if (!parse_aws_region(region)) return fail(fmt::format("invalid AWS region: {}", region));
    return {};
}
}  // namespace

Result<std::string> submit_glue_job(const GlueJobSubmit& job) {
    KORVU_TRY_VOID(check_glue_region(job.region));
    Json arguments = Json::object();
    // Exactly one of the two arguments is set. Glue runs the existing job called job_name, so that
    // job's own script has to read these arguments; the inline text travels inside the request and
    // needs no staging bucket.
    if (auto uri = chosen_script_uri(job.script)) arguments["--korvu_script_uri"] = *uri;
    else arguments["--korvu_inline_script"] = job.script.script;
    Json body = Json::object();
    body["JobName"] = job.job_name;
    body["Arguments"] = std::move(arguments);
    // There is no status test here because glue_call returns an answer only for a 2xx status.
    const Json answer = KORVU_TRY(glue_call(job.region, "StartJobRun", body));
    if (auto id = text_at(answer, "/JobRunId")) return *id;
    return fail(std::string("Glue did not return a run ID"));
}

Result<RemoteJobStatus> poll_glue_job(const std::string& run_id, std::string_view job_name, std::string_view region) {
    KORVU_TRY_VOID(check_glue_region(region));
    Json body = Json::object();
    body["JobName"] = job_name;
    body["RunId"] = run_id;
    body["PredecessorsIncluded"] = false;
    const Json answer = KORVU_TRY(glue_call(region, "GetJobRun", body));
    // Without this test a missing JobRun would read as "UNKNOWN", then as PENDING, and the caller
    // would go on polling. The contains test must come before the subscript, which on a const Json
    // requires the key to exist.
    if (!answer.is_object() || !answer.contains("JobRun") || !answer["JobRun"].is_object())
        return fail(std::string("Glue returned no job run"));
    return RemoteJobStatus{run_id, glue_job_state(text_at(answer, "/JobRun/JobRunState").value_or("UNKNOWN")),
                           text_at(answer, "/JobRun/LogGroupName"), text_at(answer, "/JobRun/ErrorMessage")};
}

Result<std::string> submit_dataproc_job(const DataprocJobSubmit& job) {
    const std::optional<std::string> uri = chosen_script_uri(job.script);
    // Refused before an endpoint is chosen or a token fetched, as an inline script with no bucket
    // cannot reach the cluster.
    if (!uri && !job.staging_bucket) return fail(fmt::format(fmt::runtime(kDataprocNoStaging), job.project));
    // ":submit" is joined on after the segments are encoded; as part of a segment its colon could
    // be percent-encoded and the method name lost.
    const std::string path = dataproc_jobs_path(job.project, job.region) + ":submit";
    // An endpoint that may not carry a token is refused before one is fetched.
    const ServiceEndpoint ep = KORVU_TRY(dataproc_endpoint());
    const std::string token = KORVU_TRY(dataproc_token(job.access_token));
    std::string main_file;
    if (uri) {
        main_file = *uri;
    } else {
        const std::string key = adhoc_script_key();
        // The token fetched for the submission also writes the script to Cloud Storage, so its
        // account needs access to the bucket as well as to Dataproc.
        objstore::GcsOptions where{*job.staging_bucket, ""};
        where.access_token = token;
        KORVU_TRY_VOID(put_script(objstore::make_gcs_store(where), "GCS", key, job.script.script));
        main_file = fmt::format("gs://{}/{}", *job.staging_bucket, key);
    }
    Json pyspark = Json::object();
    pyspark["mainPythonFileUri"] = std::move(main_file);
    Json inner = Json::object();
    // The job goes to an existing cluster, given by name; none is created for it.
    inner["placement"] = Json{{"clusterName", job.cluster}};
    inner["pysparkJob"] = std::move(pyspark);
    Json body = Json::object();
    body["job"] = std::move(inner);
    const Exchange r = KORVU_TRY(dataproc_call(ep, "POST", path, token, to_json_text(body), kSubmitTimeoutS));
    if (!success(r.status)) return fail(fmt::format("Dataproc submit error {}: {}", status_words(r.status), r.body));
    const Json answer = KORVU_TRY(answer_json(r.body));
    if (auto id = text_at(answer, "/reference/jobId")) return *id;
    return fail(std::string("Dataproc did not return a jobId"));
}

Result<RemoteJobStatus> poll_dataproc_job(const std::string& job_id, std::string_view project,
                                          std::string_view region, const std::optional<std::string>& access_token) {
    // The job id is encoded as one more segment behind the same jobs path that the submission
    // used, so project and region must match those of the submit.
    const std::string path = dataproc_jobs_path(project, region) + encode_path_segments({job_id});
    // Same order as in the submit: the endpoint is checked before a token is obtained for it.
    const ServiceEndpoint ep = KORVU_TRY(dataproc_endpoint());
    const std::string token = KORVU_TRY(dataproc_token(access_token));
    const Exchange r = KORVU_TRY(dataproc_call(ep, "GET", path, token, "", kPollTimeoutS));
    if (!success(r.status)) return fail(fmt::format("Dataproc poll error {}: {}", status_words(r.status), r.body));
    const Json answer = KORVU_TRY(answer_json(r.body));
    return RemoteJobStatus{job_id, dataproc_job_state(text_at(answer, "/status/state").value_or("UNKNOWN")),
                           text_at(answer, "/driverOutputResourceUri"), text_at(answer, "/status/details")};
}

}  // namespace korvu
