// Remote runs through the lifecycle against the loopback stand-ins of their
// services: submission, polls to the end, and cancels whose stop the service
// took or refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/pipelines/run_lifecycle.hpp"
#include "app/run_targets/remote_backends.hpp"
#include "tests/fakes/aws_compute_fake.hpp"
#include "tests/fakes/bigquery_fake.hpp"
#include "tests/fakes/dataproc_fake.hpp"
#include "tests/fakes/gcs_fake.hpp"
#include "tests/fakes/s3rver.hpp"
#include "tests/support/kb_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

using testsupport::ScopedEnv;

// The smallest graph the runs need: one SQL step and no edges. SetUp pastes it between single
// quotes in an INSERT, so it must not contain a single quote itself.
constexpr const char* kSpec =
    R"({"version":2,"target_dataset_id":"t","nodes":[{"id":"a","sql":"SELECT 1"}],"edges":[]})";

// Tests call target(), then start(), then one of the poll or cancel helpers. The derived fixtures
// hold the fakes and the endpoint variables as members, and gtest builds those before it calls
// SetUp, so the endpoints are already set when the backends are installed here.
class RemoteRunsOnFakes : public testing::KbTest {
protected:
    void SetUp() override {
        KbTest::SetUp();
        // A fixed script takes the place of the compiled one, so a test can compare the staged
        // bytes exactly. For pipeline p it is the line "# pipeline p" followed by the print line.
        install_remote_run_target_backends({[](const RunTargetRow&, const RemoteJobRequest& r) -> Result<std::string> {
            return "# pipeline " + r.pipeline_id + "\nprint('ok')\n";
        }});
        exec(std::string("INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES ('p', 'n', '") + kSpec +
             "')");
    }
    // Backends are registered by kind and not through the fixture's database, so they are taken
    // out again here. Otherwise a later test in the same process could find them with their fakes
    // gone. A kind added to these tests belongs in this list too.
    void TearDown() override {
        for (const char* kind : {"aws_emr_serverless", "gcp_dataproc", "gcp_bigquery", "aws_glue"})
            set_run_target_backend(kind, nullptr);
    }

    // Replaces the single row rt_x, so one test can switch the config between runs. A run started
    // earlier still names rt_x and meets the new config if it is polled or cancelled afterwards;
    // finish with it first.
    void target(const std::string& kind, const Json& config) {
        exec("DELETE FROM run_targets WHERE run_target_id = 'rt_x'");
        std::string text = to_json_text(config);
        std::string quoted;
        // Doubles each single quote for the SQL literal, so it's becomes it''s. The config may
        // carry a whole service account key, whose text the test does not control.
        for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
        exec("INSERT INTO run_targets (run_target_id, kind, name, config_json) VALUES ('rt_x', '" + kind + "', 'x', '" +
             quoted + "')");
    }
    // Clearing the leases first means that a later count of 1 is this run's own lease, even after
    // a run whose stop was refused. The null last argument means no engine; the shadow check test
    // passes one there.
    Result<PipelineRunSubmission> start() {
        exec("DELETE FROM pipeline_run_leases");
        return start_pipeline_run(*kb, "p", "rt_x", nullptr);
    }
    // Reads the row and not the poll call, so looking at the status does not use up one of the
    // fake's answers.
    std::string status(const std::string& run) {
        return text("SELECT status FROM pipeline_runs WHERE run_id = '" + run + "'");
    }
    // Joins level and message so that one comparison covers both, as in "info Glue job still
    // running". The highest seq is the newest line.
    std::string last_log(const std::string& run) {
        return text("SELECT level || ' ' || message FROM pipeline_run_logs WHERE run_id = '" + run +
                    "' ORDER BY seq DESC LIMIT 1");
    }
    // Counts the leases of all runs, not of one; it speaks for a single run only because start()
    // empties the table first.
    std::int64_t leases() { return count("SELECT COUNT(*) FROM pipeline_run_leases"); }

    // Two polls: still running, then the end; the lease goes with the end.
    void poll_to_end(const std::string& run, const std::string& label) {
        // A failed ASSERT in this void helper leaves only the helper, and the calling test goes
        // on. The label is the service's name as the log lines spell it, for example "EMR
        // Serverless".
        auto first = poll_pipeline_run_state(*kb, run, nullptr);
        ASSERT_TRUE(first) << first.error().message();
        EXPECT_EQ(first->status, "running");
        EXPECT_EQ(last_log(run), "info " + label + " job still running");
        auto second = poll_pipeline_run_state(*kb, run, nullptr);
        ASSERT_TRUE(second) << second.error().message();
        EXPECT_EQ(second->status, "succeeded");
        EXPECT_EQ(leases(), 0);
    }
    // A stop the service did not take leaves the run running under its lease.
    void cancel_refused(const std::string& run, const std::string& why) {
        // The reason is looked for inside the message and not compared whole, because the
        // lifecycle wraps the service's words in its own text.
        auto r = cancel_pipeline_run_on_target(*kb, run);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(why), std::string::npos) << r.error().message();
        EXPECT_EQ(status(run), "running");
        EXPECT_EQ(leases(), 1);
    }
    void cancel_taken(const std::string& run) {
        auto r = cancel_pipeline_run_on_target(*kb, run);
        ASSERT_TRUE(r) << r.error().message();
        // The result is checked twice: the ASSERT above rules out an error, and this line wants
        // the boolean inside it to be true.
        EXPECT_TRUE(*r);
        EXPECT_EQ(status(run), "cancelled");
        EXPECT_EQ(leases(), 0);
    }
};

// Members are initialised in the order they are declared, and the ScopedEnv members read the
// fakes' endpoints. The fakes must therefore stay above them; they are then also destroyed last,
// after the variables that point at them are put back.
class AwsRuns : public RemoteRunsOnFakes {
protected:
    // The bucket name must match s3_staging_bucket in emr_config, or the upload of the script has
    // no bucket to go to.
    fakes::S3rver s3{{"korvu-staging"}};
    // Gets the same key pair as the AWS variables below, so that the requests signed with those
    // can be checked against it.
    fakes::AwsComputeFake aws{fakes::S3rver::access_key, fakes::S3rver::secret_key};
    ScopedEnv s3_endpoint{"KORVUDB_S3_ENDPOINT", s3.endpoint()};
    ScopedEnv emr_endpoint{"KORVUDB_EMR_SERVERLESS_ENDPOINT", aws.endpoint()};
    ScopedEnv glue_endpoint{"KORVUDB_GLUE_ENDPOINT", aws.endpoint()};
    ScopedEnv key_id{"AWS_ACCESS_KEY_ID", fakes::S3rver::access_key};
    ScopedEnv secret{"AWS_SECRET_ACCESS_KEY", fakes::S3rver::secret_key};
    // The refused-stop test searches the run's rows and log for this exact text. If the two
    // spellings drift apart, that search finds nothing and passes without checking anything.
    ScopedEnv token{"AWS_SESSION_TOKEN", "session-token-1"};

    // The key fields here differ from the pair the compute fake was given. A run can therefore
    // only be accepted if the credentials come from the environment and not from the config. The
    // application id selects how the fake behaves.
    Json emr_config(const std::string& app) {
        return Json{{"configured", true},       {"region", "us-east-1"},
                    {"application_id", app},    {"execution_role_arn", "arn:aws:iam::1:role/r"},
                    {"s3_staging_bucket", "korvu-staging"}, {"access_key_id", "REPLACE_ME"},
                    {"secret_access_key", "********"}};
    }
    // Passes without checking anything when no request was recorded, so call it after the run has
    // reached the service.
    void expect_all_signatures_checked() {
        for (const auto& r : aws.requests()) EXPECT_EQ(r["refused"], "") << r.dump();
    }
};

// Takes one run to its end by polling and cancels a second one, since a run that has ended has
// nothing left to stop.
TEST_F(AwsRuns, EmrServerlessRunIsStagedFollowedAndStopped) {
    target("aws_emr_serverless", emr_config("app-1"));
    auto sub = start();
    ASSERT_TRUE(sub) << sub.error().message();
    EXPECT_EQ(sub->status, "running");
    const std::string run = sub->run_id;
    EXPECT_EQ(last_log(run), "info EMR Serverless StartJobRun ok (jobRunId=" + sub->external_job_id.value_or("") + ")");
    // The script landed under the staging prefix, and the job points at it.
    std::size_t staged = 0;
    // Looks for the prefix anywhere in the paths under the fake's data directory, so the test does
    // not depend on how the fake lays out its buckets. Directories match as well as files, hence
    // "at least one" below.
    for (const auto& e : std::filesystem::recursive_directory_iterator(s3.data_dir()))
        staged += e.path().string().find("korvudb-scripts/p-") != std::string::npos;
    EXPECT_GE(staged, 1u);
    // Uploads go to the S3 fake, so the first request the compute fake records is the start
    // itself. The body is kept as text and has to be parsed again.
    const Json body = Json::parse(aws.requests()[0]["body"].get<std::string>());
    // rfind with position 0 can match only at the start, so a result of 0 means "starts with". The
    // rest of the key is left open.
    EXPECT_EQ(body["jobDriver"]["sparkSubmit"]["entryPoint"].get<std::string>().rfind(
                  "s3://korvu-staging/korvudb-scripts/p-", 0),
              0u);
    poll_to_end(run, "EMR Serverless");

    auto again = start();
    ASSERT_TRUE(again) << again.error().message();
    cancel_taken(again->run_id);
    // Taken after the cancel, so the last entry is the stop. EMR Serverless stops a job run with a
    // DELETE on it.
    const Json requests = aws.requests();
    EXPECT_EQ(requests.back()["method"], "DELETE");
    expect_all_signatures_checked();
}

TEST_F(AwsRuns, EmrServerlessStopRefusedKeepsTheRun) {
    target("aws_emr_serverless", emr_config("app-conflict"));
    auto sub = start();
    ASSERT_TRUE(sub) << sub.error().message();
    // The 409 must reach the caller, and cancel_refused also checks that the run is still running
    // under its lease.
    cancel_refused(sub->run_id, "EMR Serverless CancelJobRun HTTP 409");
    expect_all_signatures_checked();
    // Neither the secret nor the session token reaches the run's rows or log.
    for (const char* secret : {"session-token-1", fakes::S3rver::secret_key})
        EXPECT_EQ(count(std::string("SELECT (SELECT COUNT(*) FROM pipeline_run_logs WHERE message || detail_json LIKE '%") +
                        secret + "%') + (SELECT COUNT(*) FROM pipeline_runs WHERE summary_json LIKE '%" + secret +
                        "%')"),
                  0)
            << secret;
}

// The fault: an answer lost after StartJobRun left gave no hint that a job
// run may exist, nor how to find it.
TEST_F(AwsRuns, EmrServerlessSubmitWithoutAnAnswerNamesTheClientToken) {
    // This application id makes the fake record the start request but give no usable answer, so
    // the submission fails although the service has seen it.
    target("aws_emr_serverless", emr_config("app-lost"));
    auto sub = start();
    ASSERT_FALSE(sub);
    // The token is made during the submission, so the test cannot know it beforehand. It reads the
    // token from the recorded request and then wants the same one in the warning.
    const Json sent = Json::parse(aws.requests().back()["body"].get<std::string>());
    const std::string token = sent["clientToken"].get<std::string>();
    // A failed start returns no run id, so the run is found as the row inserted last.
    const std::string run = text("SELECT run_id FROM pipeline_runs ORDER BY rowid DESC LIMIT 1");
    EXPECT_EQ(status(run), "failed");
    // text() returns one string, so message and detail are packed into one JSON object. The inner
    // json() keeps the detail a nested object; without it the detail would arrive as a quoted
    // string and the client_token lookup below would fail.
    const Json warning = Json::parse(text("SELECT json_object('message', message, 'detail', json(detail_json)) FROM "
                                          "pipeline_run_logs WHERE run_id = '" + run + "' AND level = 'warn'"));
    EXPECT_EQ(warning["message"], "EMR Serverless StartJobRun got no answer: the job run may have started; look for "
                                  "client token " + token);
    EXPECT_EQ(warning["detail"]["client_token"], token);
    // A refusal that did answer says nothing of the kind.
    target("aws_emr_serverless", emr_config("app-400"));
    ASSERT_FALSE(start());
    // Counts the warnings of all runs: the one from the lost answer is there already, so a total
    // of 1 shows that the refused start added none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_logs WHERE level = 'warn'"), 1);
    expect_all_signatures_checked();
}

// The fault: an answer of any size was read whole into memory.
TEST_F(AwsRuns, EmrServerlessPollRefusesAnOversizedAnswer) {
    target("aws_emr_serverless", emr_config("app-huge"));
    auto sub = start();
    ASSERT_TRUE(sub) << sub.error().message();
    auto polled = poll_pipeline_run_state(*kb, sub->run_id, nullptr);
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().message(), "read EMR Serverless response body: response body exceeds the limit of 16 MiB");
    // An answer over the limit is a failed poll, not a failed job. The run keeps its state and its
    // lease, so a later poll can still bring it to its end.
    EXPECT_EQ(status(sub->run_id), "running");
    EXPECT_EQ(leases(), 1);
}

TEST_F(AwsRuns, GlueRunIsStartedFollowedAndStopped) {
    // The region is written without dashes and the start must still succeed, whereas GlueRefusals
    // wants "mars-1" turned down.
    target("aws_glue", Json{{"configured", true}, {"region", "useast1"}, {"job_name", "nightly"},
                            {"arguments", {{"--day", "1"}, {"--n", 2}}}});
    auto sub = start();
    ASSERT_TRUE(sub) << sub.error().message();
    EXPECT_EQ(last_log(sub->run_id), "info Glue StartJobRun ok (job_run_id=" + sub->external_job_id.value_or("") + ")");
    // Only arguments with a string value are sent: "--day" with "1" arrives, while "--n" with the
    // number 2 is left out.
    EXPECT_EQ(Json::parse(aws.requests()[0]["body"].get<std::string>())["Arguments"], (Json{{"--day", "1"}}));
    poll_to_end(sub->run_id, "Glue");
    auto again = start();
    ASSERT_TRUE(again);
    cancel_taken(again->run_id);
    expect_all_signatures_checked();
}

// Covers starts that fail, stops that are not taken, and last a cancel whose target row is gone.
// The job name selects the fake's behaviour.
TEST_F(AwsRuns, GlueRefusals) {
    struct Case {
        const char* name;
        const char* region;
        const char* job;
        const char* expected;
    };
    // The messages are compared whole. The first comes from reading the region, the second carries
    // the service's own error type and text.
    const Case cases[] = {
        {"unknown region", "mars-1", "nightly", "invalid AWS region string: mars-1"},
        {"unknown job", "us-east-1", "missing", "Glue StartJobRun failed: EntityNotFoundException: Job missing not found"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to a failure report. A failed ASSERT in the loop leaves the whole
        // test, so the cases after it do not run.
        SCOPED_TRACE(c.name);
        target("aws_glue", Json{{"configured", true}, {"region", c.region}, {"job_name", c.job}});
        auto sub = start();
        ASSERT_FALSE(sub);
        EXPECT_EQ(sub.error().message(), c.expected);
    }
    // A stop listed in the answer's Errors was not taken, nor one the answer
    // lists nowhere.
    target("aws_glue", Json{{"configured", true}, {"region", "us-east-1"}, {"job_name", "silent"}});
    auto silent = start();
    ASSERT_TRUE(silent) << silent.error().message();
    cancel_refused(silent->run_id, "Glue BatchStopJobRun did not take the stop of " + silent->external_job_id.value_or(""));
    target("aws_glue", Json{{"configured", true}, {"region", "us-east-1"}, {"job_name", "stuck"}});
    // The silent run is still running with its lease at this point. start() clears that lease,
    // which is why cancel_refused can again expect exactly one.
    auto sub = start();
    ASSERT_TRUE(sub) << sub.error().message();
    cancel_refused(sub->run_id, "Glue BatchStopJobRun refused");
    // A target gone since the start has nobody to ask: the cancel ends the
    // run without a stop rather than hold its lease for ever.
    exec("DELETE FROM run_targets WHERE run_target_id = 'rt_x'");
    // Cancels the same run whose stop was refused just before; only the missing target row makes
    // the difference.
    auto gone = cancel_pipeline_run_on_target(*kb, sub->run_id);
    ASSERT_TRUE(gone) << gone.error().message();
    EXPECT_TRUE(*gone);
    EXPECT_EQ(status(sub->run_id), "cancelled");
    EXPECT_EQ(leases(), 0);
}

// The fault: a run that ended in Glue's ERROR state failed as
// "Unhandled Glue state: ERROR" instead of with the service's message.
TEST_F(AwsRuns, GlueErrorStateFailsTheRunWithItsMessage) {
    target("aws_glue", Json{{"configured", true}, {"region", "us-east-1"}, {"job_name", "errs"}});
    auto sub = start();
    ASSERT_TRUE(sub) << sub.error().message();
    ASSERT_TRUE(poll_pipeline_run_state(*kb, sub->run_id, nullptr));
    EXPECT_EQ(status(sub->run_id), "running");
    // The second poll returns a value although the job failed: a failed job is a result of the
    // poll, not an error of it. The failure shows in the run's status and log.
    ASSERT_TRUE(poll_pipeline_run_state(*kb, sub->run_id, nullptr));
    EXPECT_EQ(status(sub->run_id), "failed");
    EXPECT_EQ(last_log(sub->run_id), "error Glue job failed: Internal service error");
    EXPECT_EQ(leases(), 0);
}

// One fake answers for the API, the token exchange and the metadata server, so no request needs to
// leave the machine. It must stay above the variables that read its URLs.
class BigQueryRuns : public RemoteRunsOnFakes {
protected:
    fakes::BigQueryFake bq;
    ScopedEnv api{"KORVUDB_BIGQUERY_ENDPOINT", bq.base_url()};
    ScopedEnv oauth{"KORVUDB_GOOGLE_OAUTH_ENDPOINT", bq.token_url()};
    ScopedEnv metadata{"KORVUDB_GCE_METADATA_ENDPOINT", bq.base_url()};
};

// The test sets each job state itself between polls through job_status, where the AWS and Dataproc
// fakes move from running to the end on their own.
TEST_F(BigQueryRuns, JobIsInsertedFollowedAndCancelled) {
    bq.dataset("proj", "ds", "US");
    target("gcp_bigquery", Json{{"configured", true}, {"project_id", "proj"}, {"dataset_id", "ds"},
                                {"service_account_key_json", bq.service_account_json()}});
    auto sub = start();
    ASSERT_TRUE(sub) << sub.error().message();
    EXPECT_EQ(last_log(sub->run_id), "info BigQuery jobs.insert ok (jobId=" + sub->external_job_id.value_or("") + ")");
    bq.job_status(sub->external_job_id.value_or(""), {{"state", "RUNNING"}});
    ASSERT_TRUE(poll_pipeline_run_state(*kb, sub->run_id, nullptr));
    EXPECT_EQ(status(sub->run_id), "running");
    // In BigQuery DONE only says that the job has finished; the errorResult makes it a failure. It
    // carries a reason and no message here, so the reason is what the log line must show.
    bq.job_status(sub->external_job_id.value_or(""), {{"state", "DONE"}, {"errorResult", {{"reason", "invalidQuery"}}}});
    ASSERT_TRUE(poll_pipeline_run_state(*kb, sub->run_id, nullptr));
    EXPECT_EQ(status(sub->run_id), "failed");
    EXPECT_EQ(last_log(sub->run_id), "error BigQuery job failed: invalidQuery");

    // The first run has failed and let go of its lease, so the cancel needs a new run that is
    // still going.
    auto again = start();
    ASSERT_TRUE(again) << again.error().message();
    cancel_taken(again->run_id);
    EXPECT_NE(bq.requests().back()["path"].get<std::string>().find("/cancel"), std::string::npos);
}

TEST_F(BigQueryRuns, PollRefusesAnAnswerBeyondAnyPageOfResults) {
    bq.dataset("proj", "ds", "US");
    target("gcp_bigquery", Json{{"configured", true}, {"project_id", "proj"}, {"dataset_id", "ds"},
                                {"service_account_key_json", bq.service_account_json()}});
    auto sub = start();
    ASSERT_TRUE(sub) << sub.error().message();
    // 65u << 20 is 68,157,440 bytes, 1 MiB more than the 64 MiB limit named below, so the padding
    // alone goes over it.
    bq.job_status(sub->external_job_id.value_or(""), {{"state", "RUNNING"}, {"pad", std::string(65u << 20, 'x')}});
    auto polled = poll_pipeline_run_state(*kb, sub->run_id, nullptr);
    ASSERT_FALSE(polled);
    // The failure output is cut to 300 characters, so an unexpectedly long message cannot flood
    // the test log.
    EXPECT_NE(polled.error().message().find("response body exceeds the limit of 64 MiB"), std::string::npos)
        << polled.error().message().substr(0, 300);
    EXPECT_EQ(status(sub->run_id), "running");
}

// An engine that knows one table and runs nothing.
class SchemaOnlyEngine final : public QueryEngine {
public:
    Result<QueryResult> execute_query(std::string_view) override { return fail("not here"); }
    // The table orders has the single column id, while the script in the test below selects nope
    // from it.
    Result<SchemaInfo> fetch_schema() override {
        return SchemaInfo{{TableInfo{"orders", {ColumnInfo{"id", "Int64", false}}}}, std::nullopt};
    }
    std::optional<std::string_view> engine_kind_name() const override { return "duckdb"; }
};

TEST_F(BigQueryRuns, FailedShadowCheckInsertsNoJob) {
    // Installs the backends a second time, over those from SetUp, with a script that names an
    // unknown column. TearDown removes these in the same way.
    install_remote_run_target_backends(
        {[](const RunTargetRow&, const RemoteJobRequest&) -> Result<std::string> { return "SELECT nope FROM orders"; }});
    bq.dataset("proj", "ds", "US");
    target("gcp_bigquery", Json{{"configured", true}, {"project_id", "proj"}, {"dataset_id", "ds"},
                                {"service_account_key_json", bq.service_account_json()}});
    // start() passes no engine, so this test starts the run itself and has to clear the leases
    // itself as well.
    exec("DELETE FROM pipeline_run_leases");
    auto sub = start_pipeline_run(*kb, "p", "rt_x", std::make_shared<SchemaOnlyEngine>());
    ASSERT_FALSE(sub);
    EXPECT_EQ(sub.error().message().rfind("shadow_validation_failed: ", 0), 0u) << sub.error().message();
    const Json detail = Json::parse(
        text("SELECT detail_json FROM pipeline_run_logs WHERE level = 'error' AND message LIKE 'shadow_validation_failed:%'"));
    // "shadow_validation_failed: " is 26 characters long, so substr(26) leaves the bare message
    // that the log detail stores without the prefix.
    EXPECT_EQ(detail["message"].get<std::string>(), sub.error().message().substr(26));
    EXPECT_TRUE(detail.contains("sql_excerpt"));
    EXPECT_TRUE(detail.contains("kind"));
    // Other requests, for instance for a token, are allowed; only a path with /jobs would mean
    // that a job was sent.
    for (const auto& r : bq.requests()) EXPECT_EQ(r["path"].get<std::string>().find("/jobs"), std::string::npos);
}

class DataprocRuns : public RemoteRunsOnFakes {
protected:
    fakes::GcsFake gcs{"korvu-staging"};
    // The Dataproc fake asks the storage fake whether it issued the token it was shown. The lambda
    // reaches gcs through this, so gcs must be declared first and so outlive dataproc.
    fakes::DataprocFake dataproc{[this](const std::string& token) { return gcs.issued(token); }};
    ScopedEnv storage{"KORVUDB_GCS_ENDPOINT", gcs.api_url()};
    ScopedEnv oauth{"KORVUDB_GOOGLE_OAUTH_ENDPOINT", gcs.token_url()};
    ScopedEnv api{"KORVUDB_DATAPROC_ENDPOINT", dataproc.base_url()};

    // The project name selects the fake's behaviour; "lost" leaves CreateBatch without an answer.
    void dataproc_target(const std::string& project = "proj") {
        target("gcp_dataproc", Json{{"configured", true}, {"project_id", project}, {"region", "europe-west1"},
                                    {"staging_bucket", "korvu-staging"}, {"batch_id_prefix", "Nightly_ETL"},
                                    {"service_account_key_json", gcs.service_account_json()}});
    }
};

TEST_F(DataprocRuns, BatchIsCreatedFollowedAndStopped) {
    dataproc_target();
    auto sub = start();
    ASSERT_TRUE(sub) << sub.error().message();
    const std::string batch = sub->external_job_id.value_or("");
    // The configured prefix "Nightly_ETL" arrives in lower case with its underscore turned into a
    // dash: "nightly-etl-".
    EXPECT_EQ(batch.rfind("nightly-etl-", 0), 0u);
    EXPECT_EQ(last_log(sub->run_id), "info Dataproc CreateBatch ok (batchId=" + batch + ")");
    const auto objects = gcs.objects();
    // Must be an ASSERT, because the lines below dereference begin(), which is invalid on an empty
    // map.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects.begin()->first.rfind("korvudb-scripts/p-", 0), 0u);
    EXPECT_EQ(objects.begin()->second, "# pipeline p\nprint('ok')\n");
    const auto create = dataproc.requests().front();
    EXPECT_EQ(create["path"], "/v1/projects/proj/locations/europe-west1/batches?batchId=" + batch);
    // The map's key is the object's name, so this ties the batch to the very object that was
    // staged.
    EXPECT_EQ(fakes::DataprocFake::Json::parse(create["body"].get<std::string>())["pysparkBatch"]["mainPythonFileUri"],
              "gs://korvu-staging/" + objects.begin()->first);
    poll_to_end(sub->run_id, "Dataproc");
}

TEST_F(DataprocRuns, CreateBatchWithoutAnAnswerNamesTheBatch) {
    dataproc_target("lost");
    auto sub = start();
    ASSERT_FALSE(sub);
    const std::string path = dataproc.requests().back()["path"].get<std::string>();
    // "batchId=" is 8 characters long. The rest of the path is taken as the id, so this works only
    // while batchId is the last parameter.
    const std::string batch = path.substr(path.find("batchId=") + 8);
    const std::string run = text("SELECT run_id FROM pipeline_runs ORDER BY rowid DESC LIMIT 1");
    EXPECT_EQ(status(run), "failed");
    EXPECT_EQ(text("SELECT message FROM pipeline_run_logs WHERE run_id = '" + run + "' AND level = 'warn'"),
              "Dataproc CreateBatch got no answer: the batch may have started; look for batch " + batch);
}

// The fault: a stop sent DELETE, which the service refuses for a running
// batch, so the job went on. The stop now cancels the batch's operation.
TEST_F(DataprocRuns, StopCancelsTheRunningBatchsOperation) {
    dataproc_target();
    auto sub = start();
    ASSERT_TRUE(sub) << sub.error().message();
    cancel_taken(sub->run_id);
    bool cancelled = false;
    // Looks at the whole run's requests: no DELETE may occur at any point, and at least one POST
    // must end in ":cancel". The order is not checked.
    for (const auto& r : dataproc.requests()) {
        EXPECT_NE(r["method"], "DELETE");
        cancelled = cancelled || (r["method"] == "POST" && r["path"].get<std::string>().ends_with(":cancel"));
    }
    EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace korvu
