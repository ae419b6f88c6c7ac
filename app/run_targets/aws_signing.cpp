/*
 * Signs requests to AWS with the object store's signer, finds the keys for them, and sends them
 * over two transports. In both transports the body is turned into text once; that text is hashed,
 * the signature is built over the hash, and the same text goes out. Whatever is signed (host,
 * time, path, headers) must reach the wire with the same value, so a change to one side needs the
 * same change on the other. The transports hand back the service's status as an answer; glue_call
 * sits on top of the JSON one and turns a non-2xx status into a failure. Nothing is cached: keys
 * and endpoint overrides are looked up again for a call.
 */
#include "app/run_targets/aws_signing.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "app/identity/aws_credentials.hpp"
#include "app/identity/ini.hpp"
#include "app/identity/local_files.hpp"
#include "app/util/redaction.hpp"
#include "app/util/signing_time.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"
#include "query_engine/object_store/store.hpp"

namespace korvu {

namespace {

// signed_request puts both limits on a request, so they hold for the two transports here; callers
// with their own limits build their request themselves.
constexpr long kConnectTimeoutS = 10;
constexpr long kTotalTimeoutS = 60;

bool blank(std::string_view s) { return trim_unicode_ws(s).empty(); }

// Unset and empty both count as absent, but a value of blanks is returned untouched. Use
// env_trimmed where blanks should count as absent too.
std::optional<std::string> env_nonempty(const char* name) {
    auto v = identity::env_var_utf8(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

// A value of blanks counts as absent, and surrounding whitespace is dropped: "  dev " gives "dev".
std::optional<std::string> env_trimmed(const char* name) {
    auto v = identity::env_var_utf8(name);
    if (!v || blank(*v)) return std::nullopt;
    return std::string(trim_unicode_ws(*v));
}

// Adds no signature and no headers, despite the name: it fills in what both transports share, and
// the caller sets the headers afterwards. The two names in credential_headers are the headers that
// carry the signature and the session token.
http::Request signed_request(std::string_view method, std::string url, std::string body) {
    http::Request req;
    req.method = std::string(method);
    req.url = std::move(url);
    req.body = std::move(body);
    req.connect_timeout_s = kConnectTimeoutS;
    req.total_timeout_s = kTotalTimeoutS;
    req.max_body_bytes = http::kServiceAnswerCap;
    req.credential_headers = {"authorization", "x-amz-security-token"};
    return req;
}

}  // namespace

// The time and the payload hash come back beside the Authorization value because the caller has to
// send exactly the values that were signed. AWS recomputes the signature from the headers it
// receives and refuses a request where they differ.
SigV4Headers sigv4_sign(std::string_view method, std::string_view host, std::string_view path, std::string_view query,
                        std::string_view body, std::string_view region, std::string_view service,
                        std::string_view access_key_id, std::string_view secret_access_key,
                        const std::optional<std::string>& session_token, std::chrono::system_clock::time_point at) {
    const auto [date, amz_date] = sigv4_timestamps_at(at);
    (void)date;
    objstore::SigV4Input in;
    in.method = std::string(method);
    in.host = std::string(host);
    in.path = std::string(path);
    in.canonical_query = std::string(query);
    in.amz_date = amz_date;
    in.region = std::string(region);
    in.access_key_id = std::string(access_key_id);
    in.secret_access_key = std::string(secret_access_key);
    // An empty body is hashed like another one; SigV4 has a payload hash in the signed text even
    // for a GET.
    in.payload_hash = objstore::sha256_hex(body);
    in.service = std::string(service);
    in.session_token = session_token;
    in.separator = ", ";
    return SigV4Headers{objstore::sigv4_authorization(in), amz_date, in.payload_hash};
}

std::string sigv4_sign_json_request(std::string_view access_key_id, std::string_view secret_access_key,
                                    const std::optional<std::string>& session_token, std::string_view region,
                                    std::string_view service, std::string_view method, std::string_view host,
                                    std::string_view path, std::string_view body, std::string_view date_stamp,
                                    std::string_view amz_date) {
    objstore::SigV4Input in;
    in.method = std::string(method);
    in.host = std::string(host);
    in.path = std::string(path);
    // The signer reads the date stamp off the request time's first eight digits.
    in.amz_date = std::string(amz_date);
    // When the caller's stamp differs from the first eight digits of the time, the stamp replaces
    // them and the rest, from "T" on, is kept. amz_date must have at least eight characters,
    // because substr(8) throws std::out_of_range on a shorter one.
    if (in.amz_date.substr(0, 8) != date_stamp) in.amz_date = std::string(date_stamp) + in.amz_date.substr(8);
    in.region = std::string(region);
    in.access_key_id = std::string(access_key_id);
    in.secret_access_key = std::string(secret_access_key);
    in.payload_hash = objstore::sha256_hex(body);
    in.service = std::string(service);
    // Content-type is signed here and x-amz-content-sha256 is not, which is where this form parts
    // from sigv4_sign; a caller must send the content type exactly as written here. The names
    // stand in alphabetical order, as SigV4 requires of signed headers. The session token is
    // handed over separately, through session_token.
    in.headers = {{"content-type", "application/json"}, {"host", std::string(host)}, {"x-amz-date", std::string(amz_date)}};
    in.session_token = session_token;
    in.separator = ", ";
    return objstore::sigv4_authorization(in);
}

// A configured value wins as soon as it is present, even if it is an empty string; the test for
// emptiness applies to the environment alone.
Result<AwsCredentials> resolve_emr_serverless_credentials(const EmrServerlessConfig& config) {
    AwsCredentials c;
    if (config.access_key_id) c.access_key_id = *config.access_key_id;
    else if (auto v = env_nonempty("AWS_ACCESS_KEY_ID")) c.access_key_id = *v;
    else
        return fail(
            "EMR Serverless: no access_key_id configured and AWS_ACCESS_KEY_ID env var not found. Set credentials in "
            "the run-target config or export AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY.");
    if (config.secret_access_key) c.secret_access_key = *config.secret_access_key;
    else if (auto v = env_nonempty("AWS_SECRET_ACCESS_KEY")) c.secret_access_key = *v;
    else return fail("EMR Serverless: no secret_access_key configured and AWS_SECRET_ACCESS_KEY env var not found.");
    // A missing token is no failure, since long-term AWS keys have none; the request then goes out
    // without the token header.
    if (config.session_token) c.session_token = config.session_token;
    else c.session_token = env_nonempty("AWS_SESSION_TOKEN");
    return c;
}

// Unlike the EMR Serverless lookup above, the id and the secret are taken as a pair from one
// place. If either variable is unset or blank, both are read from the file, so an id from the
// environment cannot meet a secret from a profile.
Result<AwsCredentials> resolve_aws_credentials_for_compute() {
    auto id = identity::env_var_utf8("AWS_ACCESS_KEY_ID");
    auto secret = identity::env_var_utf8("AWS_SECRET_ACCESS_KEY");
    if (id && secret && !blank(*id) && !blank(*secret))
        return AwsCredentials{*id, *secret, env_trimmed("AWS_SESSION_TOKEN")};

    // An explicit file path wins over the default directory, and the home directory matters only
    // when that variable is unset or blank.
    std::filesystem::path path;
    if (auto file = env_trimmed("AWS_SHARED_CREDENTIALS_FILE")) path = *file;
    else if (auto dir = identity::aws_config_dir()) path = *dir / "credentials";
    else
        return fail(
            "no AWS credentials in env, and could not resolve a home directory to look for ~/.aws/credentials. Set "
            "AWS_ACCESS_KEY_ID/AWS_SECRET_ACCESS_KEY or run `aws configure`.");
    auto text = identity::read_local_text_file(path);
    if (!text)
        return fail(fmt::format("no AWS credentials in env, and shared credentials file at {} could not be read: {}",
                                path.string(), text.error().message()));
    auto ini = identity::parse_ini(*text);
    if (!ini) return fail(fmt::format("AWS credentials file is malformed INI: {}", ini.error().message()));
    const std::string profile = env_trimmed("AWS_PROFILE").value_or("default");
    auto section = ini->find(profile);
    if (section == ini->end()) return fail(fmt::format("AWS profile `{}` not found in {}", profile, path.string()));
    // A key that is missing from the profile reads as "", the same as one with a blank value, so
    // the checks below need just one test for both.
    auto value = [&](std::string_view key) -> std::string {
        auto it = section->second.find(key);
        return it == section->second.end() ? "" : std::string(trim_unicode_ws(it->second));
    };
    AwsCredentials c{value("aws_access_key_id"), value("aws_secret_access_key"), std::nullopt};
    if (c.access_key_id.empty()) return fail(fmt::format("profile `{}` has no aws_access_key_id", profile));
    if (c.secret_access_key.empty()) return fail(fmt::format("profile `{}` has no aws_secret_access_key", profile));
    // A blank token stays nullopt. Stored as an empty string it would count as present, and the
    // request builders would add an empty x-amz-security-token header.
    if (auto token = value("aws_session_token"); !token.empty()) c.session_token = token;
    return c;
}

// The slashes are added outside the encoding call, so {"applications", "a b"} gives
// "/applications/a%20b". No segments give an empty string, and an empty segment still adds its
// slash.
std::string encode_path_segments(const std::vector<std::string_view>& segments) {
    std::string out;
    for (auto s : segments) out += "/" + http::uri_encode(s, false);
    return out;
}

Result<ServiceEndpoint> service_endpoint(const char* variable, const std::string& fallback) {
    std::string base = fallback;
    // A variable set to an empty string counts as unset and leaves the fallback in place.
    if (const char* v = std::getenv(variable); v && *v) base = v;
    return endpoint_of_url(std::move(base));
}

Result<ServiceEndpoint> endpoint_of_url(std::string base) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Runs before the URL is taken apart, so an endpoint that may not receive credentials ends
    // here and no caller gets a ServiceEndpoint to sign for.
    KORVU_TRY_VOID(http::check_credentials_endpoint(base));
    const auto scheme_end = base.find("://");
    if (scheme_end == std::string::npos) return fail(fmt::format("invalid endpoint: {}", base));
    std::string host = base.substr(scheme_end + 3);
    // Cuts at the first slash after the scheme: "h:8443/x" leaves "h:8443". The port stays because
    // it is part of the Host header that gets signed.
    if (auto slash = host.find('/'); slash != std::string::npos) host.resize(slash);
    return ServiceEndpoint{base, host};
}

Result<AwsResponse> emr_serverless_request(const EmrServerlessConfig& config, std::string_view method,
                                           std::string_view path, const std::optional<Json>& body,
                                           bool* sent_unanswered) {
    // Cleared first, so that a return for missing keys, a bad region or a refused endpoint reads
    // as "nothing was sent".
    if (sent_unanswered) *sent_unanswered = false;
    const AwsCredentials creds = KORVU_TRY(resolve_emr_serverless_credentials(config));
    KORVU_TRY_VOID(check_region_label(config.region));
    const ServiceEndpoint ep = KORVU_TRY(service_endpoint(
        "KORVUDB_EMR_SERVERLESS_ENDPOINT", fmt::format("https://emr-serverless.{}.amazonaws.com", config.region)));
    // One string serves both the hash and the request. Serialising the JSON a second time for
    // sending would risk text that no longer matches the signature.
    const std::string body_text = body ? to_json_text(*body) : std::string();
    // Outside S3 the canonical path encodes the sent (already encoded) path once more.
    const SigV4Headers sig =
        sigv4_sign(method, ep.host, http::uri_encode(path, true), "", body_text, config.region, "emr-serverless",
                   creds.access_key_id, creds.secret_access_key, creds.session_token, std::chrono::system_clock::now());
    // The URL takes the path as it came, encoded once, while the signature covers it encoded
    // twice: a segment "a b" is sent as "a%20b" and signed as "a%2520b".
    http::Request req = signed_request(method, ep.base + std::string(path), body_text);
    req.headers = {{"host", ep.host},
                   {"x-amz-content-sha256", sig.payload_hash},
                   {"x-amz-date", sig.amz_date},
                   {"authorization", sig.authorization},
                   {"content-type", "application/json"}};
    if (creds.session_token) req.headers.emplace_back("x-amz-security-token", *creds.session_token);
    auto r = http::perform(req);
    if (!r) {
        // Set from the client's error only when no complete answer arrived; an answer with an
        // error status leaves it false.
        if (sent_unanswered) *sent_unanswered = r.error().request_sent;
        if (r.error().stage == http::FailureStage::body)
            return fail(fmt::format("read EMR Serverless response body: {}", r.error().message));
        return fail(fmt::format("EMR Serverless {} {} failed: {}", method, path, r.error().message));
    }
    return AwsResponse{r->status, std::move(r->body)};
}

Result<AwsResponse> aws_json_request(const AwsCredentials& credentials, std::string_view region,
                                     std::string_view service, const char* endpoint_variable,
                                     std::string_view target, const Json& body) {
    // The region is spliced into the default host name, so it has to be a plain label before that
    // name is built; otherwise it could change which host gets the signed request.
    KORVU_TRY_VOID(check_region_label(region));
    const ServiceEndpoint ep =
        KORVU_TRY(service_endpoint(endpoint_variable, fmt::format("https://{}.{}.amazonaws.com", service, region)));
    return aws_json_request_to(credentials, region, service, ep, target, body);
}

// The path is "/" for every action and the x-amz-target header names the action, so that header is
// signed as well. The region is not checked here, because it does not shape the host.
Result<AwsResponse> aws_json_request_to(const AwsCredentials& credentials, std::string_view region,
                                        std::string_view service, const ServiceEndpoint& ep, std::string_view target,
                                        const Json& body) {
    const std::string body_text = to_json_text(body);
    const auto [date, amz_date] = sigv4_timestamps();
    (void)date;
    constexpr std::string_view content_type = "application/x-amz-json-1.1";
    objstore::SigV4Input in;
    in.method = "POST";
    in.host = ep.host;
    in.path = "/";
    in.amz_date = amz_date;
    in.region = std::string(region);
    in.access_key_id = credentials.access_key_id;
    in.secret_access_key = credentials.secret_access_key;
    in.payload_hash = objstore::sha256_hex(body_text);
    in.service = std::string(service);
    // The order counts twice: SigV4 wants the names sorted, and the insertion below relies on
    // exactly three entries standing before x-amz-target. A new header ahead of it would shift
    // that position. The token is put into this list by hand, so in.session_token stays unset.
    in.headers = {{"content-type", std::string(content_type)},
                  {"host", ep.host},
                  {"x-amz-date", amz_date},
                  {"x-amz-target", std::string(target)}};
    // x-amz-security-token sorts before x-amz-target: it joins the list in place.
    if (credentials.session_token)
        in.headers.insert(in.headers.begin() + 3, {"x-amz-security-token", *credentials.session_token});
    in.separator = ", ";
    http::Request req = signed_request("POST", ep.base + "/", body_text);
    req.headers = {{"host", ep.host},
                   {"content-type", std::string(content_type)},
                   {"x-amz-date", amz_date},
                   {"x-amz-target", std::string(target)},
                   {"authorization", objstore::sigv4_authorization(in)}};
    if (credentials.session_token) req.headers.emplace_back("x-amz-security-token", *credentials.session_token);
    auto r = http::perform(req);
    if (!r) return fail(fmt::format("{} request failed: {}", target, r.error().message));
    return AwsResponse{r->status, std::move(r->body)};
}

Result<Json> glue_call(std::string_view region_text, std::string_view action, const Json& body) {
    const std::string region = KORVU_TRY(parse_aws_region(region_text));
    const AwsCredentials creds = KORVU_TRY(resolve_aws_credentials_for_compute());
    const AwsResponse r = KORVU_TRY(aws_json_request(creds, region, "glue", "KORVUDB_GLUE_ENDPOINT",
                                                     fmt::format("AWSGlue.{}", action), body));
    // Parsed before the status is looked at, because error answers carry JSON too. Text that is
    // not JSON gives a discarded value instead of a failure, so an error status can still be
    // reported with its raw body.
    Json answer = parse_outside_json_or_discarded(r.body);
    if (r.status >= 200 && r.status < 300) {
        if (answer.is_discarded()) return fail(fmt::format("Glue {}: the answer is not JSON", action));
        return answer;
    }
    std::string type, message;
    if (answer.is_object()) {
        if (auto t = answer.find("__type"); t != answer.end() && t->is_string()) type = t->get<std::string>();
        // The member is spelled either way; if both are there, "Message" wins because it is read
        // last.
        for (const char* key : {"message", "Message"})
            if (auto m = answer.find(key); m != answer.end() && m->is_string()) message = m->get<std::string>();
    }
    // "com.amazonaws...#EntityNotFoundException" reads as its last part.
    if (auto hash = type.rfind('#'); hash != std::string::npos) type = type.substr(hash + 1);
    // Without a type the answer has no usable error form, so the HTTP status and the raw body are
    // reported instead.
    if (type.empty()) return fail(redact_secrets(fmt::format("Glue {} HTTP {}: {}", action, r.status, r.body)));
    return fail(redact_secrets(fmt::format("Glue {} failed: {}: {}", action, type, message)));
}

}  // namespace korvu
