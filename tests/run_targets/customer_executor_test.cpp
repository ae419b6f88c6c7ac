// The customer executor commands through the dispatcher against a loopback
// executor: the address, body and bearer each call sends, the sync and async
// answers, and the failures as the page sees them.
#include <gtest/gtest.h>

#include "app/run_targets/customer_executor.hpp"
#include "common/text.hpp"
#include "tests/fakes/customer_executor_fake.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

using testsupport::ScopedEnv;
using FakeJson = fakes::CustomerExecutorFake::Json;

// Drives the submit and poll commands through the dispatcher against a fake executor on loopback,
// then compares what the fake received with what the command answered. The inline code of a
// submit, or the job id of a poll, picks the fake's reply: "async", "array", "fail" and "not json"
// are such switches. The fake records its requests in order and the tests read the newest one, so
// a request has to be inspected before the next command is sent.
class CustomerExecutor : public testsupport::CommandFixture {
protected:
    fakes::CustomerExecutorFake exec;
    // Unsets the variable for the test, so a token in the developer's own environment cannot add a
    // header or change a result.
    ScopedEnv bearer{kCustomerExecutorBearerVariable, nullptr};

    // Members of extra replace the defaults of the same name or are added beside them. A null in
    // extra is stored as a JSON null and does not remove the member.
    Json submit_input(Json extra = Json::object()) {
        Json in = {{"baseUrl", exec.base_url()}, {"kind", "python"}, {"inlineCode", "print(1)"}};
        for (auto& [k, v] : extra.items()) in[k] = v;
        return {{"input", in}};
    }
    // Needs at least one recorded request, since back() on an empty list is undefined.
    FakeJson last() { return exec.requests().back(); }
};

TEST_F(CustomerExecutor, SubmitPostsTheBodyInOrderToTheJoinedAddress) {
    // The base address ends in two slashes, yet the path must begin with one: trailing slashes are
    // taken off before the default path is joined.
    const Json got = value("submit_customer_executor_run",
                           submit_input({{"baseUrl", exec.base_url() + "//"}, {"scriptUri", " s3://x "}}));
    EXPECT_EQ(last()["target"], "/korvudb/v1/customer-run");
    // The body is compared as text, not parsed, because the member order is part of what is
    // checked. The blanks around the script address must arrive untouched.
    EXPECT_EQ(last()["body"], R"j({"korvudb_version":1,"kind":"python","inline_code":"print(1)","script_uri":" s3://x "})j");
    EXPECT_EQ(last()["authorization"], nullptr);
    // A synchronous answer: a warning that is not a string is skipped.
    EXPECT_EQ(got.dump(), R"j({"mode":"sync","ok":true,"stdout":"ran print(1)","stderr":"","warnings":["slow"],)j"
                          R"j("jobId":null,"statusUrl":null,"rawStatus":{"ok":true,"stdout":"ran print(1)","stderr":"",)j"
                          R"("warnings":["slow",3]}})");

    struct Case {
        const char* name;
        Json extra;
        const char* target;
    };
    // A submitPath replaces the default path and is joined to baseUrl. A submitUrl that is not
    // blank is used whole, with its query, and nothing is appended.
    const Case cases[] = {
        {"path without a slash gets one", {{"submitPath", "run/now"}}, "/run/now"},
        {"blank submitUrl is ignored", {{"submitUrl", "  "}, {"submitPath", "/p"}}, "/p"},
        {"submitUrl with text wins", {{"submitUrl", exec.base_url() + "/full?x=1"}}, "/full?x=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        value("submit_customer_executor_run", submit_input(c.extra));
        EXPECT_EQ(last()["target"], c.target);
    }
    // No script location is sent as null.
    value("submit_customer_executor_run", submit_input());
    EXPECT_EQ(FakeJson::parse(last()["body"].get<std::string>())["script_uri"], nullptr);
}

TEST_F(CustomerExecutor, AsyncAnswersAndWhatThePollReads) {
    // The job id this returns contains a blank and a slash, which gives the poll below something
    // to encode.
    const Json got = value("submit_customer_executor_run", submit_input({{"inlineCode", "async"}}));
    EXPECT_EQ(got["mode"], "async");
    EXPECT_EQ(got["ok"], true);
    EXPECT_EQ(got["jobId"], "job 7/a");
    EXPECT_EQ(got["statusUrl"], "http://exec/status/7");
    // The warning is built from the job id. The word "job" appears twice because the id itself
    // starts with it.
    EXPECT_EQ(got["warnings"],
              Json::array({"Remote executor accepted job job 7/a. Poll your executor or wire poll_customer_executor_run."}));

    const Json polled = value("poll_customer_executor_run",
                              {{"input", {{"baseUrl", exec.base_url()}, {"jobId", got["jobId"]}}}});
    // The id is percent-encoded for the query: the blank becomes %20 and the slash %2F, so "job
    // 7/a" travels as job%207%2Fa.
    EXPECT_EQ(last()["target"], "/korvudb/v1/customer-run/status?job_id=job%207%2Fa");
    // Fields the executor left out come back from a poll as null, while raw keeps the answer as
    // received. A submit fills missing output with empty text instead, as the array case below
    // shows.
    EXPECT_EQ(polled.dump(), R"({"state":"running","stdout":"partial","stderr":null,"error":null,)"
                             R"("raw":{"status":"running","stdout":"partial"}})");
    // An answer that is an array is a finished run that said nothing.
    EXPECT_EQ(value("submit_customer_executor_run", submit_input({{"inlineCode", "array"}})).dump(),
              R"({"mode":"sync","ok":false,"stdout":"","stderr":"","warnings":[],"jobId":null,"statusUrl":null,"rawStatus":[1,2]})");
}

TEST_F(CustomerExecutor, FailuresCarryTheStatusAndTheBodyCutByCharacters) {
    const std::string body = fakes::CustomerExecutorFake::failure_body();
    // The cut counts characters, not bytes, so it cannot split a multi-byte character. Submit
    // keeps 800 of them and poll 400.
    EXPECT_EQ(error("submit_customer_executor_run", submit_input({{"inlineCode", "fail"}})),
              "customer executor HTTP 502: " + std::string(take_chars(body, 800)));
    EXPECT_EQ(error("poll_customer_executor_run", {{"input", {{"baseUrl", exec.base_url()}, {"jobId", "fail"}}}}),
              "poll HTTP 502: " + std::string(take_chars(body, 400)));
    // Only the start and the end are compared, because the middle is the JSON parser's own
    // wording. Submit appends the body it could not read.
    const std::string not_json = error("submit_customer_executor_run", submit_input({{"inlineCode", "not json"}}));
    EXPECT_TRUE(not_json.starts_with("invalid JSON from executor: ")) << not_json;
    EXPECT_TRUE(not_json.ends_with("; body=OK")) << not_json;
    const std::string poll_not_json =
        error("poll_customer_executor_run", {{"input", {{"baseUrl", exec.base_url()}, {"jobId", "not json"}}}});
    EXPECT_TRUE(poll_not_json.starts_with("poll JSON: ")) << poll_not_json;
    // Unlike submit, the poll leaves the unreadable body out of its message.
    EXPECT_EQ(poll_not_json.find("OK"), std::string::npos);
}

TEST_F(CustomerExecutor, TheBearerComesFromTheCallElseTheEnvironment) {
    struct Case {
        const char* name;
        Json token;                //!< null: not sent
        const char* env;           //!< null: unset
        // A null means the request must arrive without an Authorization header.
        Json submit_header, poll_header;
    };
    // The two commands differ only for a blank or empty variable: submit treats it as no token,
    // while poll sends "Bearer " with whatever follows, which reaches the fake as "Bearer".
    const Case cases[] = {
        // Header values lose their trailing blanks on the wire: the leading one shows the token untrimmed.
        {"call's token untrimmed", " tok ", "envtok", "Bearer  tok", "Bearer  tok"},
        {"blank call token falls to the environment", "   ", "envtok", "Bearer envtok", "Bearer envtok"},
        {"no token anywhere", nullptr, nullptr, nullptr, nullptr},
        {"blank environment: the poll still sends it", nullptr, "  ", nullptr, "Bearer"},
        {"empty environment", nullptr, "", nullptr, "Bearer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overrides the fixture's unset variable for this round only; a null pointer leaves it
        // unset.
        ScopedEnv env{kCustomerExecutorBearerVariable, c.env};
        // A null token travels as a member holding null, and the commands treat that like no
        // token.
        value("submit_customer_executor_run", submit_input({{"bearerToken", c.token}}));
        // Both sides are dumped, so a missing header and a header string go through the same
        // comparison.
        EXPECT_EQ(last()["authorization"].dump(), c.submit_header.dump());
        value("poll_customer_executor_run",
              {{"input", {{"baseUrl", exec.base_url()}, {"jobId", "j"}, {"bearerToken", c.token}}}});
        EXPECT_EQ(last()["authorization"].dump(), c.poll_header.dump());
    }
}

// The fault to keep out: a bearer token sent over plain http to another host.
TEST_F(CustomerExecutor, ABearerTokenNeedsHttpsOrLoopback) {
    const std::size_t before = exec.requests().size();
    // One host name and one private-range address: a private network is not loopback, so it needs
    // https as well.
    for (const char* base : {"http://exec.example.com", "http://10.0.0.7:8080"}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(error("submit_customer_executor_run", submit_input({{"baseUrl", base}, {"bearerToken", "tok"}})),
                  "a bearer token needs an https executor address");
        EXPECT_EQ(error("poll_customer_executor_run",
                        {{"input", {{"baseUrl", base}, {"jobId", "j"}, {"bearerToken", "tok"}}}}),
                  "a bearer token needs an https executor address");
    }
    // The rule covers a token taken from the environment too; the call below carries none of its
    // own.
    ScopedEnv env{kCustomerExecutorBearerVariable, "envtok"};
    EXPECT_EQ(error("submit_customer_executor_run", submit_input({{"baseUrl", "http://exec.example.com"}})),
              "a bearer token needs an https executor address");
    EXPECT_EQ(exec.requests().size(), before);
}

TEST_F(CustomerExecutor, TimeoutsAreClampedPerCommand) {
    struct Case {
        std::uint64_t requested, submit, poll;
    };
    // Both commands raise anything below 5 to 5, but submit stops at 600 and poll at 120. So 121
    // stays 121 for submit and becomes 120 for poll, and 1000 becomes 600 and 120.
    const Case cases[] = {{0, 5, 5}, {4, 5, 5}, {5, 5, 5}, {120, 120, 120}, {121, 121, 120}, {1000, 600, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(customer_submit_timeout(c.requested), c.submit);
        EXPECT_EQ(customer_poll_timeout(c.requested), c.poll);
    }
    // A fractional or null time-out is refused like any value of the wrong type.
    for (const Json& bad : {Json(1.5), Json(nullptr), Json(-1)}) {
        SCOPED_TRACE(bad.dump());
        // These values fail while the arguments are decoded, so they are never clamped: -1 does
        // not become 5.
        EXPECT_TRUE(error("submit_customer_executor_run", submit_input({{"timeoutSecs", bad}}))
                        .starts_with("invalid args `input` for command `submit_customer_executor_run`: "));
    }
    // jobId is given, so baseUrl is the one required member left to complain about.
    EXPECT_EQ(error("poll_customer_executor_run", {{"input", {{"jobId", "j"}}}}),
              "invalid args `input` for command `poll_customer_executor_run`: missing field `baseUrl`");
}

}  // namespace
}  // namespace korvu
