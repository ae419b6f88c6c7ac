/*
 * Answers OAuth, metadata, dataset, query and job routes out of maps that a test fills through
 * dataset(), script() and job_status(). The token routes put what they issue into tokens_, where
 * authorised() looks up the bearer token of each later API call. API handlers log the request
 * first, then check the token, then answer, so refused calls show up in requests() too. The mutex
 * mu_ guards the shared state and is not recursive: a handler must not hold it while calling
 * log(), authorised() or page(), which lock it themselves, whereas error() takes no lock and may
 * be called under it.
 */
#include "bigquery_fake.hpp"

namespace korvu::fakes {

BigQueryFake::BigQueryFake() : keys_(RsaKeyPair::generate()) {
    auto& s = server_.server();
    s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard l(mu_);
        // Counted before the grant is checked, so refused requests count as well and use up a
        // number: after one refusal the first token issued is "bq-tok-2".
        ++token_requests_;
        const std::string grant = req.get_param_value("grant_type");
        if (grant == "urn:ietf:params:oauth:grant-type:jwt-bearer") {
            nlohmann::json claims;
            // An empty string means the assertion was accepted. It is checked with the public half
            // of the key pair that service_account_json() is built from.
            auto refused = check_assertion(keys_.public_pem, req.get_param_value("assertion"), kEmail, token_url(), &claims);
            if (!refused.empty()) return error(res, 401, refused);
            // Compared as a whole string: a list that names this scope along with another one is
            // refused.
            if (claims.value("scope", "") != "https://www.googleapis.com/auth/bigquery")
                return error(res, 400, "invalid_scope");
        } else if (grant == "refresh_token") {
            // These three values must stay the same as those authorized_user_json() writes.
            if (req.get_param_value("client_id") != "cid" || req.get_param_value("client_secret") != "csecret" ||
                req.get_param_value("refresh_token") != "rtoken")
                return error(res, 400, "invalid_grant");
        } else {
            return error(res, 400, "unsupported_grant_type");
        }
        const std::string token = "bq-tok-" + std::to_string(token_requests_);
        tokens_[token] = true;
        res.set_content(Json{{"access_token", token}, {"expires_in", 3600}, {"token_type", "Bearer"}}.dump(),
                        "application/json");
    });
    s.Get("/computeMetadata/v1/instance/service-accounts/default/token",
          [this](const httplib::Request& req, httplib::Response& res) {
              std::lock_guard l(mu_);
              if (req.get_header_value("Metadata-Flavor") != "Google") return error(res, 403, "missing Metadata-Flavor");
              // Unlike on /token, a refused request is not counted here. Both routes share the
              // counter, so a metadata token issued after one /token request is "meta-tok-2".
              ++token_requests_;
              const std::string token = "meta-tok-" + std::to_string(token_requests_);
              tokens_[token] = true;
              res.set_content(Json{{"access_token", token}, {"expires_in", 3600}}.dump(), "application/json");
          });
    s.Get(R"(/bigquery/v2/projects/([^/]+)/datasets/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        log(req);
        if (!authorised(req, res)) return;
        std::lock_guard l(mu_);
        // The key has the form dataset() stores, "project.dataset"; only the error text uses a
        // colon.
        auto it = datasets_.find(std::string(req.matches[1]) + "." + std::string(req.matches[2]));
        if (it == datasets_.end())
            return error(res, 404, "Not found: Dataset " + std::string(req.matches[1]) + ":" + std::string(req.matches[2]));
        Json out = {{"kind", "bigquery#dataset"}};
        if (!it->second.empty()) out["location"] = it->second;
        res.set_content(out.dump(), "application/json");
    });
    s.Post(R"(/bigquery/v2/projects/([^/]+)/queries)", [this](const httplib::Request& req, httplib::Response& res) {
        log(req);
        if (!authorised(req, res)) return;
        auto body = Json::parse(req.body, nullptr, false);
        std::string job;
        bool incomplete = false;
        {
            // This block ends before page() is called, since page() locks mu_ again and would
            // deadlock.
            std::lock_guard l(mu_);
            // A number is used up even when the SQL turns out to have no script, so later job ids
            // depend on failed queries too.
            job = "job_" + std::to_string(++next_job_);
            const std::string sql = body.value("query", "");
            jobs_[job] = sql;
            // The SQL must equal the scripted text exactly; a different space or line break gives
            // the syntax error.
            auto it = scripts_.find(sql);
            if (it == scripts_.end()) return error(res, 400, "Syntax error: Unexpected identifier at [1:1]");
            incomplete = it->second.second;
        }
        // With incomplete_first the client is told "not complete" twice: here, and once more by
        // page() on its first poll. The second poll gets the rows.
        if (incomplete) {
            res.set_content(Json{{"jobReference", {{"jobId", job}}}, {"jobComplete", false}}.dump(), "application/json");
            return;
        }
        page(res, job, 0);
    });
    s.Get(R"(/bigquery/v2/projects/([^/]+)/queries/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        log(req);
        if (!authorised(req, res)) return;
        const std::string token = req.get_param_value("pageToken");
        // Page tokens are "p" and an index, as page() writes them: "p1" gives 1. No token means
        // the first page.
        page(res, req.matches[2], token.empty() ? 0 : std::stoul(token.substr(1)));
    });
    s.Post(R"(/bigquery/v2/projects/([^/]+)/jobs)", [this](const httplib::Request& req, httplib::Response& res) {
        log(req);
        if (!authorised(req, res)) return;
        auto body = Json::parse(req.body, nullptr, false);
        const auto& config = body["configuration"];
        const std::string sql = config["query"].value("query", "");
        // A dry run returns before a job id is taken, so it leaves no job behind and does not
        // shift later ids.
        if (config.value("dryRun", false)) {
            if (sql.find("nope") != std::string::npos) return error(res, 400, "Unrecognized name: nope at [1:8]");
            // The byte count is a string because Google's JSON APIs send 64-bit integers that way.
            res.set_content(Json{{"statistics", {{"totalBytesProcessed", "1099511627776"}}}}.dump(), "application/json");
            return;
        }
        std::lock_guard l(mu_);
        // Batch and query jobs share one counter: an insert after one query is "batch_2". Storing
        // the SQL lets the queries route serve this job's rows through page().
        const std::string job = "batch_" + std::to_string(++next_job_);
        jobs_[job] = sql;
        res.set_content(Json{{"jobReference", {{"projectId", req.matches[1]}, {"jobId", job}}},
                             {"status", {{"state", "PENDING"}}}}
                            .dump(),
                        "application/json");
    });
    s.Get(R"(/bigquery/v2/projects/([^/]+)/jobs/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        log(req);
        if (!authorised(req, res)) return;
        std::lock_guard l(mu_);
        // Looks in statuses_, not in jobs_: an inserted job reads as 404 until the test calls
        // job_status() with its id, and an id that was never inserted can be given a status.
        auto it = statuses_.find(req.matches[2]);
        if (it == statuses_.end()) return error(res, 404, "Not found: Job " + std::string(req.matches[2]));
        Json job = {{"kind", "bigquery#job"}};
        if (!it->second.is_null()) job["status"] = it->second;
        res.set_content(job.dump(), "application/json");
    });
    // The id is matched with (.+), so one that holds a slash after decoding still arrives here. No
    // map is read or changed: any id gets this answer, and a later read of the job still shows
    // what job_status() set.
    s.Post(R"(/bigquery/v2/projects/([^/]+)/jobs/(.+)/cancel)", [this](const httplib::Request& req, httplib::Response& res) {
        log(req);
        if (!authorised(req, res)) return;
        res.set_content(Json{{"kind", "bigquery#jobCancelResponse"},
                             {"job", {{"jobReference", {{"jobId", req.matches[2]}}}, {"status", {{"state", "DONE"}}},
                                      {"unknownMember", 1}}}}
                            .dump(),
                        "application/json");
    });
    // Started last, when every route is in place.
    server_.start();
}

void BigQueryFake::log(const httplib::Request& req) {
    std::lock_guard l(mu_);
    // The target as sent, escapes and query included.
    requests_.push_back(Json{{"method", req.method}, {"path", req.target}, {"body", req.body}});
}

void BigQueryFake::page(httplib::Response& res, const std::string& job, std::size_t index) {
    std::lock_guard l(mu_);
    auto j = jobs_.find(job);
    if (j == jobs_.end()) return error(res, 404, "Not found: Job " + job);
    // Looked up by the job's SQL on each call, so a repeated script() for the same SQL also
    // changes the answers of jobs that already exist.
    const auto& [pages, incomplete] = scripts_[j->second];
    // An incomplete job says so once more when first polled, then answers.
    if (incomplete && index == 0 && !waited_[job]) {
        waited_[job] = true;
        res.set_content(Json{{"jobReference", {{"jobId", job}}}, {"jobComplete", false}}.dump(), "application/json");
        return;
    }
    // With two pages the indexes 0 and 1 are valid and 2 is refused. A script without pages ends
    // here even at index 0.
    if (index >= pages.size()) return error(res, 400, "bad page token");
    // A copy, so the members added below do not end up in the stored script.
    Json out = pages[index];
    out["jobReference"] = {{"jobId", job}};
    out["jobComplete"] = true;
    // Of two pages, the first carries "p1" and the second no token, which tells the client to
    // stop.
    if (index + 1 < pages.size()) out["pageToken"] = "p" + std::to_string(index + 1);
    res.set_content(out.dump(), "application/json");
}

// On false the 401 answer is already written and the caller only has to return. Tokens are not
// removed from tokens_, so the announced expires_in is not enforced.
bool BigQueryFake::authorised(const httplib::Request& req, httplib::Response& res) {
    const std::string header = req.get_header_value("Authorization");
    std::lock_guard l(mu_);
    if (header.starts_with("Bearer ") && tokens_.count(header.substr(7))) return true;
    res.status = 401;
    res.set_content(Json{{"error", {{"code", 401}, {"message", "Request had invalid authentication credentials."}}}}.dump(),
                    "application/json");
    return false;
}

void BigQueryFake::error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(Json{{"error", {{"code", status}, {"message", message}}}}.dump(), "application/json");
}

void BigQueryFake::dataset(const std::string& project, const std::string& dataset, const std::string& location) {
    std::lock_guard l(mu_);
    datasets_[project + "." + dataset] = location;
}

void BigQueryFake::script(const std::string& sql, std::vector<Json> pages, bool incomplete_first) {
    std::lock_guard l(mu_);
    scripts_[sql] = {std::move(pages), incomplete_first};
}

void BigQueryFake::job_status(const std::string& job_id, Json status) {
    std::lock_guard l(mu_);
    // May be called before the job exists, as ids are predictable: "batch_1" if the insert is the
    // first job.
    statuses_[job_id] = std::move(status);
}

std::string BigQueryFake::service_account_json() const {
    // token_uri points elsewhere: the client must not follow it.
    return service_account_key_json(keys_, kEmail, "https://evil.example/token");
}

std::string BigQueryFake::authorized_user_json() const {
    return Json{{"type", "authorized_user"}, {"client_id", "cid"}, {"client_secret", "csecret"}, {"refresh_token", "rtoken"}}
        .dump();
}

std::vector<BigQueryFake::Json> BigQueryFake::requests() const {
    // Returns a copy made under the lock, so later calls do not change what the test holds.
    std::lock_guard l(mu_);
    return requests_;
}

int BigQueryFake::token_requests() const {
    std::lock_guard l(mu_);
    return token_requests_;
}

}  // namespace korvu::fakes
