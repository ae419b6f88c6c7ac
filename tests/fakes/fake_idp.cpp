/*
 * Plays an OpenID Connect provider on a loopback server. The constructor registers the handlers
 * and starts the server last; each handler notes its request under mutex_, then answers from the
 * settings the test has put in the public fields. A code or refresh flow ends in the token
 * handler, which numbers an access token and has id_token() sign the claims with the key that
 * /jwks publishes. The accessors take the same mutex, so a test can read them while the server is
 * running.
 */
#include "tests/fakes/fake_idp.hpp"

#include <chrono>

namespace korvu::fakes {

namespace {

// Turns "a%2Fb+c" into "a/b c". A percent sign with fewer than two characters after it is copied
// as it stands.
std::string decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') out += ' ';
        else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += s[i];
    }
    return out;
}

}  // namespace

// The first parameter with this name wins, and names are compared before any decoding. A missing
// parameter and one with an empty value both give an empty string.
std::string query_value(const std::string& url, const std::string& name) {
    const auto q = url.find('?');
    if (q == std::string::npos) return {};
    std::string rest = url.substr(q + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto amp = rest.find('&', start);
        std::string piece = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (auto eq = piece.find('='); eq != std::string::npos && piece.substr(0, eq) == name)
            return decode(piece.substr(eq + 1));
        if (amp == std::string::npos) break;
        // After a trailing "&" start equals rest.size(), which substr still accepts; that last
        // piece is empty and the loop then breaks.
        start = amp + 1;
    }
    return {};
}

FakeIdp::FakeIdp() {
    auto& s = server_.server();
    s.Get("/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& res) {
        {
            // The lock ends before the override runs, so an override may call the counting
            // accessors without deadlocking on this non-recursive mutex.
            std::lock_guard lock(mutex_);
            ++discovery_requests_;
        }
        if (discovery_override) {
            auto a = discovery_override();
            res.status = a.status;
            res.set_content(a.body, a.content_type);
            return;
        }
        nlohmann::ordered_json doc = {{"issuer", issuer()},
                                      {"authorization_endpoint", base_url() + "/authorize"},
                                      {"token_endpoint", base_url() + "/token"},
                                      {"jwks_uri", base_url() + "/jwks"},
                                      {"response_types_supported", {"code"}},
                                      {"subject_types_supported", {"public"}},
                                      {"id_token_signing_alg_values_supported", {"RS256"}}};
        res.set_content(doc.dump(), "application/json");
    });
    s.Get("/jwks", [this](const httplib::Request&, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            ++jwks_requests_;
        }
        res.set_content(nlohmann::ordered_json{{"keys", {key_.jwk()}}}.dump(), "application/json");
    });
    s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            token_requests_.push_back(req.body);
        }
        if (token_override) {
            auto a = token_override(req.body);
            res.status = a.status;
            res.set_content(a.body, a.content_type);
            return;
        }
        nlohmann::ordered_json answer;
        {
            std::lock_guard lock(mutex_);
            // Only answers built here take a number: a request served by token_override is
            // recorded but leaves issued() unchanged.
            answer["access_token"] = "access-" + std::to_string(++issued_);
        }
        answer["token_type"] = "Bearer";
        answer["expires_in"] = expires_in;
        answer["id_token"] = id_token();
        if (refresh_token) answer["refresh_token"] = *refresh_token;
        res.set_content(answer.dump(), "application/json");
    });
    server_.start();
}

FakeIdp::~FakeIdp() = default;

std::string FakeIdp::id_token() const {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // The ID token lasts 600 seconds from now whatever expires_in says, as that field describes
    // the access token alone.
    nlohmann::ordered_json claims = {{"iss", issuer()}, {"aud", client_id}, {"sub", subject},
                                     {"iat", now},      {"exp", now + 600}, {"nonce", nonce}};
    // An unset optional leaves its claim out altogether instead of sending null.
    if (email) claims["email"] = *email;
    if (name) claims["name"] = *name;
    return key_.sign(claims);
}

std::vector<std::string> FakeIdp::token_requests() const {
    std::lock_guard lock(mutex_);
    return token_requests_;
}
int FakeIdp::discovery_requests() const {
    std::lock_guard lock(mutex_);
    return discovery_requests_;
}
int FakeIdp::jwks_requests() const {
    std::lock_guard lock(mutex_);
    return jwks_requests_;
}
int FakeIdp::issued() const {
    std::lock_guard lock(mutex_);
    return issued_;
}

}  // namespace korvu::fakes
