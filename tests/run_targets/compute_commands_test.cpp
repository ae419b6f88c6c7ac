// The remote compute commands through the dispatcher against the loopback
// stand-ins of EMR Serverless, Glue (both SigV4-checked by the npm signer) and
// Dataproc: what each submit sends, how each poll maps the service's states,
// and the input refused before anything leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/run_targets/compute_jobs.hpp"
#include "tests/fakes/aws_compute_fake.hpp"
#include "tests/fakes/dataproc_fake.hpp"
#include "tests/fakes/gcs_fake.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

using testsupport::ScopedEnv;

constexpr const char* kKeyId = "AKIDCOMPUTE";
constexpr const char* kSecret = "compute-secret";
constexpr const char* kSparkParameters = "--conf spark.submit.pyFiles=local:///dev/stdin";

struct ScriptCase {
    const char* name;
    Json script_uri;  //!< null: the key is left out
    bool send_key;
    const char* script;
    std::string expected;
};

// The entry point / main file / job argument each script form selects.
std::vector<ScriptCase> script_cases() {
    return {
        {"location with blanks around it wins", " \ts3://b/main.py \n", true, "print(1)", "s3://b/main.py"},
        {"absent location", nullptr, false, "print(1)", script_data_uri("print(1)")},
        {"null location", nullptr, true, "print(1)", script_data_uri("print(1)")},
        {"blank location", "   ", true, " print(2) ", script_data_uri(" print(2) ")},
        {"empty script", nullptr, false, "", "data:text/plain;base64,"},
    };
}

Json with_script(Json args, const ScriptCase& c) {
    args["script"] = c.script;
    if (c.send_key) args["scriptUri"] = c.script_uri;
    return args;
}

class AwsCompute : public testsupport::CommandFixture {
protected:
    fakes::AwsComputeFake aws{kKeyId, kSecret};
    ScopedEnv emr{"KORVUDB_EMR_SERVERLESS_ENDPOINT", aws.endpoint()};
    ScopedEnv glue{"KORVUDB_GLUE_ENDPOINT", aws.endpoint()};
    ScopedEnv key_id{"AWS_ACCESS_KEY_ID", kKeyId};
    ScopedEnv secret{"AWS_SECRET_ACCESS_KEY", kSecret};
    ScopedEnv token{"AWS_SESSION_TOKEN", nullptr};
    ScopedEnv file{"AWS_SHARED_CREDENTIALS_FILE", nullptr};
    ScopedEnv profile{"AWS_PROFILE", nullptr};

    Json last_request() {
        const Json all = aws.requests();
        return all.empty() ? Json() : all.back();
    }
    void expect_signed_by_the_fake() {
        for (const auto& r : aws.requests()) EXPECT_EQ(r["refused"], "") << r.dump();
    }
};

TEST_F(AwsCompute, EmrSubmitSendsTheStartJobRunBodyAndAnswersTheRunId) {
    for (const auto& c : script_cases()) {
        SCOPED_TRACE(c.name);
        const Json id = value("submit_emr_job", with_script({{"appId", "app-1"}, {"region", "us-east-1"},
                                                             {"roleArn", "arn:aws:iam::1:role/r"}},
                                                            c));
        ASSERT_TRUE(id.is_string());
        EXPECT_TRUE(id.get<std::string>().starts_with("jr-"));
        const Json sent = last_request();
        EXPECT_EQ(sent["method"], "POST");
        EXPECT_EQ(sent["path"], "/applications/app-1/jobruns");
        // Member order and the absence of any other member are part of the form.
        EXPECT_EQ(sent["body"], R"({"executionRoleArn":"arn:aws:iam::1:role/r","jobDriver":{"sparkSubmit":{"entryPoint":)" +
                                    Json(c.expected).dump() + R"(,"sparkSubmitParameters":")" + kSparkParameters +
                                    R"("}},"configurationOverrides":{}})");
        EXPECT_EQ(sent["signed"], "content-type;host;x-amz-date");
        EXPECT_EQ(sent["token"], nullptr);
    }
    expect_signed_by_the_fake();
}

TEST_F(AwsCompute, ASessionTokenIsSentAndSigned) {
    ScopedEnv with_token{"AWS_SESSION_TOKEN", " session-1 "};
    value("submit_emr_job", {{"script", ""}, {"appId", "app-1"}, {"region", "us-east-1"}, {"roleArn", "r"}});
    value("poll_glue_job", {{"runId", "as-RUNNING"}, {"jobName", "nightly"}, {"region", "us-east-1"}});
    for (const auto& r : aws.requests()) {
        EXPECT_EQ(r["token"], "session-1");
        EXPECT_NE(r["signed"].get<std::string>().find(";x-amz-security-token"), std::string::npos) << r.dump();
    }
    expect_signed_by_the_fake();
}

TEST_F(AwsCompute, EmrPollMapsTheServiceStates) {
    struct Case {
        const char* service_state;  //!< "" : an answer without jobRun
        const char* state;
    };
    const Case cases[] = {{"SUBMITTED", "RUNNING"}, {"PENDING", "RUNNING"},   {"SCHEDULED", "RUNNING"},
                          {"RUNNING", "RUNNING"},   {"SUCCESS", "SUCCEEDED"}, {"FAILED", "FAILED"},
                          {"CANCELLED", "FAILED"},  {"SUCCEEDED", "PENDING"}, {"running", "PENDING"},
                          {"QUEUED", "PENDING"},    {"", "PENDING"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service_state);
        const std::string id = std::string("as-") + c.service_state;
        const Json got = value("poll_emr_job", {{"jobRunId", id}, {"appId", "app-1"}, {"region", "eu-west-1"}});
        const bool empty = *c.service_state == '\0';
        Json expected = Json::object();
        expected["job_id"] = id;
        expected["state"] = c.state;
        expected["log_uri"] = empty ? Json(nullptr) : Json("s3://logs/app-1/");
        expected["error"] = empty ? Json(nullptr) : Json(std::string("details of ") + c.service_state);
        EXPECT_EQ(got.dump(), expected.dump());
        EXPECT_EQ(last_request()["method"], "GET");
    }
    expect_signed_by_the_fake();
}

TEST_F(AwsCompute, EmrIdsArePathSegmentsAndTheRegionAHostLabel) {
    // Encoded once on the wire, twice in the canonical path: the signer checks it.
    value("poll_emr_job", {{"jobRunId", "as-RUNNING"}, {"appId", "app 1/x"}, {"region", "us-east-1"}});
    EXPECT_EQ(last_request()["path"], "/applications/app%201%2Fx/jobruns/as-RUNNING");
    expect_signed_by_the_fake();

    const std::size_t sent = aws.requests().size();
    for (const char* region : {"us-east-1.evil.example", "EU-WEST-1", ""}) {
        SCOPED_TRACE(region);
        EXPECT_EQ(error("poll_emr_job", {{"jobRunId", "j"}, {"appId", "a"}, {"region", region}}),
                  std::string("invalid AWS region: ") + region);
        EXPECT_EQ(error("submit_emr_job", {{"script", ""}, {"appId", "a"}, {"region", region}, {"roleArn", "r"}}),
                  std::string("invalid AWS region: ") + region);
    }
    EXPECT_EQ(aws.requests().size(), sent);
}

TEST_F(AwsCompute, EmrRefusalsAnswerTheStatusAndTheBody) {
    EXPECT_EQ(error("submit_emr_job", {{"script", ""}, {"appId", "app-400"}, {"region", "us-east-1"}, {"roleArn", "r"}}),
              "EMR API error 400 Bad Request: ");
    const std::string missing =
        error("poll_emr_job", {{"jobRunId", "jr-none"}, {"appId", "app-1"}, {"region", "us-east-1"}});
    EXPECT_EQ(missing, R"(EMR poll error 404 Not Found: {"message":"Job run jr-none does not exist"})");
}

TEST_F(AwsCompute, GlueSubmitSendsOneJobArgument) {
    for (const auto& c : script_cases()) {
        SCOPED_TRACE(c.name);
        const Json id = value("submit_glue_job", with_script({{"jobName", "nightly"}, {"region", "EU-WEST-1"},
                                                              {"roleArn", "ignored"}},
                                                             c));
        EXPECT_TRUE(id.get<std::string>().starts_with("jr_glue_"));
        const Json sent = last_request();
        EXPECT_EQ(sent["target"], "AWSGlue.StartJobRun");
        const bool by_location = c.expected == "s3://b/main.py";
        Json args = Json::object();
        args[by_location ? "--korvu_script_uri" : "--korvu_inline_script"] = by_location ? c.expected : c.script;
        EXPECT_EQ(sent["body"], Json({{"JobName", "nightly"}, {"Arguments", args}}).dump());
    }
    expect_signed_by_the_fake();
    EXPECT_EQ(error("submit_glue_job", {{"script", ""}, {"jobName", "no-id"}, {"region", "us-east-1"}, {"roleArn", ""}}),
              "Glue did not return a run ID");
}

TEST_F(AwsCompute, GluePollMapsTheRunStates) {
    struct Case {
        const char* run_state;  //!< "" : a run without a state
        const char* state;
    };
    // A stopped or expired run never goes on: PENDING would keep the page polling for ever.
    const Case cases[] = {{"STARTING", "RUNNING"}, {"RUNNING", "RUNNING"}, {"STOPPING", "RUNNING"},
                          {"SUCCEEDED", "SUCCEEDED"}, {"FAILED", "FAILED"}, {"ERROR", "FAILED"},
                          {"TIMEOUT", "FAILED"},   {"STOPPED", "FAILED"},  {"EXPIRED", "FAILED"},
                          {"WAITING", "PENDING"},  {"running", "PENDING"}, {"", "PENDING"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run_state);
        const std::string id = std::string("as-") + c.run_state;
        const Json got = value("poll_glue_job", {{"runId", id}, {"jobName", "nightly"}, {"region", "us-east-1"}});
        const bool empty = *c.run_state == '\0';
        Json expected = Json::object();
        expected["job_id"] = id;
        expected["state"] = c.state;
        expected["log_uri"] = empty ? Json(nullptr) : Json("/aws-glue/jobs");
        expected["error"] = empty ? Json(nullptr) : Json(std::string("details of ") + c.run_state);
        EXPECT_EQ(got.dump(), expected.dump());
        EXPECT_EQ(last_request()["body"], R"({"JobName":"nightly","RunId":")" + id + R"(","PredecessorsIncluded":false})");
    }
    expect_signed_by_the_fake();
    EXPECT_EQ(error("poll_glue_job", {{"runId", "no-run"}, {"jobName", "nightly"}, {"region", "us-east-1"}}),
              "Glue returned no job run");
}

// The fault: a region Glue's table does not know went to us-east-1, where a
// job of the same name could run.
TEST_F(AwsCompute, GlueRefusesARegionItDoesNotKnowUnsent) {
    EXPECT_EQ(error("submit_glue_job", {{"script", ""}, {"jobName", "nightly"}, {"region", "mars-1"}, {"roleArn", ""}}),
              "invalid AWS region: mars-1");
    EXPECT_EQ(error("poll_glue_job", {{"runId", "r"}, {"jobName", "nightly"}, {"region", "us-esat-1"}}),
              "invalid AWS region: us-esat-1");
    EXPECT_TRUE(aws.requests().empty());
}

TEST_F(AwsCompute, CredentialsComeFromTheEnvironmentElseTheSharedFileUnderHome) {
    testing::TempDir home;
    std::filesystem::create_directories(home.path() / ".aws");
    std::ofstream(home.path() / ".aws" / "credentials")
        << "[default]\naws_access_key_id = " << kKeyId << "\naws_secret_access_key = " << kSecret << "\n";
    ScopedEnv h{"HOME", home.path().string()};
    ScopedEnv id{"AWS_ACCESS_KEY_ID", nullptr};
    ScopedEnv sk{"AWS_SECRET_ACCESS_KEY", nullptr};
    const Json poll = {{"jobRunId", "as-RUNNING"}, {"appId", "app-1"}, {"region", "us-east-1"}};
    EXPECT_EQ(value("poll_emr_job", poll)["state"], "RUNNING");
    expect_signed_by_the_fake();

    const std::size_t sent = aws.requests().size();
    ScopedEnv p{"AWS_PROFILE", "nope"};
    const std::string path = (home.path() / ".aws" / "credentials").string();
    EXPECT_EQ(error("poll_emr_job", poll), "AWS profile `nope` not found in " + path);
    EXPECT_EQ(error("poll_glue_job", {{"runId", "r"}, {"jobName", "j"}, {"region", "us-east-1"}}),
              "AWS profile `nope` not found in " + path);
    EXPECT_EQ(aws.requests().size(), sent);
}

TEST_F(AwsCompute, ArgumentsAreReadInOrderBeforeAnythingIsSent) {
    EXPECT_EQ(error("submit_emr_job", {{"appId", "a"}}),
              "invalid args `script` for command `submit_emr_job`: command submit_emr_job missing required key script");
    EXPECT_EQ(error("submit_glue_job", {{"script", ""}, {"scriptUri", 3}}).rfind(
                  "invalid args `scriptUri` for command `submit_glue_job`: ", 0),
              0u);
    EXPECT_TRUE(aws.requests().empty());
}

class DataprocCompute : public testsupport::CommandFixture {
protected:
    fakes::GcsFake google{"unused"};
    fakes::DataprocFake dataproc{
        [this](const std::string& token) { return token == "dp-token" || google.issued(token); }};
    ScopedEnv api{"KORVUDB_DATAPROC_ENDPOINT", dataproc.base_url()};
    ScopedEnv oauth{"KORVUDB_GOOGLE_OAUTH_ENDPOINT", google.token_url()};

    Json submit_args(const ScriptCase& c, Json token = "dp-token") {
        return with_script({{"project", "proj"}, {"region", "europe-west1"}, {"cluster", "etl"}, {"gcpAccessToken", token}},
                           c);
    }
};

TEST_F(DataprocCompute, SubmitSendsThePySparkJobAndAnswersItsId) {
    for (const auto& c : script_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(value("submit_dataproc_job", submit_args(c)).get<std::string>().starts_with("job-"));
        const auto sent = dataproc.requests().back();
        EXPECT_EQ(sent["path"], "/v1/projects/proj/regions/europe-west1/jobs:submit");
        EXPECT_EQ(sent["body"], R"({"job":{"placement":{"clusterName":"etl"},"pysparkJob":{"mainPythonFileUri":)" +
                                    Json(c.expected).dump() + "}}}");
    }
    const std::string refused = error("submit_dataproc_job", {{"script", ""}, {"project", "refused"}, {"region", "r"},
                                                              {"cluster", "c"}, {"gcpAccessToken", "dp-token"}});
    EXPECT_TRUE(refused.starts_with("Dataproc submit error 403 Forbidden: {\"error\":")) << refused;
}

TEST_F(DataprocCompute, PollMapsTheJobStates) {
    struct Case {
        const char* job_state;  //!< "" : an answer without status
        const char* state;
    };
    const Case cases[] = {{"DONE", "SUCCEEDED"},     {"ERROR", "FAILED"},          {"CANCELLED", "FAILED"},
                          {"CANCEL_PENDING", "FAILED"}, {"CANCEL_STARTED", "FAILED"}, {"PENDING", "RUNNING"},
                          {"SETUP_DONE", "RUNNING"},  {"RUNNING", "RUNNING"},       {"QUEUED", "PENDING"},
                          {"done", "PENDING"},        {"", "PENDING"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job_state);
        // The answer names another job: the poll echoes the id it was asked about.
        const std::string id = std::string("as-") + c.job_state;
        const Json got = value("poll_dataproc_job",
                               {{"jobId", id}, {"project", "proj"}, {"region", "europe-west1"}, {"gcpAccessToken", "dp-token"}});
        const bool empty = *c.job_state == '\0';
        Json expected = Json::object();
        expected["job_id"] = id;
        expected["state"] = c.state;
        expected["log_uri"] = empty ? Json(nullptr) : Json("gs://dataproc-staging/driveroutput/" + id);
        expected["error"] = empty ? Json(nullptr) : Json(std::string("details of ") + c.job_state);
        EXPECT_EQ(got.dump(), expected.dump());
    }
}

TEST_F(DataprocCompute, AnEndpointOffHttpsIsRefusedBeforeATokenIsFetched) {
    testing::TempDir dir;
    const auto adc = dir.path() / "adc.json";
    std::ofstream(adc) << google.authorized_user_json();
    ScopedEnv credentials{"GOOGLE_APPLICATION_CREDENTIALS", adc.string()};
    ScopedEnv plain{"KORVUDB_DATAPROC_ENDPOINT", "http://dataproc.example.com"};
    EXPECT_EQ(error("poll_dataproc_job", {{"jobId", "j"}, {"project", "p"}, {"region", "r"}, {"gcpAccessToken", nullptr}}),
              "Refusing to send credentials over plain http to a non-loopback host; use https");
    EXPECT_EQ(google.token_requests(), 0);
}

TEST_F(DataprocCompute, ProjectRegionAndJobIdArePathSegments) {
    const std::string got = error("poll_dataproc_job", {{"jobId", "j/../x"}, {"project", "p q"}, {"region", "r?s"},
                                                        {"gcpAccessToken", "dp-token"}});
    EXPECT_EQ(dataproc.requests().back()["path"], "/v1/projects/p%20q/regions/r%3Fs/jobs/j%2F..%2Fx");
    EXPECT_TRUE(got.starts_with("Dataproc poll error 404 Not Found: ")) << got;
}

// The fault: the BYOC page sends gcpAccessToken null, which the commands
// refused, so Dataproc never ran from the page.
TEST_F(DataprocCompute, ANullTokenTakesTheApplicationDefaultCredentials) {
    testing::TempDir dir;
    const auto adc = dir.path() / "adc.json";
    std::ofstream(adc) << google.authorized_user_json();
    ScopedEnv credentials{"GOOGLE_APPLICATION_CREDENTIALS", adc.string()};
    const ScriptCase script{"inline", nullptr, false, "print(1)", ""};
    for (const Json& token : {Json(nullptr), Json("  ")}) {
        SCOPED_TRACE(token.dump());
        const std::string id = value("submit_dataproc_job", submit_args(script, token));
        const Json first = value("poll_dataproc_job", {{"jobId", id}, {"project", "proj"}, {"region", "europe-west1"},
                                                       {"gcpAccessToken", token}});
        EXPECT_EQ(first["state"], "RUNNING");
        EXPECT_EQ(value("poll_dataproc_job", {{"jobId", id}, {"project", "proj"}, {"region", "europe-west1"}})["state"],
                  "SUCCEEDED");
    }
    EXPECT_GE(google.token_requests(), 1);

    // No token, no application-default file, no metadata server: said so, nothing sent.
    testing::TempDir empty_home;
    ScopedEnv no_file{"GOOGLE_APPLICATION_CREDENTIALS", nullptr};
    ScopedEnv no_sdk{"CLOUDSDK_CONFIG", nullptr};
    ScopedEnv home{"HOME", empty_home.path().string()};
    ScopedEnv metadata{"KORVUDB_GCE_METADATA_ENDPOINT", "http://127.0.0.1:" + std::to_string(fakes::free_port())};
    const std::size_t sent = dataproc.requests().size();
    EXPECT_EQ(error("submit_dataproc_job", submit_args(script, nullptr)),
              "Dataproc needs gcpAccessToken or application default credentials");
    EXPECT_EQ(error("poll_dataproc_job", {{"jobId", "job-1"}, {"project", "proj"}, {"region", "europe-west1"}}),
              "Dataproc needs gcpAccessToken or application default credentials");
    EXPECT_EQ(dataproc.requests().size(), sent);
}

}  // namespace
}  // namespace korvu
