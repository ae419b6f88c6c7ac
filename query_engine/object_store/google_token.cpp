/*
 * Turns Google credentials into OAuth access tokens. Credentials come from JSON text, from files
 * located through the environment, or as a fallback to the metadata server, and their kind then
 * decides which exchange fetch_token runs. The user-credential and metadata paths read the reply
 * with token_from_answer, while the service-account path goes through
 * objstore::service_account_token, which signs the assertion and reads its own reply. Nothing is
 * cached here, so a caller that reuses a token must keep it together with its expires_in.
 */
#include "query_engine/object_store/google_token.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "common/json.hpp"
#include "net/http_client.hpp"
#include "query_engine/object_store/store.hpp"

namespace korvu::google {

namespace {

// A variable set to the empty string counts as unset, so the fallback covers both cases.
std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// nullopt means the file could not be opened. An empty file gives an empty string, which
// credentials_from_json then refuses as not being JSON.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// An absent field is an error when required and an empty string when not. Null counts as absent
// for an optional field only; a required one goes on to the string test and fails there with its
// JSON type named.
std::expected<std::string, std::string> text_field(const Json& doc, const char* name, bool required) {
    auto it = doc.find(name);
    if (it == doc.end() || (!required && it->is_null())) {
        if (required) return std::unexpected(fmt::format("missing field `{}`", name));
        return std::string();
    }
    if (!it->is_string())
        return std::unexpected(fmt::format("invalid type: {} for field `{}`, expected a string", it->type_name(), name));
    return it->get<std::string>();
}

// Both grants answer {"access_token": ..., "expires_in": ...}; an error answer
// says why in "error_description" or "error".
Result<AccessToken> token_from_answer(const std::expected<http::Response, http::Failure>& r, std::string_view what) {
    if (!r) return fail(fmt::format("{} failed: {}", what, r.error().message));
    auto doc = parse_outside_json(r->body);
    if (r->status < 200 || r->status > 299) {
        // The reason starts as the status phrase and gives way to the first usable text in the
        // body. For {"error": "invalid_grant", "error_description": "Token expired"} the loop
        // takes "Token expired"; where "error" is an object, its "message" is used instead.
        std::string why = http::reason_phrase(r->status).empty() ? "" : std::string(http::reason_phrase(r->status));
        if (doc && doc->is_object()) {
            for (const char* key : {"error_description", "error"})
                if (auto it = doc->find(key); it != doc->end() && it->is_string()) {
                    why = it->get<std::string>();
                    break;
                } else if (it != doc->end() && it->is_object() && it->contains("message") && (*it)["message"].is_string()) {
                    why = (*it)["message"].get<std::string>();
                    break;
                }
        }
        return fail(fmt::format("{} failed: HTTP {} {}", what, r->status, why));
    }
    if (!doc || !doc->is_object() || !doc->contains("access_token") || !(*doc)["access_token"].is_string())
        return fail(fmt::format("{} answered no access_token", what));
    AccessToken out{(*doc)["access_token"].get<std::string>(), 3600};
    // The 3600 seconds set above stand when expires_in is absent or is not a JSON integer, so a
    // quoted "3599" leaves them unchanged.
    if (auto e = doc->find("expires_in"); e != doc->end() && e->is_number_integer()) out.expires_in = e->get<long long>();
    return out;
}

// Keeps "no server there" apart from "a server refused", which the error in token alone does not
// tell. metadata_server_token depends on that difference.
struct MetadataAnswer {
    Result<AccessToken> token;
    bool answered = false;  //!< false: the request reached no server
};

MetadataAnswer ask_metadata_server(std::string_view scope) {
    const std::string base = env_or("KORVUDB_GCE_METADATA_ENDPOINT", "http://metadata.google.internal");
    http::Request meta;
    meta.url = base + "/computeMetadata/v1/instance/service-accounts/default/token?scopes=" + http::uri_encode(scope, false);
    // The metadata server rejects token requests that lack this header.
    meta.headers = {{"Metadata-Flavor", "Google"}};
    // Outside Google Cloud the host usually cannot be reached, so a short connect limit bounds how
    // long a caller waits to find that out.
    meta.connect_timeout_s = 3;
    meta.total_timeout_s = 10;
    auto r = http::perform(meta);
    // Any HTTP status counts as answered, a 404 included; only a failed transfer leaves this
    // false.
    const bool answered = r.has_value();
    return {token_from_answer(r, "metadata server token request"), answered};
}

// Joins {"a", "1"} and {"b", "2"} into a=1&b=2. Names and values are encoded first, so an '&' or
// '=' inside a secret cannot split a field.
std::string form_encode(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        out += http::uri_encode(k, false);
        out += '=';
        out += http::uri_encode(v, false);
    }
    return out;
}

}  // namespace

// Required fields are checked before optional ones, and the first failure is returned. The message
// names no file; credentials_from_json puts the source in front of it.
std::expected<ServiceAccountKey, std::string> parse_service_account_key(std::string_view text) {
    auto doc = parse_outside_json(text);
    if (!doc) return std::unexpected(doc.error().message());
    if (!doc->is_object())
        return std::unexpected(fmt::format("invalid type: {}, expected struct ServiceAccountKey", doc->type_name()));
    ServiceAccountKey key;
    auto pk = text_field(*doc, "private_key", true);
    if (!pk) return std::unexpected(pk.error());
    auto email = text_field(*doc, "client_email", true);
    if (!email) return std::unexpected(email.error());
    auto uri = text_field(*doc, "token_uri", true);
    if (!uri) return std::unexpected(uri.error());
    // These fields are checked for type and then dropped: absent or null passes, while a number,
    // say, rejects the whole key.
    for (const char* optional : {"type", "project_id", "private_key_id", "client_id", "auth_uri",
                                 "auth_provider_x509_cert_url", "client_x509_cert_url"})
        if (auto v = text_field(*doc, optional, false); !v) return std::unexpected(v.error());
    key.private_key = std::move(*pk);
    key.client_email = std::move(*email);
    key.token_uri = std::move(*uri);
    return key;
}

Result<Credentials> credentials_from_json(std::string_view text, std::string source) {
    auto doc = parse_outside_json(text);
    if (!doc || !doc->is_object()) return fail(fmt::format("credentials file {} is not a JSON object", source));
    const std::string type = doc->value("type", "");
    Credentials c;
    // source is moved from here on, so the messages below have to read c.source.
    c.source = std::move(source);
    if (type == "service_account") {
        auto key = parse_service_account_key(text);
        if (!key) return fail(fmt::format("credentials file {}: {}", c.source, key.error()));
        c.kind = Credentials::Kind::service_account;
        c.key = std::move(*key);
        return c;
    }
    if (type == "authorized_user") {
        // Each pair ties a field name to the member of c that receives it. All three are required,
        // and c is returned only once they are filled.
        for (auto [field, out] : {std::pair{"client_id", &c.client_id}, std::pair{"client_secret", &c.client_secret},
                                  std::pair{"refresh_token", &c.refresh_token}}) {
            auto v = text_field(*doc, field, true);
            if (!v) return fail(fmt::format("credentials file {}: {}", c.source, v.error()));
            *out = std::move(*v);
        }
        c.kind = Credentials::Kind::authorized_user;
        return c;
    }
    return fail(fmt::format("credentials file {} holds no credential of a known type (type \"{}\")", c.source, type));
}

std::string gcloud_adc_path() {
    if (const char* config = std::getenv("CLOUDSDK_CONFIG"); config && *config)
        return std::string(config) + "/application_default_credentials.json";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    return std::string(home) + "/.config/gcloud/application_default_credentials.json";
}

// A path set in the variable is binding: if that file cannot be read, the call fails rather than
// trying the next place. A gcloud file that cannot be opened is skipped, but one that opens and
// holds bad content is an error.
Result<Credentials> application_default_credentials() {
    if (const char* path = std::getenv("GOOGLE_APPLICATION_CREDENTIALS"); path && *path) {
        auto text = read_file(path);
        if (!text) return fail(fmt::format("cannot read GOOGLE_APPLICATION_CREDENTIALS file {}", path));
        return credentials_from_json(*text, path);
    }
    if (const std::string path = gcloud_adc_path(); !path.empty())
        if (auto text = read_file(path)) return credentials_from_json(*text, path);
    Credentials c;
    c.kind = Credentials::Kind::metadata_server;
    c.source = "metadata server";
    return c;
}

Result<AccessToken> fetch_token(const Credentials& c, std::string_view scope) {
    const std::string oauth = env_or("KORVUDB_GOOGLE_OAUTH_ENDPOINT", "https://oauth2.googleapis.com/token");
    http::Request req;
    req.method = "POST";
    req.url = oauth;
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.total_timeout_s = 30;
    switch (c.kind) {
        case Credentials::Kind::service_account: {
            KORVU_TRY(http::check_endpoint(oauth));
            // The same grant GCS uses; the key's own token_uri is not followed:
            // a key file must not decide where the signed assertion goes.
            auto granted = objstore::service_account_token(c.key.client_email, c.key.private_key, scope, oauth);
            if (!granted) {
                // These openings match the messages of rs256_sign. A key that cannot sign is
                // reported unchanged, while other failures, which may say no more than "HTTP 400
                // Bad Request", get a prefix naming the request. Rewording either message there
                // breaks the match here.
                if (granted.error().message().starts_with("the service-account private key") ||
                    granted.error().message().starts_with("signing the token"))
                    return std::unexpected(granted.error());
                return fail("service-account token request failed: " + granted.error().message());
            }
            return AccessToken{std::move(granted->access_token), granted->expires_in};
        }
        case Credentials::Kind::authorized_user: {
            KORVU_TRY(http::check_endpoint(oauth));
            req.body = form_encode({{"grant_type", "refresh_token"},
                                    {"client_id", c.client_id},
                                    {"client_secret", c.client_secret},
                                    {"refresh_token", c.refresh_token}});
            return token_from_answer(http::perform(req), "user credential refresh");
        }
        case Credentials::Kind::metadata_server:
            return ask_metadata_server(scope).token;
    }
    return fail("unknown credential kind");
}

Result<std::string> fetch_access_token(const Credentials& c, std::string_view scope) {
    auto token = KORVU_TRY(fetch_token(c, scope));
    return std::move(token.token);
}

// Three outcomes: an empty optional when the transfer failed, an error when a server answered
// without a usable token, otherwise the token. GcsStore treats the empty case as leave to read
// anonymously.
Result<std::optional<AccessToken>> metadata_server_token(std::string_view scope) {
    auto answer = ask_metadata_server(scope);
    if (!answer.answered) return std::nullopt;
    if (!answer.token) return std::unexpected(std::move(answer.token).error());
    return std::move(*answer.token);
}

}  // namespace korvu::google
