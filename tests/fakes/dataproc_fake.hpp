#pragma once
// A Dataproc Serverless stand-in: batches created, read and deleted, and the
// cancel of a batch's operation. As the service, it refuses to delete a batch
// that has not finished (400 FAILED_PRECONDITION). Every call needs a bearer
// token that `accepts` recognises (one the OAuth stand-in minted).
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
    std::function<bool(const std::string&)> accepts_;
    std::mutex mu_;
    std::map<std::string, Batch> batches_;
    std::vector<Json> requests_;
    LoopbackServer server_;
};

}  // namespace korvu::fakes
