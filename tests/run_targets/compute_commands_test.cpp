// The remote compute commands through the dispatcher against the loopback
// stand-ins of EMR Serverless, Glue (both SigV4-checked by the npm signer) and
// Dataproc, which check requests as the services' published models do: what
// each submit sends and stages, how each poll maps the service's states, and
// the input refused before anything leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/run_targets/compute_jobs.hpp"
#include "tests/fakes/aws_compute_fake.hpp"
#include "tests/fakes/dataproc_fake.hpp"
#include "tests/fakes/gcs_fake.hpp"
#include "tests/fakes/s3rver.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

using testsupport::ScopedEnv;

// The staged object store's keys are the ones the AWS stand-in checks too.
constexpr const char* kKeyId = fakes::S3rver::access_key;
constexpr const char* kSecret = fakes::S3rver::secret_key;
// Pasted unescaped into the JSON body the EMR test expects, so it must hold no quote or backslash.
constexpr const char* kSparkParameters = "--conf spark.submit.pyFiles=local:///dev/stdin";
constexpr const char* kBucket = "korvu-staging";
constexpr const char* kStagedPrefix = "korvudb-scripts/adhoc-";

// One combination of `script` and `scriptUri`. `script_uri` and `send_key` together tell a key
// that is left out from one that is sent as null, since a caller may do either.
struct ScriptCase {
    const char* name;
    Json script_uri;  //!< null: the key is left out
    bool send_key;
    const char* script;
    std::string location;  //!< what the job is given; empty: the script, staged
};

// The entry point / main file / job argument each script form selects, with
// a location in the store the service reads (`scheme` "s3" or "gs").
std::vector<ScriptCase> script_cases(const std::string& scheme) {
    const std::string uri = scheme + "://b/main.py";
    return {
        {"location with blanks around it wins", " \t" + uri + " \n", true, "print(1)", uri},
        {"absent location", nullptr, false, "print(1)", ""},
        {"null location", nullptr, true, "print(1)", ""},
        {"blank location", "   ", true, " print(2) ", ""},
        {"empty script", nullptr, false, "", ""},
    };
}

// Takes `args` by value, so the caller's base arguments stay as they were. Without `send_key` the
// key is not there at all.
Json with_script(Json args, const ScriptCase& c) {
    args["script"] = c.script;
    if (c.send_key) args["scriptUri"] = c.script_uri;
    return args;
}

// Puts run targets straight into the table, so a test can set up any configuration, even one with
// a placeholder bucket. The knowledge base has to be open first, which is why each SetUp below
// begins with `open_kb`.
class ComputeCommands : public testsupport::CommandFixture {
protected:
    // A run target whose settings the ad-hoc submits take their staging bucket from.
    void add_run_target(const std::string& id, const std::string& kind, const Json& config) {
        // Doubles each single quote for the SQL literal, so it's becomes it''s. Only the
        // configuration gets this; `id` and `kind` are pasted as they are and must contain no
        // quote.
        std::string quoted;
        for (char c : to_json_text(config)) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        exec("INSERT INTO run_targets (run_target_id, kind, name, config_json) VALUES ('" + id + "', '" + kind +
             "', 'x', '" + quoted + "')");
    }
};

class AwsCompute : public ComputeCommands {
protected:
    void SetUp() override {
        open_kb();
        // Another application's bucket is never taken.
        add_run_target("rt_other", "aws_emr_serverless",
                       {{"application_id", "app-2"}, {"s3_staging_bucket", "elsewhere"}});
        // `configured` is false, yet submits for app-1 still stage into this target's bucket: the
        // application id is what selects it.
        add_run_target("rt_emr", "aws_emr_serverless",
                       {{"configured", false}, {"application_id", "app-1"}, {"s3_staging_bucket", kBucket}});
    }
    // What s3rver keeps under the bucket, by key.
    std::map<std::string, std::string> staged() {
        std::map<std::string, std::string> out;
        const std::filesystem::path root = std::filesystem::path(s3.data_dir()) / kBucket;
        // s3rver keeps each object's content in a file named after the key plus this suffix, so
        // korvudb-scripts/adhoc-1.py._S3rver_object stands for the key korvudb-scripts/adhoc-1.py.
        constexpr std::string_view suffix = "._S3rver_object";
        // The directory iterator would throw on a missing directory; no directory simply means
        // nothing is staged.
        if (!std::filesystem::exists(root)) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            std::string key = std::filesystem::relative(e.path(), root).string();
            // Directories and files without the suffix are not object contents and would spoil the
            // counts.
            if (!e.is_regular_file() || !key.ends_with(suffix)) continue;
            key.resize(key.size() - suffix.size());
            std::ifstream in(e.path(), std::ios::binary);
            out[key] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }

    fakes::S3rver s3{{kBucket}};
    ScopedEnv s3_endpoint{"KORVUDB_S3_ENDPOINT", s3.endpoint()};
    fakes::AwsComputeFake aws{kKeyId, kSecret};
    ScopedEnv emr{"KORVUDB_EMR_SERVERLESS_ENDPOINT", aws.endpoint()};
    ScopedEnv glue{"KORVUDB_GLUE_ENDPOINT", aws.endpoint()};
    ScopedEnv key_id{"AWS_ACCESS_KEY_ID", kKeyId};
    ScopedEnv secret{"AWS_SECRET_ACCESS_KEY", kSecret};
    // Kept unset because a token from the host's environment would add a signed header, and the
    // submit test expects exactly content-type;host;x-amz-date.
    ScopedEnv token{"AWS_SESSION_TOKEN", nullptr};
    // With no file named here, the lookup falls back to .aws/credentials under HOME, which the
    // shared file test relies on.
    ScopedEnv file{"AWS_SHARED_CREDENTIALS_FILE", nullptr};
    ScopedEnv profile{"AWS_PROFILE", nullptr};

    // An empty log gives a null Json, so a comparison fails instead of reading the back of an
    // empty array.
    Json last_request() {
        const Json all = aws.requests();
        return all.empty() ? Json() : all.back();
    }
    // Goes through every request so far, not just the last, and prints the whole request when one
    // was refused. An empty log passes, so it does not show that something was sent.
    void expect_signed_by_the_fake() {
        for (const auto& r : aws.requests()) EXPECT_EQ(r["refused"], "") << r.dump();
    }
};

// The fault: an inline script went as a data: URI entry point of hundreds of
// characters and no client token went at all; the service refuses both.
TEST_F(AwsCompute, EmrSubmitStagesAnInlineScriptAndSendsAClientToken) {
    // Gathered over all rows, so a client token that comes back in a later submit is caught as
    // well.
    std::set<std::string> tokens;
    for (const auto& c : script_cases("s3")) {
        SCOPED_TRACE(c.name);
        // Objects staged by earlier rows stay in the bucket, so each row needs its own starting
        // point to tell what it added.
        const auto before = staged();
        const Json id = value("submit_emr_job", with_script({{"appId", "app-1"}, {"region", "us-east-1"},
                                                             {"roleArn", "arn:aws:iam::1:role/r"}},
                                                            c));
        ASSERT_TRUE(id.is_string());
        EXPECT_TRUE(id.get<std::string>().starts_with("jr-"));
        const Json sent = last_request();
        EXPECT_EQ(sent["method"], "POST");
        EXPECT_EQ(sent["path"], "/applications/app-1/jobruns");
        // Parsed only to get at the client token, which cannot be known beforehand. The check
        // further down compares the raw text with that token put back in.
        const Json body = Json::parse(sent["body"].get<std::string>());
        std::string location = c.location;
        if (location.empty()) {
            // One new object holding the script as sent, and the job pointed at it.
            auto after = staged();
            // The difference is taken by key. Had the submit overwritten an earlier script,
            // nothing would be left and the size check would fail.
            for (const auto& [key, text] : before) after.erase(key);
            ASSERT_EQ(after.size(), 1u);
            EXPECT_TRUE(after.begin()->first.starts_with(kStagedPrefix)) << after.begin()->first;
            EXPECT_TRUE(after.begin()->first.ends_with(".py"));
            EXPECT_EQ(after.begin()->second, c.script);
            location = std::string("s3://") + kBucket + "/" + after.begin()->first;
        } else {
            // A given location means that nothing is uploaded, even though this row sends a script
            // too.
            EXPECT_EQ(staged().size(), before.size());
        }
        // The default turns a missing token into "", which fails the prefix check instead of
        // throwing.
        const std::string token = body.value("clientToken", "");
        EXPECT_TRUE(token.starts_with("korvudb-")) << token;
        // `second` is false when the token was already in the set.
        EXPECT_TRUE(tokens.insert(token).second) << "token reused: " << token;
        // Member order and the absence of any other member are part of the form.
        EXPECT_EQ(sent["body"], R"({"executionRoleArn":"arn:aws:iam::1:role/r","jobDriver":{"sparkSubmit":{"entryPoint":)" +
                                    Json(location).dump() + R"(,"sparkSubmitParameters":")" + kSparkParameters +
                                    R"("}},"configurationOverrides":{},"clientToken":)" + Json(token).dump() + "}");
        // The header list of the JSON signing form. With no session token there is neither a
        // fourth entry nor a token header.
        EXPECT_EQ(sent["signed"], "content-type;host;x-amz-date");
        EXPECT_EQ(sent["token"], nullptr);
    }
    expect_signed_by_the_fake();
}

TEST_F(AwsCompute, EmrInlineScriptWithoutAStagingBucketIsRefusedUnsent) {
    const std::string refusal =
        "EMR Serverless needs a staging location for an inline script: set s3_staging_bucket on an EMR Serverless run "
        "target of application app-3, or give scriptUri";
    // No target of the application, then one whose bucket is a placeholder.
    EXPECT_EQ(error("submit_emr_job", {{"script", "print(1)"}, {"appId", "app-3"}, {"region", "us-east-1"}, {"roleArn", "r"}}),
              refusal);
    add_run_target("rt_3", "aws_emr_serverless", {{"application_id", "app-3"}, {"s3_staging_bucket", "REPLACE_ME"}});
    EXPECT_EQ(error("submit_emr_job", {{"script", "print(1)"}, {"appId", "app-3"}, {"region", "us-east-1"}, {"roleArn", "r"}}),
              refusal);
    // Checked before the submits below, which do reach the service.
    EXPECT_TRUE(aws.requests().empty());
    EXPECT_TRUE(staged().empty());
    // A location needs no bucket; one longer than the service's 256 characters is its refusal.
    EXPECT_TRUE(value("submit_emr_job", {{"script", ""}, {"scriptUri", "s3://b/main.py"}, {"appId", "app-3"},
                                         {"region", "us-east-1"}, {"roleArn", "r"}})
                    .is_string());
    const std::string too_long = error("submit_emr_job", {{"script", ""}, {"scriptUri", "s3://b/" + std::string(250, 'x') + ".py"},
                                                          {"appId", "app-3"}, {"region", "us-east-1"}, {"roleArn", "r"}});
    EXPECT_TRUE(too_long.starts_with("EMR API error 400 Bad Request: ")) << too_long;
    EXPECT_NE(too_long.find("entryPoint"), std::string::npos) << too_long;
}

TEST_F(AwsCompute, ASessionTokenIsSentAndSigned) {
    // Overrides the fixture's unset variable until the test ends. The blanks around the value have
    // to be trimmed, since the header must read "session-1".
    ScopedEnv with_token{"AWS_SESSION_TOKEN", " session-1 "};
    value("submit_emr_job", {{"script", ""}, {"scriptUri", "s3://b/main.py"}, {"appId", "app-1"}, {"region", "us-east-1"},
                             {"roleArn", "r"}});
    value("poll_glue_job", {{"runId", "as-RUNNING"}, {"jobName", "nightly"}, {"region", "us-east-1"}});
    // One EMR and one Glue request are in the log, so both commands are covered.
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
    // States are matched exactly and by case. SUCCEEDED, which is Glue's word and not this
    // service's, and "running" are treated like any unknown state and give PENDING, so a caller
    // goes on polling.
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
        // With no job run in the answer, both fields are still present, as null.
        expected["log_uri"] = empty ? Json(nullptr) : Json("s3://logs/app-1/");
        // The service's details are passed on in any state, not only for failures.
        expected["error"] = empty ? Json(nullptr) : Json(std::string("details of ") + c.service_state);
        // Compared as text, so an extra member, a missing one or "" in place of null fails.
        EXPECT_EQ(got.dump(), expected.dump());
        EXPECT_EQ(last_request()["method"], "GET");
    }
    expect_signed_by_the_fake();
}

TEST_F(AwsCompute, EmrIdsArePathSegmentsAndTheRegionAHostLabel) {
    // Encoded once on the wire, twice in the canonical path: the signer checks it.
    value("poll_emr_job", {{"jobRunId", "as-RUNNING"}, {"appId", "app 1/x"}, {"region", "us-east-1"}});
    // The slash in the id becomes %2F, so "app 1/x" stays one segment and cannot change which
    // resource the path names.
    EXPECT_EQ(last_request()["path"], "/applications/app%201%2Fx/jobruns/as-RUNNING");
    expect_signed_by_the_fake();

    // Taken after the valid poll, so the last check shows that the refused calls added no request.
    const std::size_t sent = aws.requests().size();
    // The region becomes a label of the host name. A dot would make it a different host, and an
    // empty one leaves no label at all; upper case is refused here too, though Glue takes it.
    for (const char* region : {"us-east-1.evil.example", "EU-WEST-1", ""}) {
        SCOPED_TRACE(region);
        EXPECT_EQ(error("poll_emr_job", {{"jobRunId", "j"}, {"appId", "a"}, {"region", region}}),
                  std::string("invalid AWS region: ") + region);
        // Application "a" has no run target and no scriptUri is given, so a staging refusal would
        // be due as well. Getting the region error shows that the region is checked first.
        EXPECT_EQ(error("submit_emr_job", {{"script", ""}, {"appId", "a"}, {"region", region}, {"roleArn", "r"}}),
                  std::string("invalid AWS region: ") + region);
    }
    EXPECT_EQ(aws.requests().size(), sent);
}

// The answer's body follows the status as received. For app-400 it is empty, so the message ends
// right after the colon and blank. Submit and poll have different prefixes, which tells a caller
// which step failed.
TEST_F(AwsCompute, EmrRefusalsAnswerTheStatusAndTheBody) {
    EXPECT_EQ(error("submit_emr_job", {{"script", ""}, {"scriptUri", "s3://b/main.py"}, {"appId", "app-400"},
                                       {"region", "us-east-1"}, {"roleArn", "r"}}),
              "EMR API error 400 Bad Request: ");
    const std::string missing =
        error("poll_emr_job", {{"jobRunId", "jr-none"}, {"appId", "app-1"}, {"region", "us-east-1"}});
    EXPECT_EQ(missing, R"(EMR poll error 404 Not Found: {"message":"Job run jr-none does not exist"})");
}

// Glue needs no staging: the script itself travels as a job argument. Only one of the two
// arguments may be present, and the name tells the job whether it holds a location or a script.
TEST_F(AwsCompute, GlueSubmitSendsOneJobArgument) {
    for (const auto& c : script_cases("s3")) {
        SCOPED_TRACE(c.name);
        // An upper-case region is accepted here, where the EMR commands refuse it.
        const Json id = value("submit_glue_job", with_script({{"jobName", "nightly"}, {"region", "EU-WEST-1"},
                                                              {"roleArn", "ignored"}},
                                                             c));
        EXPECT_TRUE(id.get<std::string>().starts_with("jr_glue_"));
        const Json sent = last_request();
        EXPECT_EQ(sent["target"], "AWSGlue.StartJobRun");
        const bool by_location = !c.location.empty();
        Json args = Json::object();
        args[by_location ? "--korvu_script_uri" : "--korvu_inline_script"] = by_location ? c.location : c.script;
        // The whole body is compared, which also shows that `roleArn` is not sent.
        EXPECT_EQ(sent["body"], Json({{"JobName", "nightly"}, {"Arguments", args}}).dump());
    }
    expect_signed_by_the_fake();
    // A successful answer without a run id is an error, since there would be nothing to poll.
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
        // The same text whatever the state; it is null only when the run has no state.
        expected["log_uri"] = empty ? Json(nullptr) : Json("/aws-glue/jobs");
        expected["error"] = empty ? Json(nullptr) : Json(std::string("details of ") + c.run_state);
        EXPECT_EQ(got.dump(), expected.dump());
        EXPECT_EQ(last_request()["body"], R"({"JobName":"nightly","RunId":")" + id + R"(","PredecessorsIncluded":false})");
    }
    expect_signed_by_the_fake();
    // An answer with no run in it is an error, unlike a run without a state, which is PENDING.
    EXPECT_EQ(error("poll_glue_job", {{"runId", "no-run"}, {"jobName", "nightly"}, {"region", "us-east-1"}}),
              "Glue returned no job run");
}

// The fault: a region Glue's table does not know went to us-east-1, where a
// job of the same name could run.
TEST_F(AwsCompute, GlueRefusesARegionItDoesNotKnowUnsent) {
    EXPECT_EQ(error("submit_glue_job", {{"script", ""}, {"jobName", "nightly"}, {"region", "mars-1"}, {"roleArn", ""}}),
              "invalid AWS region: mars-1");
    // Well formed as a host label, so a check of the form alone would let this misspelling
    // through.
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
    // These unset the keys the fixture put in place; with them the file would not be consulted.
    ScopedEnv id{"AWS_ACCESS_KEY_ID", nullptr};
    ScopedEnv sk{"AWS_SECRET_ACCESS_KEY", nullptr};
    const Json poll = {{"jobRunId", "as-RUNNING"}, {"appId", "app-1"}, {"region", "us-east-1"}};
    EXPECT_EQ(value("poll_emr_job", poll)["state"], "RUNNING");
    expect_signed_by_the_fake();

    const std::size_t sent = aws.requests().size();
    // From here on the lookup wants a section the file lacks. It has to fail with the path it
    // read, not fall back to [default].
    ScopedEnv p{"AWS_PROFILE", "nope"};
    const std::string path = (home.path() / ".aws" / "credentials").string();
    EXPECT_EQ(error("poll_emr_job", poll), "AWS profile `nope` not found in " + path);
    // Glue resolves its keys the same way and fails with the same text.
    EXPECT_EQ(error("poll_glue_job", {{"runId", "r"}, {"jobName", "j"}, {"region", "us-east-1"}}),
              "AWS profile `nope` not found in " + path);
    EXPECT_EQ(aws.requests().size(), sent);
}

TEST_F(AwsCompute, ArgumentsAreReadInOrderBeforeAnythingIsSent) {
    // The region and the role are missing too, but `script` is read first and is the one reported.
    EXPECT_EQ(error("submit_emr_job", {{"appId", "a"}}),
              "invalid args `script` for command `submit_emr_job`: command submit_emr_job missing required key script");
    // A `scriptUri` of the wrong type is reported ahead of the missing `jobName`. Only the start
    // is compared, as the rest is the reader's own wording.
    EXPECT_EQ(error("submit_glue_job", {{"script", ""}, {"scriptUri", 3}}).rfind(
                  "invalid args `scriptUri` for command `submit_glue_job`: ", 0),
              0u);
    EXPECT_TRUE(aws.requests().empty());
}

class DataprocCompute : public ComputeCommands {
protected:
    void SetUp() override {
        open_kb();
        google.accept("dp-token");
        add_run_target("rt_dp", "gcp_dataproc", {{"project_id", "proj"}, {"staging_bucket", kBucket}});
    }

    // Declared before `dataproc`, whose token check calls into it, so it is also destroyed after
    // it.
    fakes::GcsFake google{kBucket};
    fakes::DataprocFake dataproc{
        [this](const std::string& token) { return token == "dp-token" || google.issued(token); }};
    ScopedEnv api{"KORVUDB_DATAPROC_ENDPOINT", dataproc.base_url()};
    ScopedEnv oauth{"KORVUDB_GOOGLE_OAUTH_ENDPOINT", google.token_url()};
    ScopedEnv storage{"KORVUDB_GCS_ENDPOINT", google.api_url()};

    // `token` is a Json rather than a string so that a test can pass null.
    Json submit_args(const ScriptCase& c, Json token = "dp-token") {
        return with_script({{"project", "proj"}, {"region", "europe-west1"}, {"cluster", "etl"}, {"gcpAccessToken", token}},
                           c);
    }
};

// The fault: an inline script went as a data: URI main file, which the
// service refuses: it runs a .py file from Cloud Storage only.
TEST_F(DataprocCompute, SubmitStagesAnInlineScriptAndAnswersTheJobId) {
    for (const auto& c : script_cases("gs")) {
        SCOPED_TRACE(c.name);
        // Earlier scripts stay in the bucket, so the new one is found as the difference from this
        // snapshot.
        const auto before = google.objects();
        EXPECT_TRUE(value("submit_dataproc_job", submit_args(c)).get<std::string>().starts_with("job-"));
        const auto sent = dataproc.requests().back();
        EXPECT_EQ(sent["path"], "/v1/projects/proj/regions/europe-west1/jobs:submit");
        std::string location = c.location;
        if (location.empty()) {
            auto after = google.objects();
            for (const auto& [key, text] : before) after.erase(key);
            ASSERT_EQ(after.size(), 1u);
            EXPECT_TRUE(after.begin()->first.starts_with(kStagedPrefix)) << after.begin()->first;
            EXPECT_EQ(after.begin()->second, c.script);
            location = std::string("gs://") + kBucket + "/" + after.begin()->first;
        } else {
            EXPECT_EQ(google.objects().size(), before.size());
        }
        // Compared as text: the job has a cluster and a main file, and no other member.
        EXPECT_EQ(sent["body"], R"({"job":{"placement":{"clusterName":"etl"},"pysparkJob":{"mainPythonFileUri":)" +
                                    Json(location).dump() + "}}}");
    }
    const std::string refused =
        error("submit_dataproc_job", {{"script", ""}, {"scriptUri", "gs://b/main.py"}, {"project", "refused"},
                                      {"region", "r"}, {"cluster", "c"}, {"gcpAccessToken", "dp-token"}});
    EXPECT_TRUE(refused.starts_with("Dataproc submit error 403 Forbidden: {\"error\":")) << refused;
}

TEST_F(DataprocCompute, InlineScriptWithoutAStagingBucketIsRefusedUnsent) {
    // The fixture's run target belongs to project proj, so project other has no bucket to stage
    // into.
    const Json args = {{"script", "print(1)"}, {"project", "other"}, {"region", "europe-west1"}, {"cluster", "etl"},
                       {"gcpAccessToken", "dp-token"}};
    EXPECT_EQ(error("submit_dataproc_job", args),
              "Dataproc needs a staging location for an inline script: set staging_bucket on a Dataproc run target of "
              "project other, or give scriptUri");
    // The refusal comes before both the upload and the submit.
    EXPECT_TRUE(dataproc.requests().empty());
    EXPECT_TRUE(google.objects().empty());
    // A location the service cannot run from is its refusal, passed on.
    Json elsewhere = args;
    // The scheme is not checked on this side: the location goes out as given and the service's 400
    // comes back. No bucket is needed, since a location is given.
    elsewhere["scriptUri"] = "s3://b/main.py";
    const std::string refused = error("submit_dataproc_job", elsewhere);
    EXPECT_TRUE(refused.starts_with("Dataproc submit error 400 Bad Request: ")) << refused;
}

// A job being cancelled already counts as FAILED, unlike a stopping Glue run. The service's own
// PENDING becomes RUNNING, while the PENDING a caller sees stands for a state that is unknown or
// missing.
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
        // Built from the id that was asked about; null along with `error` when the answer has no
        // status.
        expected["log_uri"] = empty ? Json(nullptr) : Json("gs://dataproc-staging/driveroutput/" + id);
        expected["error"] = empty ? Json(nullptr) : Json(std::string("details of ") + c.job_state);
        EXPECT_EQ(got.dump(), expected.dump());
    }
}

TEST_F(DataprocCompute, AnEndpointOffHttpsIsRefusedBeforeATokenIsFetched) {
    testing::TempDir dir;
    const auto adc = dir.path() / "adc.json";
    // Working credentials are in place, so a token could be fetched. That the token count stays at
    // zero therefore shows that the endpoint is checked first.
    std::ofstream(adc) << google.authorized_user_json();
    ScopedEnv credentials{"GOOGLE_APPLICATION_CREDENTIALS", adc.string()};
    ScopedEnv plain{"KORVUDB_DATAPROC_ENDPOINT", "http://dataproc.example.com"};
    // A null token is needed here: with one given, there would be nothing to fetch and the order
    // would not show.
    EXPECT_EQ(error("poll_dataproc_job", {{"jobId", "j"}, {"project", "p"}, {"region", "r"}, {"gcpAccessToken", nullptr}}),
              "Refusing to send credentials over plain http to a non-loopback host; use https");
    EXPECT_EQ(google.token_requests(), 0);
}

// Unlike the AWS region, which goes into the host name, the region here is part of the path, so it
// is encoded instead of refused.
TEST_F(DataprocCompute, ProjectRegionAndJobIdArePathSegments) {
    const std::string got = error("poll_dataproc_job", {{"jobId", "j/../x"}, {"project", "p q"}, {"region", "r?s"},
                                                        {"gcpAccessToken", "dp-token"}});
    // Encoding keeps "j/../x" from climbing out of the jobs path and "r?s" from starting a query
    // string.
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
    // An inline script, so the token obtained has to work for the upload to storage as well as for
    // the job.
    const ScriptCase script{"inline", nullptr, false, "print(1)", ""};
    // A token of blanks only counts as none, the same as null.
    for (const Json& token : {Json(nullptr), Json("  ")}) {
        SCOPED_TRACE(token.dump());
        const std::string id = value("submit_dataproc_job", submit_args(script, token));
        const Json first = value("poll_dataproc_job", {{"jobId", id}, {"project", "proj"}, {"region", "europe-west1"},
                                                       {"gcpAccessToken", token}});
        EXPECT_EQ(first["state"], "RUNNING");
        // Here the token key is left out altogether, which has to work like null.
        EXPECT_EQ(value("poll_dataproc_job", {{"jobId", id}, {"project", "proj"}, {"region", "europe-west1"}})["state"],
                  "SUCCEEDED");
    }
    // A lower bound only, so the test does not settle whether a token is reused between commands.
    EXPECT_GE(google.token_requests(), 1);

    // No token, no application-default file, no metadata server: said so, nothing sent.
    testing::TempDir empty_home;
    // This and the next three settings each close off one source of default credentials; leaving
    // one open could let the host's own account in.
    ScopedEnv no_file{"GOOGLE_APPLICATION_CREDENTIALS", nullptr};
    ScopedEnv no_sdk{"CLOUDSDK_CONFIG", nullptr};
    ScopedEnv home{"HOME", empty_home.path().string()};
    // A free port has no listener, so the metadata lookup fails at once on loopback.
    ScopedEnv metadata{"KORVUDB_GCE_METADATA_ENDPOINT", "http://127.0.0.1:" + std::to_string(fakes::free_port())};
    // The jobs above are already in the log, so the final check compares counts instead of
    // expecting none.
    const std::size_t sent = dataproc.requests().size();
    EXPECT_EQ(error("submit_dataproc_job", submit_args(script, nullptr)),
              "Dataproc needs gcpAccessToken or application default credentials");
    EXPECT_EQ(error("poll_dataproc_job", {{"jobId", "job-1"}, {"project", "proj"}, {"region", "europe-west1"}}),
              "Dataproc needs gcpAccessToken or application default credentials");
    EXPECT_EQ(dataproc.requests().size(), sent);
}

}  // namespace
}  // namespace korvu
