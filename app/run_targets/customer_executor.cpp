/*
 * Hands code to an HTTP executor and later asks it how a job is doing. Submit and poll each build
 * a request, choose a bearer token and pass both to one exchange helper, which sets the time
 * limits and the rule for sending tokens. The JSON answer is then read leniently, with unexpected
 * member types treated as absent, and kept whole beside the extracted fields. A job_id in the
 * submit answer marks an accepted job, and that id is what a later poll takes.
 */
#include "app/run_targets/customer_executor.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/identity/local_files.hpp"
#include "app/util/connection_inputs.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"

namespace korvu {

namespace {

// An upper bound: exchange uses the smaller of this and the whole time-out, so a 5 second call
// connects within 5 seconds and a 600 second call within 10.
constexpr long kConnectTimeoutS = 10;

bool blank(std::string_view s) { return trim_unicode_ws(s).empty(); }

// The call's token when it has text; else the environment's. The poll takes
// the variable even when it is blank, the submit only when it has text.
std::optional<std::string> bearer_token(const std::optional<std::string>& given, bool blank_env_counts) {
    // Blankness is only tested, not repaired: a token with surrounding spaces is returned with
    // them.
    if (given && !blank(*given)) return given;
    auto env = identity::env_var_utf8(kCustomerExecutorBearerVariable);
    if (!env || (!blank_env_counts && blank(*env))) return std::nullopt;
    return env;
}

struct Exchange {
    long status = 0;
    std::string body;
};

// Fails only when the token may not be sent or the transfer itself breaks. An HTTP error status
// still comes back as an Exchange, and the callers judge it with their own message.
Result<Exchange> exchange(http::Request req, const std::optional<std::string>& token, std::uint64_t timeout_s) {
    // A bearer token over plain http would cross the network readable; loopback
    // stays on this machine.
    if (token) {
        if (!http::credentials_allowed(req.url)) return fail(std::string("a bearer token needs an https executor address"));
        req.headers.emplace_back("authorization", "Bearer " + *token);
    }
    req.connect_timeout_s = std::min<long>(kConnectTimeoutS, static_cast<long>(timeout_s));
    req.total_timeout_s = static_cast<long>(timeout_s);
    // The address check above covers only this URL, so a redirect must not carry the token or the
    // code elsewhere. A 3xx answer therefore reaches the caller as a failed status.
    req.follow_redirects = false;
    auto r = http::perform(req);
    if (!r) return fail(r.error().message);
    return Exchange{r->status, std::move(r->body)};
}

bool success(long status) { return status >= 200 && status < 300; }

std::optional<std::string> member_text(const Json& doc, const char* key) {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// A request of 0 becomes 5 and one of 1000 becomes 600 here, or 120 for a poll. The bounds also
// keep the later casts to long in range.
std::uint64_t customer_submit_timeout(std::uint64_t requested) { return std::clamp<std::uint64_t>(requested, 5, 600); }
std::uint64_t customer_poll_timeout(std::uint64_t requested) { return std::clamp<std::uint64_t>(requested, 5, 120); }

Result<CustomerExecutorSubmitResult> submit_customer_executor_run(const CustomerExecutorSubmitInput& in) {
    http::Request req;
    req.method = "POST";
    // A submit_url with text replaces both the base address and the path.
    req.url = in.submit_url && !blank(*in.submit_url) ? *in.submit_url : join_base_url(in.base_url, in.submit_path);
    Json body = Json::object();
    body["korvudb_version"] = 1;
    body["kind"] = in.kind;
    body["inline_code"] = in.inline_code;
    // Sent as an explicit null when there is no location, so the executor finds the key in every
    // request.
    body["script_uri"] = in.script_uri ? Json(*in.script_uri) : Json(nullptr);
    req.body = to_json_text(body);
    req.headers = {{"content-type", "application/json"}};
    const Exchange r = KORVU_TRY(
        exchange(std::move(req), bearer_token(in.bearer_token, false), customer_submit_timeout(in.timeout_secs)));
    if (!success(r.status))
        return fail(fmt::format("customer executor HTTP {}: {}", r.status, take_chars(r.body, 800)));
    auto parsed = parse_outside_json(r.body);
    if (!parsed) return fail(fmt::format("invalid JSON from executor: {}; body={}", parsed.error().message(), r.body));
    Json& answer = *parsed;

    CustomerExecutorSubmitResult out;
    // Only a string job_id selects the asynchronous form; a numeric one such as 42 is read as a
    // finished run.
    if (auto job = member_text(answer, "job_id")) {
        out.mode = "async";
        // For an accepted job this means that the executor took it, not that the code succeeded.
        out.ok = true;
        out.warnings.push_back(fmt::format(
            "Remote executor accepted job {}. Poll your executor or wire poll_customer_executor_run.", *job));
        out.job_id = job;
        out.status_url = member_text(answer, "status_url");
    } else {
        out.mode = "sync";
        if (answer.is_object()) {
            // Without a boolean "ok" the result keeps its initial value. An answer that is not an
            // object, such as a list, ends up here too, with empty output texts.
            if (auto ok = answer.find("ok"); ok != answer.end() && ok->is_boolean()) out.ok = ok->get<bool>();
            if (auto w = answer.find("warnings"); w != answer.end() && w->is_array())
                for (const auto& item : *w)
                    if (item.is_string()) out.warnings.push_back(item.get<std::string>());
        }
        out.stdout_text = member_text(answer, "stdout").value_or("");
        out.stderr_text = member_text(answer, "stderr").value_or("");
    }
    // Moved last, because the reads above still need the document; they return copies, so the
    // extracted fields stay valid.
    out.raw_status = std::move(answer);
    return out;
}

Result<CustomerExecutorPollResult> poll_customer_executor_run(const CustomerExecutorPollInput& in) {
    http::Request req;
    req.method = "GET";
    // Appended as it is, even after a "?" in the path: the executor's own form.
    req.url = join_base_url(in.base_url, in.poll_path) + "?job_id=" + http::uri_encode(in.job_id, false);
    const Exchange r =
        KORVU_TRY(exchange(std::move(req), bearer_token(in.bearer_token, true), customer_poll_timeout(in.timeout_secs)));
    if (!success(r.status)) return fail(fmt::format("poll HTTP {}: {}", r.status, take_chars(r.body, 400)));
    auto parsed = parse_outside_json(r.body);
    if (!parsed) return fail(fmt::format("poll JSON: {}", parsed.error().message()));
    Json& answer = *parsed;
    CustomerExecutorPollResult out;
    // "status" is consulted only when there is no "state" key at all. A "state" that is not a
    // string gives "UNKNOWN" even if "status" has text.
    const char* state_key = answer.is_object() && answer.contains("state") ? "state" : "status";
    out.state = member_text(answer, state_key).value_or("UNKNOWN");
    // Left optional, unlike in the submit result, so a caller can tell output not reported from
    // output that is empty.
    out.stdout_text = member_text(answer, "stdout");
    out.stderr_text = member_text(answer, "stderr");
    out.error = member_text(answer, "error");
    out.raw = std::move(answer);
    return out;
}

}  // namespace korvu
