// BigQuery batch jobs through the dispatcher on the BigQuery fake: the
// engine check before the parameters, and a job submitted, polled and
// cancelled on the connected dataset.
#include <string>
#include <vector>

#include "tests/fakes/bigquery_fake.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

using testsupport::ScopedEnv;

class BigQueryBatch : public testsupport::CommandFixture {
protected:
    BigQueryBatch()
        : api_("KORVUDB_BIGQUERY_ENDPOINT", bq_.base_url()),
          oauth_("KORVUDB_GOOGLE_OAUTH_ENDPOINT", bq_.token_url()),
          adc_("GOOGLE_APPLICATION_CREDENTIALS", std::nullopt),
          gcloud_("CLOUDSDK_CONFIG", gcloud_dir_.path().string()) {
        bq_.dataset("proj", "shop", "EU");
        bq_.dataset("proj", "plain", "");
        for (const char* ds : {"shop", "plain"})
            bq_.script(fmt::format("SELECT table_name, column_name, data_type, is_nullable FROM "
                                   "`proj.{}.INFORMATION_SCHEMA.COLUMNS`",
                                   ds),
                       {{{"rows", {{{"f", {{{"v", "orders"}}, {{"v", "id"}}, {{"v", "INT64"}}, {{"v", "NO"}}}}}}}}});
    }
    void connect(const std::string& dataset) {
        value("configure_bigquery_engine",
              {{"projectId", "proj"}, {"datasetId", dataset}, {"serviceAccountKey", bq_.service_account_json()}});
    }
    std::vector<std::string> refusals() {
        return {error("bigquery_batch_submit", {{"sql", "SELECT 1"}}), error("bigquery_batch_poll", {{"jobId", "j"}}),
                error("bigquery_batch_cancel", {{"jobId", "j"}})};
    }

    fakes::BigQueryFake bq_;
    testing::TempDir gcloud_dir_;
    ScopedEnv api_, oauth_, adc_, gcloud_;
};

const std::vector<std::string> kEngineTexts = {
    "bigquery_batch_submit requires the active analytical engine to be BigQuery.",
    "bigquery_batch_poll requires the active analytical engine to be BigQuery.",
    "bigquery_batch_cancel requires the active analytical engine to be BigQuery.",
};

TEST_F(BigQueryBatch, TheEngineIsCheckedBeforeTheParameters) {
    // No engine ever connected, and no parameters either: the engine text.
    EXPECT_EQ(refusals(), kEngineTexts);
    // BigQuery named active without parameters kept.
    app_->session->lock()->engine_kind = "bigquery";
    EXPECT_EQ(refusals(), std::vector<std::string>(3, "BigQuery batch parameters missing; reconnect BigQuery in the UI."));
    // The kind is compared exactly.
    app_->session->lock()->engine_kind = "BigQuery";
    EXPECT_EQ(refusals(), kEngineTexts);
    // Connected, then another engine activated: the parameters stay, the commands refuse.
    connect("shop");
    value("configure_local_stub_engine");
    EXPECT_TRUE(app_->bigquery_config->snapshot());
    EXPECT_EQ(refusals(), kEngineTexts);
    // Arguments come first.
    EXPECT_TRUE(error("bigquery_batch_poll", {{"jobId", 5}}).starts_with("invalid args `jobId`"));
}

TEST_F(BigQueryBatch, SubmitPollAndCancelOneJob) {
    connect("shop");
    std::string sql;
    for (int i = 0; i < 300; ++i) sql += "\u00e9";  // two bytes each
    auto job = value("bigquery_batch_submit", {{"sql", sql}});
    ASSERT_TRUE(job["jobId"].is_string()) << job.dump();
    const std::string id = job["jobId"];
    EXPECT_EQ(job["state"], "PENDING");
    EXPECT_EQ(job["location"], "EU");
    std::string preview;
    for (int i = 0; i < 240; ++i) preview += "\u00e9";
    EXPECT_EQ(job["sqlPreview"], preview);

    // The insert asked for a batch job on the connected dataset.
    Json insert;
    for (const auto& r : bq_.requests())
        if (r["method"] == "POST" && r["path"] == "/bigquery/v2/projects/proj/jobs") insert = Json::parse(r["body"].get<std::string>());
    EXPECT_EQ(insert["configuration"]["query"]["priority"], "BATCH");
    EXPECT_EQ(insert["configuration"]["query"]["useLegacySql"], false);
    EXPECT_EQ(insert["configuration"]["query"]["defaultDataset"]["datasetId"], "shop");

    bq_.job_status(id, {{"state", "DONE"}, {"errorResult", {{"reason", "invalid"}, {"message", "bad"}}}});
    auto polled = value("bigquery_batch_poll", {{"jobId", id}});
    EXPECT_EQ(polled, Json::parse(fmt::format(
                          R"({{"jobId":"{}","state":"DONE","status":{{"errorResult":{{"message":"bad","reason":"invalid"}},"state":"DONE"}}}})",
                          id)));

    // A job whose status BigQuery does not report.
    bq_.job_status(id, nullptr);
    EXPECT_EQ(value("bigquery_batch_poll", {{"jobId", id}}),
              Json::parse(fmt::format(R"({{"jobId":"{}","state":"unknown","status":null}})", id)));

    auto cancelled = value("bigquery_batch_cancel", {{"jobId", id}});
    EXPECT_EQ(cancelled["kind"], "bigquery#jobCancelResponse");
    EXPECT_EQ(cancelled["job"]["jobReference"]["jobId"], id);
    EXPECT_FALSE(cancelled["job"].contains("unknownMember"));

    // An unknown job is BigQuery's refusal, under the command's own words.
    EXPECT_TRUE(error("bigquery_batch_poll", {{"jobId", "nope"}}).starts_with("BigQuery get_job failed: "));
}

TEST_F(BigQueryBatch, ADatasetWithoutALocationSubmitsInTheUs) {
    connect("plain");
    auto job = value("bigquery_batch_submit", {{"sql", "SELECT 1"}});
    EXPECT_EQ(job["location"], "US");
    EXPECT_EQ(job["sqlPreview"], "SELECT 1");
}

}  // namespace
}  // namespace korvu
