#pragma once
// A Dataproc stand-in: Serverless batches created, read and deleted, and the
// cancel of a batch's operation; cluster jobs submitted and read. As the
// service, it refuses to delete a batch that has not finished (400
// FAILED_PRECONDITION). Every call needs a bearer token that `accepts`
// recognises (one the OAuth stand-in minted). A job's or a batch's main
// Python file must be, as the service requires, a gs:// object ending in
// ".py" (400 INVALID_ARGUMENT otherwise). For the tests, a job id
// "as-<STATE>" reads back in that state ("as-" with no status at all),
// project "refused" answers a submit 403, and project "lost" creates a batch
// whose answer breaks off after its head.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.hpp"

namespace korvu::fakes {

class DataprocFake {
public:
    using Json = nlohmann::ordered_json;
    explicit DataprocFake(std::function<bool(const std::string&)> accepts);
    std::string base_url() const { return server_.base_url(); }
    //! {"method","path","body"} of every authorised call.
    std::vector<Json> requests();

private:
    struct Batch {
        std::string state = "RUNNING";
        std::string operation;
        bool polled = false;
    };
    bool authorised(const httplib::Request& req, httplib::Response& res);
    void add_job_routes();
    std::function<bool(const std::string&)> accepts_;
    std::mutex mu_;
    std::map<std::string, Batch> batches_;
    std::map<std::string, bool> jobs_;  //!< job id -> polled once
    int next_job_ = 0;
    std::vector<Json> requests_;
    LoopbackServer server_;
};

}  // namespace korvu::fakes
