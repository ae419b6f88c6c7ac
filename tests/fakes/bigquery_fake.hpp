#pragma once
// A BigQuery stand-in for the REST API v2 (datasets.get, jobs.query with
// getQueryResults pages, jobs.insert/get/cancel, dry runs) behind a token
// endpoint that verifies service-account assertions and user refresh grants,
// and a metadata server. Every API call needs a token it issued.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "google_oauth.hpp"
#include "loopback_server.hpp"

namespace korvu::fakes {

class BigQueryFake {
public:
    using Json = nlohmann::ordered_json;
    static constexpr const char* kEmail = "bq@korvu.test";

    BigQueryFake();
    //! The dataset `project`.`dataset`; an empty location leaves "location" out.
    void dataset(const std::string& project, const std::string& dataset, const std::string& location);
    //! The answers of `sql`: each page an object with "schema"/"rows" (or
    //! "errors"); with `incomplete_first` the first answer says jobComplete false.
    void script(const std::string& sql, std::vector<Json> pages, bool incomplete_first = false);
    //! The jobs.get answer of a batch job; null leaves "status" out.
    void job_status(const std::string& job_id, Json status);

    std::string service_account_json() const;
    std::string authorized_user_json() const;
    std::string base_url() const { return server_.base_url(); }
    std::string token_url() const { return server_.base_url() + "/token"; }

    std::vector<Json> requests() const;  //!< {"method","path","body"} of every API call
    int token_requests() const;

private:
    void error(httplib::Response& res, int status, const std::string& message);
    bool authorised(const httplib::Request& req, httplib::Response& res);
    void page(httplib::Response& res, const std::string& job, std::size_t index);
    void log(const httplib::Request& req);

    RsaKeyPair keys_;
    mutable std::mutex mu_;
    std::map<std::string, std::string> datasets_;  // "p.d" -> location
    std::map<std::string, std::pair<std::vector<Json>, bool>> scripts_;
    std::map<std::string, std::string> jobs_;  // job id -> sql
    std::map<std::string, bool> waited_;       // job id -> its incomplete answer was given
    std::map<std::string, Json> statuses_;
    std::map<std::string, bool> tokens_;
    std::vector<Json> requests_;
    int token_requests_ = 0;
    int next_job_ = 0;
    LoopbackServer server_;
};

}  // namespace korvu::fakes
