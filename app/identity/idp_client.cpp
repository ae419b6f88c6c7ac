/*
 * Talks to the sign-in provider over HTTP and turns each answer into either typed data or one
 * readable error text. Every request is built by `idp_request`, which sets the limits, and goes
 * out through `send`, which checks the address first. `discover_provider` chains two requests: the
 * metadata document names the key-set address that the second one reads. The two grants post a
 * form and differ in how they judge the answer, while the key-set fetch hands the body on
 * unparsed. No state is kept between calls.
 */
#include "app/identity/idp_client.hpp"

#include <fmt/format.h>

#include "app/identity/local_files.hpp"
#include "app/identity/oidc_text.hpp"
#include "app/records/json_text.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"

namespace korvu::identity {

namespace {

// 1 << 20 is 1,048,576 bytes. `failure_text` spells this limit out as "1 MiB", so both must change
// together.
constexpr std::uint64_t kMaxIdpBody = 1u << 20;

// Redirects stay off because `send` checks only the address it is given; a followed redirect would
// reach a second address that nobody checked. A 3xx answer therefore comes back as an ordinary
// response and fails the status tests of the callers that have one.
http::Request idp_request(std::string method, std::string url) {
    http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.connect_timeout_s = 10;
    r.total_timeout_s = 30;
    r.max_body_bytes = kMaxIdpBody;
    r.follow_redirects = false;
    // The variable is returned untrimmed, so it is trimmed here, and a blank value counts as
    // unset: `ca_file` then keeps its default.
    if (auto ca = env_var_utf8(kIdpCaFileVar); ca && !trim_unicode_ws(*ca).empty()) r.ca_file = std::string(trim_unicode_ws(*ca));
    return r;
}

//! One request to the provider; `Failure` as a message, "request"/"body" told apart.
std::expected<http::Response, http::Failure> send(http::Request r) {
    // A refused address is reported with the request stage, so `exchange_code` words it like a
    // request that failed, not like a broken body.
    if (auto ok = http::check_endpoint(r.url); !ok)
        return std::unexpected(http::Failure{http::FailureStage::request, ok.error().message()});
    return http::perform(r);
}

std::string failure_text(const http::Failure& f) {
    return f.cap_exceeded ? "the answer is larger than 1 MiB" : f.message;
}

// An answer without a content type is accepted. Otherwise the lower-cased header is compared by
// prefix, so "Application/JSON; charset=utf-8" matches "application/json"; entries in `accepted`
// must be lower case to match at all.
bool content_type_is(const http::Response& res, std::initializer_list<std::string_view> accepted) {
    const std::string ct = ascii_lower(res.header("content-type"));
    if (ct.empty()) return true;
    for (auto a : accepted)
        if (ct.starts_with(a)) return true;
    return false;
}

std::string status_text(long status) {
    const auto reason = http::reason_phrase(status);
    return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// A member of another type, null included, gives the same result as an absent one, so a required
// field holding a number is reported as missing.
std::optional<std::string> text_member(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// The order matters: the issuer is compared and the endpoints are checked before the key-set
// address taken from the document is requested.
Result<ProviderMetadata> discover_provider(const std::string& issuer) {
    // The slash is added only when the issuer lacks one, so both spellings lead to the same
    // address.
    const std::string url = issuer + (issuer.ends_with("/") ? "" : "/") + ".well-known/openid-configuration";
    auto req = idp_request("GET", url);
    req.headers = {{"Accept", "application/json"}};
    auto res = send(req);
    if (!res) return fail(fmt::format("request for provider metadata failed: {}", failure_text(res.error())));
    if (res->status != 200)
        return fail(fmt::format("provider metadata request returned HTTP status {}", status_text(res->status)));
    if (!content_type_is(*res, {"application/json"}))
        return fail(fmt::format("unexpected provider metadata content type `{}`", res->header("content-type")));
    auto doc = parse_outside_json(res->body);
    if (!doc) return fail(fmt::format("failed to parse provider metadata: {}", doc.error().message()));
    if (!doc->is_object()) return fail("failed to parse provider metadata: not a JSON object");
    ProviderMetadata meta;
    auto need = [&](const char* key, std::string& into) -> Result<void> {
        auto v = text_member(*doc, key);
        if (!v) return fail(fmt::format("failed to parse provider metadata: missing field `{}`", key));
        into = *v;
        return {};
    };
    KORVU_TRY_VOID(need("issuer", meta.issuer));
    KORVU_TRY_VOID(need("authorization_endpoint", meta.authorization_endpoint));
    KORVU_TRY_VOID(need("jwks_uri", meta.jwks_uri));
    meta.token_endpoint = text_member(*doc, "token_endpoint");
    // The match is exact. An issuer that differs only by a final slash fetches the same document
    // but is refused here.
    if (meta.issuer != issuer)
        return fail(fmt::format("unexpected issuer URI `{}` (expected `{}`)", meta.issuer, issuer));
    // The authorization endpoint is not requested in this function, so `send` never sees it; this
    // check stops a bad one from being handed to the caller.
    for (const std::string* endpoint : {&meta.authorization_endpoint, &meta.jwks_uri})
        KORVU_TRY_VOID(http::check_endpoint(*endpoint));
    if (meta.token_endpoint) KORVU_TRY_VOID(http::check_endpoint(*meta.token_endpoint));

    auto keys_req = idp_request("GET", meta.jwks_uri);
    keys_req.headers = {{"Accept", "application/json"}};
    auto keys = send(keys_req);
    if (!keys) return fail(fmt::format("request for JSON Web Key Set failed: {}", failure_text(keys.error())));
    if (keys->status != 200)
        return fail(fmt::format("JSON Web Key Set request returned HTTP status {}", status_text(keys->status)));
    if (!content_type_is(*keys, {"application/json", "application/jwk-set+json"}))
        return fail(fmt::format("unexpected JSON Web Key Set content type `{}`", keys->header("content-type")));
    // The key set is tested for its shape and then dropped; only the metadata is returned. An
    // empty "keys" array passes.
    auto set = parse_outside_json(keys->body);
    if (!set || !set->is_object() || !set->contains("keys") || !(*set)["keys"].is_array())
        return fail("failed to parse JSON Web Key Set");
    return meta;
}

Result<RawTokenResponse> exchange_code(const std::string& token_endpoint, const std::string& form_body) {
    auto req = idp_request("POST", token_endpoint);
    req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = form_body;
    auto res = send(req);
    if (!res) {
        // The failure stage picks the context: a failure while reading the body means that the
        // provider had begun to answer, while the other means that the request itself failed.
        if (res.error().stage == http::FailureStage::body)
            return fail(Error(failure_text(res.error())).context("reading token endpoint response body"));
        return fail(Error(failure_text(res.error())).context("token endpoint request failed"));
    }
    // Any 2xx status passes here, whereas `discover_provider` and `refresh_grant` insist on 200.
    if (res->status < 200 || res->status > 299)
        return fail(fmt::format("OIDC token exchange failed — IdP returned {}: {}", status_text(res->status), res->body));
    auto parsed = records::decode_text<RawTokenResponse>(res->body);
    if (!parsed) {
        // The parser's message may quote a value of the body, a token among
        // them: only the kind of fault is kept.
        std::string reason = parsed.error();
        if (auto open = reason.find(" \""); open != std::string::npos)
            if (auto close = reason.find('"', open + 2); close != std::string::npos) reason.erase(open, close + 1 - open);
        return fail(Error(reason).context(fmt::format("could not parse token response: {}", reason)));
    }
    return std::move(*parsed);
}

Result<RefreshedTokens> refresh_grant(const std::string& token_endpoint, const std::string& refresh_token,
                                      const std::string& client_id) {
    auto req = idp_request("POST", token_endpoint);
    req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = form_urlencode_pairs(
        {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", client_id}});
    auto res = send(req);
    if (!res) return fail(fmt::format("request failed: {}", failure_text(res.error())));
    // The body is parsed before the status is looked at, because a refusal usually comes as a 4xx
    // with a JSON "error" member that explains more than the number. An "error" member fails the
    // call even under status 200, and one that is not a string is shown as "unknown_error". A
    // parse failure is held back until the later checks have had their say.
    auto doc = parse_outside_json(res->body);
    if (doc && doc->is_object() && doc->contains("error")) {
        const auto code = text_member(*doc, "error").value_or("unknown_error");
        const auto description = text_member(*doc, "error_description");
        return fail(fmt::format("Server returned error response: {}{}", code,
                                description ? ": " + *description : std::string()));
    }
    if (res->status != 200) return fail(fmt::format("Server returned empty error response: HTTP status {}", status_text(res->status)));
    if (!content_type_is(*res, {"application/json"}))
        return fail(fmt::format("unexpected response content type `{}`", res->header("content-type")));
    // An empty body does not parse either, so this test has to come before the next one to give
    // its own message.
    if (res->body.empty()) return fail("Server returned empty response body");
    if (!doc || !doc->is_object()) return fail("Failed to parse server response");
    RefreshedTokens out;
    auto access = text_member(*doc, "access_token");
    if (!access) return fail("Failed to parse server response: missing field `access_token`");
    out.access_token = *access;
    out.refresh_token = text_member(*doc, "refresh_token");
    out.id_token = text_member(*doc, "id_token");
    // Only the outer form is tested: header, payload and signature joined by two dots. Neither the
    // signature nor the claims are looked at here.
    if (out.id_token && std::count(out.id_token->begin(), out.id_token->end(), '.') != 2)
        return fail("Failed to parse server response: `id_token` is not a JSON Web Token");
    // Absent and null both leave the lifetime unset. A negative number, a fraction or a quoted
    // "3600" is an error instead of being converted.
    if (auto e = doc->find("expires_in"); e != doc->end() && !e->is_null()) {
        if (!e->is_number_unsigned()) return fail("Failed to parse server response: `expires_in` is not a whole number");
        out.expires_in = e->get<std::uint64_t>();
    }
    return out;
}

JwksFetch idp_jwks_fetch() {
    return [](const std::string& url) -> std::expected<std::string, JwksFetchError> {
        auto res = send(idp_request("GET", url));
        // The flag is true when the connection worked but reading the body failed, and false for a
        // failure before that.
        if (!res) return std::unexpected(JwksFetchError{res.error().stage == http::FailureStage::body, failure_text(res.error())});
        return std::move(res->body);
    };
}

}  // namespace korvu::identity
