/*
 * Answers every POST as a code submission and every GET as a status read, whatever the path. Both
 * record the request before choosing an answer, so failing calls are recorded too; the choice
 * rests on inline_code or on the job_id parameter alone, and no job state is kept between calls.
 */
#include "customer_executor_fake.hpp"

namespace korvu::fakes {

namespace {
void answer(httplib::Response& res, int status, const std::string& body, const char* type = "application/json") {
    res.status = status;
    res.set_content(body, type);
}
}  // namespace

std::string CustomerExecutorFake::failure_body() {
    // Two-byte characters, so that a cut by bytes and a cut by characters differ.
    std::string body;
    // 500 one-byte and 500 two-byte characters make 1,000 characters in 1,500 bytes. A cut after
    // 500 bytes falls inside a two-byte one.
    for (int i = 0; i < 1000; ++i) body += i % 2 ? "\xC3\xA9" : "x";
    return body;
}

CustomerExecutorFake::CustomerExecutorFake() {
    auto& s = server_.server();
    auto submit = [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        const Json in = Json::parse(req.body, nullptr, false);
        // A malformed body, a missing member or one that is not a string all give empty code,
        // which is answered as a normal run.
        const std::string code = in.is_object() && in.contains("inline_code") && in["inline_code"].is_string()
                                     ? in["inline_code"].get<std::string>()
                                     : "";
        // The id holds a space and a slash, so it only comes back intact as job_id if the client
        // escapes it.
        if (code == "async")
            return answer(res, 202, R"({"job_id":"job 7/a","status_url":"http://exec/status/7"})");
        if (code == "not json") return answer(res, 200, "OK", "text/plain");
        if (code == "fail") return answer(res, 502, failure_body(), "text/plain");
        if (code == "array") return answer(res, 200, "[1,2]");
        // The warnings array mixes a string and a number.
        answer(res, 200, Json{{"ok", true}, {"stdout", "ran " + code}, {"stderr", ""}, {"warnings", {"slow", 3}}}.dump());
    };
    s.Post(R"(/.*)", submit);
    s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        record(req);
        const std::string job = req.get_param_value("job_id");
        if (job == "fail") return answer(res, 502, failure_body(), "text/plain");
        if (job == "not json") return answer(res, 200, "OK", "text/plain");
        answer(res, 200, Json{{"status", "running"}, {"stdout", "partial"}}.dump());
    });
    server_.start();
}

void CustomerExecutorFake::record(const httplib::Request& req) {
    std::lock_guard l(mu_);
    requests_.push_back(Json{{"method", req.method},
                             {"target", req.target},
                             {"authorization", req.has_header("Authorization")
                                                   ? Json(req.get_header_value("Authorization"))
                                                   : Json(nullptr)},
                             {"body", req.body}});
}

std::vector<CustomerExecutorFake::Json> CustomerExecutorFake::requests() {
    std::lock_guard l(mu_);
    return requests_;
}

}  // namespace korvu::fakes
