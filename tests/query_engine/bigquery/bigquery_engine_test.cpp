// The BigQuery engine and the Google token source against a loopback BigQuery,
// token endpoint and metadata server.
#include <gtest/gtest.h>

#include "bigquery_fake.hpp"
#include "query_engine/bigquery/bigquery_engine.hpp"
#include "tests/query_engine/fixtures.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

using fakes::BigQueryFake;
using testsupport::ScopedEnv;
using Pages = std::vector<BigQueryFake::Json>;

const BigQueryFake::Json kSchemaPage = {
    {"schema", {{"fields", {{{"name", "table_name"}}, {{"name", "column_name"}}, {{"name", "data_type"}}, {{"name", "is_nullable"}}}}}},
    {"rows",
     {{{"f", {{{"v", "orders"}}, {{"v", "id"}}, {{"v", "INT64"}}, {{"v", "NO"}}}}},
      {{"f", {{{"v", "users"}}, {{"v", "email"}}, {{"v", "STRING"}}, {{"v", "yes"}}}}},
      {{"f", {{{"v", "orders"}}, {{"v", "note"}}, {{"v", "STRING"}}, {{"v", nullptr}}}}},
      {{"f", {{{"v", "short"}}, {{"v", "x"}}, {{"v", "INT64"}}}}},
      {{"f", {{{"v", ""}}, {{"v", "x"}}, {{"v", "INT64"}}, {{"v", "YES"}}}}},
      {{"f", {{{"v", 5}}, {{"v", "x"}}, {{"v", "INT64"}}, {{"v", "YES"}}}}}}}};

class BigQueryEngineTest : public testing::Test {
protected:
    BigQueryEngineTest()
        : api_("KORVUDB_BIGQUERY_ENDPOINT", fake_.base_url()),
          oauth_("KORVUDB_GOOGLE_OAUTH_ENDPOINT", fake_.token_url()),
          metadata_("KORVUDB_GCE_METADATA_ENDPOINT", fake_.base_url()),
          adc_("GOOGLE_APPLICATION_CREDENTIALS", std::nullopt),
          gcloud_("CLOUDSDK_CONFIG", dir_.path()) {
        fake_.dataset("proj", "shop", "EU");
        fake_.dataset("proj", "plain", "");
    }
    std::shared_ptr<BigQueryEngine> engine(const std::string& dataset = "shop", std::string key = "") {
        auto e = BigQueryEngine::create("proj", dataset, key.empty() ? fake_.service_account_json() : key);
        EXPECT_TRUE(e) << e.error().message();
        return *e;
    }
    BigQueryFake fake_;
    test::TempDir dir_;
    ScopedEnv api_, oauth_, metadata_, adc_, gcloud_;
};

TEST_F(BigQueryEngineTest, QueryWaitsForTheJobAndReadsEveryPage) {
    fake_.script("SELECT * FROM t",
                 Pages{{{"schema", {{"fields", {{{"name", "a"}}, {{"name", "rec"}, {"fields", {{{"name", "inner"}}}}}}}}},
                        {"rows", {{{"f", {{{"v", "1"}}, {{"v", {{"f", {{{"v", "x"}}}}}}}}}}, {{"f", {{{"v", nullptr}}, BigQueryFake::Json::object()}}}}}},
                       {{"rows", {BigQueryFake::Json::object(), {{"f", {{{"v", "3.50"}}, {{"v", "y"}}}}}}}}},
                 true);
    auto r = engine()->execute_query("SELECT * FROM t");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->columns, (std::vector<std::string>{"a", "rec"}));
    EXPECT_EQ(Json(r->rows), Json::parse(R"([["1",{"f":[{"v":"x"}]}],[null,null],[],["3.50","y"]])"));
    EXPECT_EQ(r->row_count, 4u);
    // The query request: the location read from the dataset, standard SQL, the default dataset.
    Json query;
    for (const auto& req : fake_.requests())
        if (req["method"] == "POST" && req["path"] == "/bigquery/v2/projects/proj/queries")
            query = Json::parse(req["body"].get<std::string>());
    EXPECT_EQ(to_json_text(query),
              R"({"query":"SELECT * FROM t","useLegacySql":false,"location":"EU","defaultDataset":{"datasetId":"shop","projectId":"proj"}})");
}

TEST_F(BigQueryEngineTest, FailuresNameTheirStep) {
    fake_.script("SELECT broken", Pages{{{"errors", {{{"message", "Division by zero: 1 / 0"}}}}}});
    fake_.script("SELECT later", Pages{{{"rows", BigQueryFake::Json::array()}}, {{"errorResult", {{"reason", "invalid"}, {"message", "Resources exceeded"}}}}});
    struct Case {
        std::string dataset, sql, message;
    };
    const Case cases[] = {
        {"shop", "SELECT broken", "BigQuery execution failed: Division by zero: 1 / 0"},
        {"shop", "SELECT later", "BigQuery execution failed: Resources exceeded"},
        {"shop", "SELEC nonsense", "BigQuery execution failed: HTTP 400 Bad Request: Syntax error: Unexpected identifier at [1:1]"},
        {"gone", "SELECT 1", "Failed to get dataset location: HTTP 404 Not Found: Not found: Dataset proj:gone"},
    };
    for (const auto& c : cases) {
        auto r = engine(c.dataset)->execute_query(c.sql);
        ASSERT_FALSE(r) << c.sql;
        EXPECT_EQ(r.error().message(), c.message);
    }
    // A dataset without a location is queried in the US.
    fake_.script("SELECT 1", Pages{BigQueryFake::Json::object()});
    auto empty = engine("plain")->execute_query("SELECT 1");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty->row_count, 0u);
    EXPECT_NE(fake_.requests().back()["body"].get<std::string>().find(R"("location":"US")"), std::string::npos);
}

TEST_F(BigQueryEngineTest, KeysAndIdsAreCheckedAtCreation) {
    struct Case {
        std::string project, dataset, key;
        std::string error;  //!< empty: accepted
    };
    const Case cases[] = {
        {"proj", "shop", " \n\t ", ""},
        {"proj", "shop", R"({"private_key":"k","client_email":"e"})", "Bad service account key: missing field `token_uri`"},
        {"proj", "shop", R"({"private_key":"k","client_email":"e","token_uri":"t","extra":{"x":1}})", ""},
        {"proj", "shop", R"({"private_key":"k","client_email":7,"token_uri":"t"})",
         "Bad service account key: invalid type: number for field `client_email`, expected a string"},
        {"proj", "shop", "{}", "Bad service account key: missing field `private_key`"},
        {"pro`j", "shop", "", "BigQuery project id must not contain a backtick, backslash or control character"},
        {"proj", "sh\\op", "", "BigQuery dataset id must not contain a backtick, backslash or control character"},
        {"proj", "sh\nop", "", "BigQuery dataset id must not contain a backtick, backslash or control character"},
    };
    for (const auto& c : cases) {
        auto e = BigQueryEngine::create(c.project, c.dataset, c.key);
        if (c.error.empty()) EXPECT_TRUE(e) << c.key << ": " << e.error().message();
        else {
            ASSERT_FALSE(e) << c.key;
            EXPECT_EQ(e.error().message(), c.error);
        }
    }
    auto not_pem = engine("shop", R"({"private_key":"not a pem","client_email":"e","token_uri":"t"})");
    auto r = not_pem->execute_query("SELECT 1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Failed to create BigQuery client: ")) << r.error().message();
}

TEST_F(BigQueryEngineTest, SchemaFromInformationSchema) {
    fake_.script("SELECT table_name, column_name, data_type, is_nullable FROM `proj.shop.INFORMATION_SCHEMA.COLUMNS`",
                 Pages{kSchemaPage});
    auto schema = engine()->fetch_schema();
    ASSERT_TRUE(schema) << schema.error().message();
    EXPECT_FALSE(schema->engine_kind);
    std::map<std::string, std::vector<std::tuple<std::string, std::string, bool>>> got;
    for (const auto& t : schema->tables)
        for (const auto& c : t.columns) got[t.name].emplace_back(c.name, c.data_type, c.nullable);
    using Col = std::tuple<std::string, std::string, bool>;
    EXPECT_EQ(got["orders"], (std::vector<Col>{{"id", "INT64", false}, {"note", "STRING", true}}));
    EXPECT_EQ(got["users"], (std::vector<Col>{{"email", "STRING", false}}));
    EXPECT_EQ(got.size(), 2u);
    auto missing = engine("plain")->fetch_schema();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("BigQuery schema fetch failed: ")) << missing.error().message();
}

TEST_F(BigQueryEngineTest, ApplicationDefaultCredentialsInOrder) {
    fake_.script("SELECT 1", Pages{BigQueryFake::Json::object()});
    // Nothing configured: the metadata server gives the token.
    EXPECT_TRUE(engine("shop", " ")->execute_query("SELECT 1"));
    // gcloud's user credential under CLOUDSDK_CONFIG is refreshed at the token endpoint.
    test::write_text(dir_.file("application_default_credentials.json"), fake_.authorized_user_json());
    const int before = fake_.token_requests();
    EXPECT_TRUE(engine("shop", " ")->execute_query("SELECT 1"));
    EXPECT_EQ(fake_.token_requests(), before + 1);
    // GOOGLE_APPLICATION_CREDENTIALS wins over gcloud's file.
    test::write_text(dir_.file("sa.json"), fake_.service_account_json());
    ScopedEnv adc("GOOGLE_APPLICATION_CREDENTIALS", dir_.file("sa.json"));
    EXPECT_TRUE(engine("shop", " ")->execute_query("SELECT 1"));
    test::write_text(dir_.file("bad.json"), R"({"type":"external_account"})");
    ScopedEnv bad("GOOGLE_APPLICATION_CREDENTIALS", dir_.file("bad.json"));
    auto refused = engine("shop", " ")->execute_query("SELECT 1");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("Failed to create BigQuery client from ADC: "))
        << refused.error().message();
}

TEST_F(BigQueryEngineTest, BatchJobsAndDryRuns) {
    auto bq = engine();
    const std::string long_sql = "SELECT '" + std::string(300, 'e') + "'";
    auto submitted = bq->submit_query_job(long_sql);
    ASSERT_TRUE(submitted) << submitted.error().message();
    EXPECT_EQ((*submitted)["state"], "PENDING");
    EXPECT_EQ((*submitted)["location"], "EU");
    EXPECT_EQ((*submitted)["sqlPreview"].get<std::string>().size(), 240u);
    const std::string job = (*submitted)["jobId"];
    fake_.job_status(job, {{"state", "DONE"}, {"errorResult", {{"reason", "invalidQuery"}, {"message", "boom"}}}});
    auto polled = bq->poll_job(job);
    ASSERT_TRUE(polled) << polled.error().message();
    EXPECT_EQ(to_json_text(*polled),
              R"({"jobId":")" + job + R"(","state":"DONE","status":{"errorResult":{"message":"boom","reason":"invalidQuery"},"state":"DONE"}})");
    EXPECT_TRUE(bq->poll_job("nope").error().message().starts_with("BigQuery get_job failed: "));
    auto cancelled = bq->cancel_job("a/b c");
    ASSERT_TRUE(cancelled) << cancelled.error().message();
    EXPECT_EQ((*cancelled)["kind"], "bigquery#jobCancelResponse");
    EXPECT_FALSE((*cancelled)["job"].contains("unknownMember"));
    EXPECT_EQ(fake_.requests().back()["path"], "/bigquery/v2/projects/proj/jobs/a%2Fb+c/cancel?location=EU");

    auto token = bigquery_access_token(fake_.service_account_json());
    ASSERT_TRUE(token) << token.error().message();
    auto dry = bigquery_dry_run("proj", *token, std::string("shop"), "SELECT 1");
    ASSERT_TRUE(dry) << dry.error().message();
    EXPECT_TRUE(dry->ok);
    EXPECT_EQ(dry->estimated_bytes, 1099511627776LL);
    EXPECT_DOUBLE_EQ(*dry->cost_usd_proxy, 5.0);
    auto refused = bigquery_dry_run("proj", *token, std::nullopt, "SELECT nope");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->error, "Unrecognized name: nope at [1:8]");
    auto unauthorised = bigquery_dry_run("proj", "", std::nullopt, "SELECT 1");
    ASSERT_TRUE(unauthorised);
    EXPECT_EQ(unauthorised->error, "Request had invalid authentication credentials.");
}

}  // namespace
}  // namespace korvu
