#pragma once
// A loopback OpenID Connect provider for sign-in and refresh tests: discovery,
// a key set of keys made for the run, and a token endpoint that answers both
// grants with ID tokens it signs. It records every token request it gets; each
// answer can be replaced by a test.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/jose_keys.hpp"
#include "tests/fakes/loopback_server.hpp"

namespace korvu::fakes {

class FakeIdp {
public:
    FakeIdp();
    ~FakeIdp();

    //! "http://127.0.0.1:{port}/".
    std::string issuer() const { return server_.base_url() + "/"; }
    std::string base_url() const { return server_.base_url(); }

    struct TokenAnswer {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
    };

    // What the next answers hold; tests set these before the flow runs.
    std::string subject = "user-1";
    std::optional<std::string> email = "ada@example.com";
    std::optional<std::string> name = "Ada";
    std::string client_id = "test-client";
    //! The nonce put into the next ID token (the browser stand-in sets it from the authorization URL).
    std::string nonce;
    int expires_in = 3600;
    std::optional<std::string> refresh_token = "refresh-1";
    //! Replaces the token endpoint's answer when set.
    std::function<TokenAnswer(const std::string& form_body)> token_override;
    //! Replaces the discovery document when set (status, body).
    std::function<TokenAnswer()> discovery_override;

    //! Form bodies the token endpoint received, in order.
    std::vector<std::string> token_requests() const;
    //! Count of requests of each kind.
    int discovery_requests() const;
    int jwks_requests() const;
    //! A signed ID token with the current settings.
    std::string id_token() const;
    //! Number of access tokens issued so far (they are "access-{n}").
    int issued() const;

private:
    mutable std::mutex mutex_;
    TestKey key_{"RS256", "idp-key-1"};
    std::vector<std::string> token_requests_;
    int discovery_requests_ = 0;
    int jwks_requests_ = 0;
    int issued_ = 0;
    LoopbackServer server_;  // last: stopped before anything its handlers read goes
};

//! The query value of `name` in `url`, percent-decoded ("+" as a blank).
std::string query_value(const std::string& url, const std::string& name);

}  // namespace korvu::fakes
