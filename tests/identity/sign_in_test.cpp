// The sign-in flow against the loopback provider, with a browser stand-in that
// follows the authorization URL back to the listener.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "app/identity/loopback_listener.hpp"
#include "app/identity/sign_in.hpp"
#include "app/identity/token_store.hpp"
#include "tests/fakes/fake_idp.hpp"

namespace korvu::identity {
namespace {

using fakes::query_value;

// Runs oidc_sign_in from start to end. The opener from env() records the URL, gives its nonce to
// the provider and lets a thread play the browser, while the provider's overrides bend single
// answers.
class SignInFlow : public ::testing::Test {
protected:
    ~SignInFlow() override {
        // A thread that is still joinable when destroyed ends the program, so each one must be
        // joined before the vector goes.
        for (auto& t : browsers_) t.join();
    }

    OidcClientConfig config() const {
        return ensure_openid_scope(idp_.issuer(), idp_.client_id, {"openid", "email", "profile", "offline_access"});
    }

    //! A browser that comes back to the redirect URI with the state and code given
    //! (the URL's own state unless overridden).
    SignInEnvironment env(std::function<std::string(const std::string& url)> redirect_target = nullptr) {
        SignInEnvironment e;
        e.store = &store_;
        e.port = 0;
        e.redirect_timeout = std::chrono::seconds(20);
        // The callback is captured by value because it is called after env() has returned and its
        // parameter is gone.
        e.open_browser = [this, redirect_target](const std::string& url) -> Result<void> {
            opened_.push_back(url);
            // The ID token is checked against this sign-in's nonce, so the provider has to know it
            // before the code is exchanged.
            idp_.nonce = query_value(url, "nonce");
            const std::string redirect = query_value(url, "redirect_uri");
            // The default code arrives percent-encoded and stands for "a/b+c= d", characters that
            // would be damaged if the flow failed to decode them here or to encode them again for
            // the token request.
            const std::string target = redirect_target
                                           ? redirect_target(url)
                                           : "/callback?code=" + std::string("a%2Fb%2Bc%3D%20d") + "&state=" +
                                                 query_value(url, "state");
            // The listener answers only once the wait begins: the browser runs on.
            browsers_.emplace_back([redirect, target] {
                httplib::Client c(redirect.substr(0, redirect.rfind('/')));
                // The client is as patient as the flow's redirect timeout, 20 s, so it does not
                // give up on an answer first.
                c.set_read_timeout(20, 0);
                (void)c.Get(target.c_str());
            });
            return {};
        };
        return e;
    }

    fakes::FakeIdp idp_;
    MemoryCredentialStore store_;
    std::vector<std::string> opened_;
    std::vector<std::thread> browsers_;
};

TEST_F(SignInFlow, SignsInAndStoresTheTokens) {
    auto before = std::chrono::system_clock::now();
    auto out = oidc_sign_in(config(), "google-oauth2", env());
    ASSERT_TRUE(out) << out.error().chain_text();
    EXPECT_EQ(out->subject, "user-1");
    EXPECT_EQ(out->issuer, idp_.issuer());
    EXPECT_EQ(out->email, "ada@example.com");
    EXPECT_EQ(out->display_name, "Ada");
    // A prefix of 5 characters and 32 hex digits.
    EXPECT_EQ(out->session_id.size(), 37u);
    // The provider grants 3600 s, counted from a moment after the clock was read, so this is a
    // lower bound.
    EXPECT_GE(out->expires_at, before + std::chrono::seconds(3600));

    ASSERT_EQ(opened_.size(), 1u);
    const std::string& url = opened_[0];
    const std::string redirect = query_value(url, "redirect_uri");
    EXPECT_TRUE(url.starts_with(idp_.base_url() + "/authorize?response_type=code&client_id=test-client&state=")) << url;
    EXPECT_NE(url.find("&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
    EXPECT_NE(url.find("&scope=openid+email+profile+offline_access&connection=google-oauth2&nonce="), std::string::npos);

    // The code goes back percent-encoded, in the fixed order, with the verifier.
    const auto requests = idp_.token_requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string expected_head = "grant_type=authorization_code&code=a%2Fb%2Bc%3D%20d&redirect_uri=" +
                                      std::string("http%3A%2F%2F127.0.0.1%3A") + redirect.substr(17, redirect.rfind('/') - 17) +
                                      "%2Fcallback&client_id=test-client&code_verifier=";
    EXPECT_TRUE(requests[0].starts_with(expected_head)) << requests[0];
    // The body must end with the 43-character verifier: base64url needs no escaping, so anything
    // longer would mean an extra parameter.
    EXPECT_EQ(requests[0].size(), expected_head.size() + 43);

    auto stored = load_stored_tokens(store_, out->session_id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->access_token, "access-1");
    EXPECT_EQ((*stored)->refresh_token, "refresh-1");
    EXPECT_EQ((*stored)->token_type, "Bearer");
    // The result carries a hash of the ID token, which must belong to the token that went into the
    // store.
    EXPECT_EQ(out->id_token_hash, sha256_hex_digest((*stored)->id_token));
}

TEST_F(SignInFlow, FailuresTable) {
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::function<std::string(const std::string&)> redirect;
        std::string error;       // the chain starts with it
        int token_requests;      // how many reached the token endpoint
        bool browser_opened;
    };
    // Placed inside provider answers that cannot be used, and searched for in the error text of
    // each case.
    const std::string access_secret = "AT-must-not-show";
    // An empty arrange leaves the provider as it is, and an empty redirect uses the default
    // browser answer. The refused user still sends back the right state, since the listener
    // ignores a redirect without it. The body of a 400 answer is quoted in the error, while an
    // unusable 200 answer is described by field or type only. Discovery comes first, so its
    // failures leave the browser closed and the token endpoint untouched.
    const std::vector<Case> cases = {
        {"provider refuses the user", nullptr,
         [](const std::string& url) {
             return "/callback?error=access_denied&error_description=User%20cancelled&state=" + query_value(url, "state");
         },
         "IdP returned error 'access_denied': User cancelled", 0, true},
        {"token endpoint answers 400",
         [this] {
             idp_.token_override = [](const std::string&) {
                 return fakes::FakeIdp::TokenAnswer{400, R"({"error":"invalid_grant"})"};
             };
         },
         nullptr, R"(OIDC token exchange failed — IdP returned 400 Bad Request: {"error":"invalid_grant"})", 1, true},
        {"answer without id_token",
         [&] {
             // The access token in this answer is well formed; only the ID token is absent, so the
             // error has to name the field without quoting the answer.
             idp_.token_override = [&](const std::string&) {
                 return fakes::FakeIdp::TokenAnswer{200, R"({"access_token":")" + access_secret + R"("})"};
             };
         },
         nullptr, "could not parse token response: missing field `id_token`", 1, true},
        {"expires_in as text holding a secret",
         [&] {
             idp_.token_override = [&](const std::string&) {
                 // The value has the wrong type, a case where a parser's message could easily
                 // repeat it; the expected text names just the type and the position.
                 return fakes::FakeIdp::TokenAnswer{
                     200, R"({"access_token":"a","id_token":"i.d.t","expires_in":")" + access_secret + R"("})"};
             };
         },
         nullptr, "could not parse token response: invalid type: string, expected u64 at line 1 column", 1, true},
        {"ID token for another client", [this] { idp_.client_id = "someone-else"; }, nullptr,
         "id_token verification failed", 1, true},
        {"discovery answers 404",
         [this] { idp_.discovery_override = [] { return fakes::FakeIdp::TokenAnswer{404, "nope", "text/plain"}; }; },
         nullptr, "OIDC discovery failed for ", 0, false},
        {"metadata without token endpoint",
         [this] {
             idp_.discovery_override = [this] {
                 // The other endpoints are given, so the missing token_endpoint is the one thing
                 // that can fail.
                 nlohmann::ordered_json d = {{"issuer", idp_.issuer()},
                                             {"authorization_endpoint", idp_.base_url() + "/authorize"},
                                             {"jwks_uri", idp_.base_url() + "/jwks"}};
                 return fakes::FakeIdp::TokenAnswer{200, d.dump()};
             };
         },
         nullptr, "provider metadata is missing token_endpoint", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The provider is shared by the cases, so each of the three settings a case may change is
        // put back first.
        idp_.token_override = nullptr;
        idp_.discovery_override = nullptr;
        idp_.client_id = "test-client";
        if (c.arrange) c.arrange();
        // The requests and opened URLs add up over the table, so each case is judged by the
        // difference.
        const auto requests_before = idp_.token_requests().size();
        const auto opened_before = opened_.size();
        // The client id is written out instead of read from the provider: the case that changes
        // the provider's id depends on the two being different.
        auto cfg = ensure_openid_scope(idp_.issuer(), "test-client", {"openid"});
        auto out = oidc_sign_in(cfg, std::nullopt, env(c.redirect));
        ASSERT_FALSE(out);
        const std::string text = out.error().chain_text();
        EXPECT_TRUE(text.starts_with(c.error)) << text;
        EXPECT_EQ(text.find(access_secret), std::string::npos);
        EXPECT_EQ(idp_.token_requests().size() - requests_before, static_cast<std::size_t>(c.token_requests));
        EXPECT_EQ(opened_.size() - opened_before, c.browser_opened ? 1u : 0u);
    }
}

// Whoever can reach the port (another page, another program) tries to end
// the pending sign-in first: each try is answered 400 and the browser's real
// redirect still signs the user in.
TEST_F(SignInFlow, ForeignCallbacksAreRefusedAndTheSignInGoesOn) {
    // Filled by the browser thread without a lock; the test reads it only after joining that
    // thread.
    std::vector<int> refused;
    auto e = env();
    e.open_browser = [&](const std::string& url) -> Result<void> {
        opened_.push_back(url);
        idp_.nonce = query_value(url, "nonce");
        const std::string redirect = query_value(url, "redirect_uri");
        const std::string base = redirect.substr(0, redirect.rfind('/'));
        std::string state = query_value(url, "state");
        std::string flipped = state;  // differs only in the case of one letter
        for (auto& ch : flipped)
            if (std::isalpha(static_cast<unsigned char>(ch))) {
                // The two states then have equal length and differ in one letter's case, so a
                // comparison that ignores case would let the first try through.
                ch = std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch) : std::toupper(ch);
                break;
            }
        browsers_.emplace_back([&refused, base, state, flipped] {
            httplib::Client c(base);
            c.set_read_timeout(20, 0);
            // The tries are a wrong state, an error without a state, and the right state sent from
            // a foreign origin. The last shows that knowing the state is not enough.
            const std::vector<std::pair<std::string, httplib::Headers>> tries = {
                {"/callback?code=evil&state=" + flipped, {}},
                {"/callback?error=access_denied", {}},
                {"/callback?code=evil&state=" + state, {{"Origin", "https://evil.example"}}},
            };
            // The tries run one after another on this thread, ahead of the real redirect, so the
            // sign-in is still pending while each is answered.
            for (const auto& [target, headers] : tries)
                if (auto res = c.Get(target.c_str(), headers)) refused.push_back(res->status);
            (void)c.Get(("/callback?code=" + std::string("a%2Fb%2Bc%3D%20d") + "&state=" + state).c_str(),
                        {{"Origin", base}});
        });
        return {};
    };
    auto out = oidc_sign_in(config(), std::nullopt, e);
    ASSERT_TRUE(out) << out.error().chain_text();
    for (auto& t : browsers_) t.join();
    // The fixture's destructor joins whatever is left in the vector, and joining a thread twice
    // throws.
    browsers_.clear();
    EXPECT_EQ(refused, (std::vector<int>{400, 400, 400}));
    const auto requests = idp_.token_requests();
    // A single request carrying the real code means that none of the "evil" codes reached the
    // provider.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("&code=a%2Fb%2Bc%3D%20d&"), std::string::npos) << requests[0];
}

TEST_F(SignInFlow, AnswerWithoutOptionalTokensStoresBearerAndAnHour) {
    idp_.token_override = [this](const std::string&) {
        // The ID token is built when the request arrives, after the opener has set the nonce; one
        // made in advance would carry the wrong value.
        nlohmann::ordered_json a = {{"access_token", "AT"}, {"id_token", idp_.id_token()}};
        return fakes::FakeIdp::TokenAnswer{200, a.dump()};
    };
    const auto before = std::chrono::system_clock::now();
    auto out = oidc_sign_in(config(), std::nullopt, env());
    ASSERT_TRUE(out) << out.error().chain_text();
    EXPECT_GE(out->expires_at, before + std::chrono::seconds(3600));
    // Together with the line above, this pins the assumed lifetime to 3600 s within the running
    // time of the sign-in.
    EXPECT_LE(out->expires_at, std::chrono::system_clock::now() + std::chrono::seconds(3600));
    auto stored = *load_stored_tokens(store_, out->session_id);
    EXPECT_EQ(stored->token_type, "Bearer");
    EXPECT_EQ(stored->refresh_token, std::nullopt);
    // Without a connection the parameter is left out altogether, not sent empty.
    EXPECT_EQ(opened_[0].find("connection="), std::string::npos);
}

TEST_F(SignInFlow, FailedOpenerAndTimeOutFreeThePort) {
    // Binding to port 0 finds a free port. The listener is then released so that the flow can take
    // the same number and the test can check afterwards that it was given back.
    auto probe = LoopbackListener::bind(0);
    ASSERT_TRUE(probe);
    const std::uint16_t port = (*probe)->port();
    probe->reset();

    auto e = env();
    e.port = port;
    // The opener's own message becomes the cause beneath the flow's message.
    e.open_browser = [](const std::string&) -> Result<void> { return fail("browser opener exited with exit status: 3"); };
    auto out = oidc_sign_in(config(), std::nullopt, e);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().chain_text(),
              "failed to open system browser for sign-in\n  caused by: browser opener exited with exit status: 3");
    EXPECT_TRUE(idp_.token_requests().empty());
    // Binding again is the proof that the port is free. The listener made here is a temporary that
    // is gone after this statement, so the second sign-in can use the port.
    ASSERT_TRUE(LoopbackListener::bind(port)) << "the port stays taken after a failed opener";

    // This opener reports success but starts no browser, so the wait runs out after the 200 ms set
    // below.
    e.open_browser = [](const std::string&) -> Result<void> { return {}; };
    e.redirect_timeout = std::chrono::milliseconds(200);
    out = oidc_sign_in(config(), std::nullopt, e);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().chain_text(), "OIDC sign-in timed out — no redirect received");
    EXPECT_TRUE(LoopbackListener::bind(port)) << "the port stays taken after a time-out";
}

TEST(Listener, OnlyOurOwnRedirectOnItsOwnHostEndsTheWait) {
    auto bound = LoopbackListener::bind(0);
    ASSERT_TRUE(bound) << bound.error().message();
    auto& listener = **bound;
    const int port = listener.port();

    // A second listener on the same port fails with the full hint.
    auto again = LoopbackListener::bind(listener.port());
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message().starts_with(fmt::format("failed to bind loopback listener on 127.0.0.1:{}: ", port)));
    EXPECT_NE(again.error().message().find(fmt::format(". If port {} is in use, set KORVUDB_LOOPBACK_PORT=<other-port>", port)),
              std::string::npos);

    httplib::Client client("127.0.0.1", port);
    struct Probe {
        std::string method, path, host, origin;
        int status;
    };
    // An empty host or origin means that the test adds no such header. A wrong path, method or
    // Host is answered 404, as if there were nothing here; the Host must match in name and in
    // port. A request that passes those checks but is not the expected redirect gets 400.
    const std::vector<Probe> refused = {
        {"GET", "/favicon.ico", "", "", 404},
        {"POST", "/callback?code=c&state=xyz", "", "", 404},
        {"GET", "/callback?code=c&state=xyz", "evil.example", "", 404},
        {"GET", "/callback?code=c&state=xyz", fmt::format("127.0.0.1:{}", port + 1), "", 404},
        // Before the flow names its state, nothing is the redirect.
        {"GET", "/callback?code=c&state=xyz", "", "", 400},
    };
    // The state must match in case, must be present, and may not be followed by a different one;
    // an error redirect needs it as well. The remaining rows carry the right state but a foreign
    // origin, the literal "null", or the right address with the neighbouring port.
    const std::vector<Probe> refused_once_armed = {
        {"GET", "/callback?code=c&state=xyZ", "", "", 400},
        {"GET", "/callback?code=c", "", "", 400},
        {"GET", "/callback?code=c&state=xyz&state=other", "", "", 400},
        {"GET", "/callback?error=access_denied&state=s", "", "", 400},
        {"GET", "/callback?code=c&state=xyz", "", "https://evil.example", 400},
        {"GET", "/callback?code=c&state=xyz", "", "null", 400},
        {"GET", "/callback?code=c&state=xyz", "", fmt::format("http://127.0.0.1:{}", port + 1), 400},
    };
    auto probe = [&](const Probe& p) {
        httplib::Headers h;
        if (!p.host.empty()) h.emplace("Host", p.host);
        if (!p.origin.empty()) h.emplace("Origin", p.origin);
        auto res = p.method == "GET" ? client.Get(p.path.c_str(), h) : client.Post(p.path.c_str(), h, "", "text/plain");
        // ASSERT returns from this lambda only, which is enough to keep the next line from reading
        // a missing response.
        ASSERT_TRUE(res) << p.path;
        EXPECT_EQ(res->status, p.status) << p.method << " " << p.path << " " << p.host << " " << p.origin;
    };
    for (const auto& p : refused) probe(p);
    // From here on a redirect with exactly this state can end the wait; the same request was
    // refused with 400 just before.
    listener.expect_state("xyz");
    // The refusals come while the flow waits, and the wait goes on.
    std::optional<Result<OidcRedirectParams>> got;
    // wait() blocks, so it needs a thread of its own while the test plays the clients. The limit
    // of 20 s keeps a lost redirect from hanging the test.
    std::thread waiter([&] { got = listener.wait(std::chrono::seconds(20)); });
    for (const auto& p : refused_once_armed) probe(p);

    {
        httplib::Client c("127.0.0.1", port);
        auto res = c.Get("/callback?code=abc&state=xyz", {{"Host", fmt::format("localhost:{}", port)},
                                                         {"Origin", fmt::format("http://localhost:{}", port)}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(res->body.find("<title>korvuDB — signed in</title>"), std::string::npos);
    }
    // The result is written by the waiting thread, so it may be read only after the join.
    waiter.join();
    ASSERT_TRUE(got && *got) << got->error().message();
    EXPECT_EQ((*got)->code, "abc");
    EXPECT_EQ((*got)->state, "xyz");
    // The first listener object still exists at this point, so it is the end of the wait, not the
    // object's destruction, that gives up the port.
    EXPECT_TRUE(LoopbackListener::bind(port)) << "the port is free once the wait ended";
}

}  // namespace
}  // namespace korvu::identity
