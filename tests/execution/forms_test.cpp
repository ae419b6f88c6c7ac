// The connection-form commands against loopback stand-ins: a REST endpoint
// and a Cloud Storage bucket, reached through the in-process dispatcher.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/lib.hpp"
#include "app/platform/credential_store.hpp"
#include "tests/fakes/loopback_server.hpp"
#include "tests/execution/fixtures.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/gcs_scope.hpp"

namespace korvu {
namespace {

class FormCommands : public testsupport::CoreFixture {
protected:
    void SetUp() override { core_ = build_core(std::make_shared<MemoryCredentialStore>()); }

    Json session() { return ok("get_analytical_session", Json::object()); }
};

// Serves fixed JSON and remembers the headers of the last request per path.
class RestEndpoint {
public:
    RestEndpoint() {
        server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard l(mu_);
                seen_[req.path] = req.headers;
            }
            if (req.path == "/wrapped")
                res.set_content(R"({"meta":{"n":2},"data":{"items":[{"a":1},{"a":2}]}})", "application/json");
            else
                res.set_content(R"([{"a":10},{"a":20},{"a":30}])", "application/json");
        });
        server_.start();
    }
    std::string url(const std::string& path) const { return server_.base_url() + path; }
    std::optional<std::string> header(const std::string& path, const std::string& name) {
        std::lock_guard l(mu_);
        auto& headers = seen_[path];
        auto it = headers.find(name);
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }

private:
    std::mutex mu_;
    std::map<std::string, httplib::Headers> seen_;
    fakes::LoopbackServer server_;
};

TEST_F(FormCommands, RestFormTrimsItsFieldsAndSendsItsHeaders) {
    RestEndpoint api;
    // No-break and ideographic spaces around the values count as white space.
    auto tables = ok("configure_rest_json_engine", {{"url", "\u00a0 " + api.url("/wrapped") + "\u3000"},
                                                    {"jsonPointer", " /data/items "},
                                                    {"tableName", "\u00a0\u3000"},
                                                    {"bearerToken", "  tok-1  "},
                                                    {"extraHeadersJson", R"({"X-Num":3,"X-Text":"v","X-Flag":true})"}});
    EXPECT_EQ(tables, Json::array({"api_dataset"}));
    EXPECT_EQ(api.header("/wrapped", "Authorization"), "Bearer tok-1");
    EXPECT_EQ(api.header("/wrapped", "X-Num"), "3");
    EXPECT_EQ(api.header("/wrapped", "X-Text"), "v");
    EXPECT_EQ(api.header("/wrapped", "X-Flag"), "true");
    EXPECT_EQ(ok("execute_query", {{"sql", "SELECT sum(a) FROM api_dataset"}})["rows"][0][0], 3);
    EXPECT_EQ(session()["epoch"], 1);
    EXPECT_EQ(session()["tableNames"], Json::array({"api_dataset"}));

    // A blank token sends no Authorization; an empty pointer counts as absent;
    // the table name is made safe by the engine.
    tables = ok("configure_rest_json_engine",
                {{"url", api.url("/plain")}, {"jsonPointer", ""}, {"tableName", " Sales Q1 "}, {"bearerToken", "   "}});
    EXPECT_EQ(tables, Json::array({"sales_q1"}));
    EXPECT_FALSE(api.header("/plain", "Authorization"));
    EXPECT_EQ(ok("execute_query", {{"sql", "SELECT count(*) FROM sales_q1"}})["rows"][0][0], 3);

    struct Case {
        Json args;
        std::string error_prefix;
    };
    const Case refused[] = {
        {{{"url", "\u00a0\u2003"}}, "URL is required"},
        {{{"url", api.url("/plain")}, {"extraHeadersJson", "[1]"}}, "extraHeadersJson must be a JSON object"},
        {{{"url", api.url("/plain")}, {"extraHeadersJson", "{"}}, "extraHeadersJson invalid JSON: "},
        // The URL is checked before the headers.
        {{{"url", "  "}, {"extraHeadersJson", "{"}}, "URL is required"},
    };
    for (const auto& c : refused) EXPECT_TRUE(err("configure_rest_json_engine", c.args).starts_with(c.error_prefix)) << c.args;
    // A refused form leaves the engine and session of the last good one.
    EXPECT_EQ(session()["epoch"], 2);
    EXPECT_EQ(ok("execute_query", {{"sql", "SELECT count(*) FROM sales_q1"}})["rows"][0][0], 3);
}

TEST_F(FormCommands, RestFormSendsCredentialsOnlyOverHttpsOrLoopback) {
    RestEndpoint api;
    const std::string base = api.url("");
    // 0.0.0.0 reaches this machine's listeners but is no loopback address.
    const std::string wildcard = "http://0.0.0.0:" + base.substr(base.rfind(':') + 1) + "/plain";
    const Json refused[] = {
        {{"url", wildcard}, {"bearerToken", "tok-1"}},
        {{"url", wildcard}, {"extraHeadersJson", R"({"X-Api-Key":"k"})"}},
        {{"url", "http://korvu-nowhere.invalid/plain"}, {"bearerToken", "tok-1"}},
    };
    for (const auto& args : refused)
        EXPECT_EQ(err("configure_rest_json_engine", args),
                  "Refusing to send credentials over plain http to a non-loopback host; use https")
            << args;
    EXPECT_FALSE(api.header("/plain", "Host"));  // no request arrived
    EXPECT_EQ(session()["epoch"], 0);

    // Without credentials the same address is read; on loopback the token goes along.
    EXPECT_EQ(ok("configure_rest_json_engine", {{"url", wildcard}}), Json::array({"api_dataset"}));
    EXPECT_FALSE(api.header("/plain", "Authorization"));
    EXPECT_EQ(ok("configure_rest_json_engine", {{"url", api.url("/plain")}, {"bearerToken", "tok-2"}}),
              Json::array({"api_dataset"}));
    EXPECT_EQ(api.header("/plain", "Authorization"), "Bearer tok-2");
}

TEST_F(FormCommands, LakehouseFormNamesObjectTablesAndScopes) {
    testsupport::ScopedGcsFake gcs("lake");
    gcs.fake.put("raw/daily-sales.2024.csv", "n\n1\n2\n");
    gcs.fake.put("raw/events.jsonl", "{\"n\":5}\n{\"n\":6}\n");
    auto form = [&](const std::string& uri, const std::string& key) {
        return Json{{"bucketUri", uri}, {"awsAccessKey", ""}, {"awsSecretKey", ""}, {"awsRegion", ""}, {"gcpKey", key}};
    };
    const std::string key = gcs.fake.service_account_json();

    EXPECT_EQ(ok("configure_lakehouse_engine", form("gs://lake/raw/daily-sales.2024.csv", key)),
              Json::array({"daily_sales"}));
    EXPECT_EQ(ok("execute_query", {{"sql", "SELECT sum(n) FROM daily_sales"}})["rows"][0][0], 3);

    // The gcs:// prefix is Cloud Storage too.
    EXPECT_EQ(ok("configure_lakehouse_engine", form("gcs://lake/raw/events.jsonl", key)), Json::array({"events"}));
    EXPECT_EQ(ok("execute_query", {{"sql", "SELECT sum(n) FROM events"}})["rows"][0][0], 11);

    auto scope = ok("configure_lakehouse_engine", form("gcs://lake/raw/", key)).get<std::vector<std::string>>();
    EXPECT_EQ(scope.size(), 2u);
    EXPECT_EQ(session()["epoch"], 3);

    // The suffix test ignores case, so a capitalised extension is still one
    // object of that kind; the SQL engine compares extensions exactly and its
    // refusal comes back unchanged.
    EXPECT_EQ(err("configure_lakehouse_engine", form("gcs://lake/raw/EVENTS.JSONL", key)),
              "Invalid Input Error: file path 'gcs://lake/raw/EVENTS.JSONL' does not end with the expected extension "
              "'.jsonl'");

    // Failures name their step and leave the last engine in place.
    const auto bad_key = err("configure_lakehouse_engine", form("gs://lake/raw/", R"({"client_email": 1})"));
    EXPECT_TRUE(bad_key.starts_with("Failed to connect to GCS: ")) << bad_key;
    EXPECT_EQ(err("configure_lakehouse_engine", form("S3://lake/x.csv", key)),
              "Unsupported cloud scheme in URI: S3://lake/x.csv. Must start with s3:// or gs://");
    EXPECT_EQ(err("configure_lakehouse_engine", form("gs:/", key)),
              "Unsupported cloud scheme in URI: gs:/. Must start with s3:// or gs://");
    EXPECT_EQ(session()["epoch"], 3);
}

}  // namespace
}  // namespace korvu
