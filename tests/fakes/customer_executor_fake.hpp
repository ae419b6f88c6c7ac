#pragma once
// A customer's executor service on loopback. The submitted `inline_code`
// picks the answer: "async" accepts a job, "not json" answers 200 "OK",
// "fail" 502 with a 1,000-character body, "array" a JSON array; anything else
// runs synchronously. The status of job "fail" answers 502 the same way, of
// "not json" 200 "OK", of any other job {"status":"running"}.
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.hpp"

namespace korvu::fakes {

class CustomerExecutorFake {
public:
    using Json = nlohmann::ordered_json;
    CustomerExecutorFake();
    std::string base_url() const { return server_.base_url(); }
    //! {"method","target","authorization" (null when absent),"body"} of every call.
    std::vector<Json> requests();
    //! The 1,000 characters of a failing answer.
    static std::string failure_body();

private:
    void record(const httplib::Request& req);
    std::mutex mu_;
    std::vector<Json> requests_;
    LoopbackServer server_;
};

}  // namespace korvu::fakes
