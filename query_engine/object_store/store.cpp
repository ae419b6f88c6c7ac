/*
 * Lists, reads and writes objects in S3 and Google Cloud Storage buckets over HTTP, behind the
 * common ObjectStore interface. make_s3_store and make_gcs_store check names and endpoints, choose
 * credentials and return a store without contacting the bucket. The S3 store signs each request
 * afresh with Signature Version 4; the GCS store attaches a bearer token that it caches under a
 * mutex and renews shortly before expiry. Listings run page by page into a visitor, and downloads
 * to disk stream through one shared helper. The JWT signing and exchange for service accounts also
 * live here, and google_token.cpp calls back into them.
 */
#include "query_engine/object_store/store.hpp"

#include "query_engine/object_store/google_token.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <pugixml.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "common/digest.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace korvu::objstore {

std::string to_hex(std::string_view bytes) { return hex_lower(bytes); }

// The leading :: reaches the shared helper in korvu; an unqualified call would find this function
// and recurse.
std::string sha256_hex(std::string_view data) { return ::korvu::sha256_hex(data); }

// Returns the 32 raw digest bytes, not hex, because the signing steps feed one result in as the
// next key. Lengths are passed explicitly, so zero bytes in a key do not cut it short.
std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), md, &len);
    return std::string(reinterpret_cast<char*>(md), len);
}

// Computes the Authorization value in three steps: the canonical request, the string to sign that
// holds its hash, and a key derived for one day, region and service. The server repeats this from
// the request it receives, so what is passed in must equal what is sent.
std::string sigv4_authorization(const SigV4Input& in) {
    // The day is the first eight characters: "20240102T030405Z" gives "20240102".
    std::string date = in.amz_date.substr(0, 8);
    std::string canonical_headers;
    std::string signed_headers;
    // Extends both header lists together so that they name the same headers in the same order.
    // Signature Version 4 wants lower-case names in sorted order; nothing is sorted here, so
    // headers supplied by the caller must already be in order.
    auto add = [&](std::string_view name, std::string_view value) {
        canonical_headers += fmt::format("{}:{}\n", name, value);
        if (!signed_headers.empty()) signed_headers += ';';
        signed_headers += name;
    };
    if (in.headers.empty()) {
        add("host", in.host);
        add("x-amz-content-sha256", in.payload_hash);
        add("x-amz-date", in.amz_date);
    } else {
        for (const auto& [name, value] : in.headers) add(name, value);
    }
    // The security token sorts after the three default headers, so adding it last keeps their
    // order.
    if (in.session_token) add("x-amz-security-token", *in.session_token);
    // canonical_headers already ends in a newline, so the one added after it makes the blank line
    // that the format requires before the signed names.
    std::string canonical = in.method + "\n" + in.path + "\n" + in.canonical_query + "\n" + canonical_headers + "\n" +
                            signed_headers + "\n" + in.payload_hash;
    std::string scope = fmt::format("{}/{}/{}/aws4_request", date, in.region, in.service);
    std::string to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", in.amz_date, scope, sha256_hex(canonical));
    // Each digest is the key of the next step, so the order of date, region, service and
    // terminator is fixed and must agree with scope.
    std::string k = hmac_sha256("AWS4" + in.secret_access_key, date);
    k = hmac_sha256(k, in.region);
    k = hmac_sha256(k, in.service);
    k = hmac_sha256(k, "aws4_request");
    return fmt::format("AWS4-HMAC-SHA256 Credential={}/{}{}SignedHeaders={}{}Signature={}", in.access_key_id, scope,
                       in.separator, signed_headers, in.separator, to_hex(hmac_sha256(k, to_sign)));
}

// Collects what list_each visits. The visitor returns false once the limit is reached: with
// max_objects 2 the second push makes the size 2 and ends the listing, so no further page is
// requested. Zero means no limit.
Result<std::vector<ObjectMeta>> ObjectStore::list(const std::string& prefix, std::size_t max_objects) {
    std::vector<ObjectMeta> out;
    KORVU_TRY_VOID(list_each(prefix, [&](const ObjectMeta& m) {
        out.push_back(m);
        return max_objects == 0 || out.size() < max_objects;
    }));
    return out;
}

namespace {

std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

// Removes slashes at the end only: "data//" becomes "data". Endpoints need this because request
// paths are appended with their own leading slash.
std::string trim_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Opening with "wb" empties an existing file at once, so its old content is gone even if the
// transfer then fails. On success the caller owns the handle and must close it.
Result<void> open_file_sink(const std::string& path, std::FILE*& out) {
    out = std::fopen(path.c_str(), "wb");
    if (!out) return fail(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    return {};
}

// Runs a GET whose body streams into a file; removes the file on failure.
Result<void> download(const http::Request& req, const std::string& path, const std::function<Error(const http::Response&)>& http_error) {
    std::FILE* out = nullptr;
    KORVU_TRY_VOID(open_file_sink(path, out));
    bool write_failed = false;
    long status = 0;
    std::string error_body;
    auto sink = [&](const char* d, std::size_t n) {
        if (status == 0) status = -1;
        if (std::fwrite(d, 1, n, out) != n) {
            write_failed = true;
            return false;
        }
        return true;
    };
    auto r = http::perform(req, sink);
    bool ok = r && r->status >= 200 && r->status < 300 && !write_failed;
    // fclose writes out what is still buffered, so a full disk may show up only here. It runs on
    // success and failure alike, and before the file is removed.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::remove(path.c_str());
        if (!r) return fail(r.error().message);
        if (write_failed) return fail("cannot write " + path);
        // The error document went to the file; read the status alone.
        return fail(http_error(*r));
    }
    return {};
}

// ------------------------------------------------------------------ S3

class S3Store : public ObjectStore {
public:
    // base is scheme and host with no trailing slash. path_style tells sign whether the bucket
    // still has to go into the path or is already part of the host.
    S3Store(S3Options o, std::string base, bool path_style)
        : opt_(std::move(o)), base_(std::move(base)), path_style_(path_style) {}

    std::string kind() const override { return "s3"; }
    const std::string& bucket() const override { return opt_.bucket; }

    Result<void> list_each(const std::string& prefix, const std::function<bool(const ObjectMeta&)>& visit) override {
        // "data" and "data/" both become "data/", so a listing of data does not also match
        // "data2/x". An empty prefix lists the whole bucket.
        std::string folder = prefix.empty() ? "" : trim_slashes(prefix) + "/";
        std::string token;
        while (true) {
            std::map<std::string, std::string> query = {{"list-type", "2"}};
            if (!folder.empty()) query["prefix"] = folder;
            if (!token.empty()) query["continuation-token"] = token;
            auto r = KORVU_TRY(send("GET", "", query, 0));
            if (r.status != 200) return fail(error_of(r, ""));
            pugi::xml_document doc;
            if (!doc.load_buffer(r.body.data(), r.body.size())) return fail("S3 list: the answer is not XML");
            // The parser's default options drop the XML declaration, so the first child is the
            // root element.
            auto root = doc.first_child();
            for (auto c : root.children("Contents")) {
                ObjectMeta m;
                m.key = c.child_value("Key");
                // A missing element reads as an empty string, which converts to size 0.
                m.size = std::strtoull(c.child_value("Size"), nullptr, 10);
                m.last_modified = c.child_value("LastModified");
                m.etag = c.child_value("ETag");
                // A visitor that returns false ends the listing as a success, without asking for
                // the remaining pages.
                if (!visit(m)) return {};
            }
            if (std::string(root.child_value("IsTruncated")) != "true") break;
            token = root.child_value("NextContinuationToken");
            // Without this check, a truncated answer with no token would ask for the first page
            // again, without end.
            if (token.empty()) break;
        }
        return {};
    }

    // Fills the metadata from response headers, as a HEAD answer carries no body. For the same
    // reason error_of can add no more than the status phrase here, apart from its wording for a
    // 404.
    Result<ObjectMeta> head(const std::string& key) override {
        auto r = KORVU_TRY(send("HEAD", key, {}, 0));
        if (r.status < 200 || r.status >= 300) return fail(error_of(r, key));
        ObjectMeta m;
        m.key = key;
        m.size = std::strtoull(r.header("content-length").c_str(), nullptr, 10);
        m.last_modified = r.header("last-modified");
        m.etag = r.header("etag");
        return m;
    }

    Result<std::string> get(const std::string& key, std::uint64_t max_bytes) override {
        auto r = KORVU_TRY(send("GET", key, {}, max_bytes));
        if (r.status < 200 || r.status >= 300) return fail(error_of(r, key));
        return std::move(r.body);
    }

    // The body goes to sign as well, since its hash is part of the signature. The limit of 1 MiB
    // (1 << 20 bytes) is for the server's answer, not the upload. error_of gets an empty key, so a
    // 404 is not reported as a missing object.
    Result<void> put(const std::string& key, const std::string& body) override {
        auto req = sign("PUT", key, {}, body);
        req.max_body_bytes = 1 << 20;
        auto r = http::perform(req);
        if (!r) return fail("S3 request failed: " + r.error().message);
        if (r->status < 200 || r->status >= 300) return fail(error_of(*r, ""));
        return {};
    }

    Result<void> get_to_file(const std::string& key, const std::string& path, std::uint64_t max_bytes) override {
        auto req = sign("GET", key, {});
        req.max_body_bytes = max_bytes;
        return download(req, path, [&](const http::Response& r) { return Error(error_of(r, key)); });
    }

private:
    // Turns only transport failures into errors. An HTTP error status comes back as a normal
    // response, so callers must check it themselves.
    Result<http::Response> send(const std::string& method, const std::string& key,
                                const std::map<std::string, std::string>& query, std::uint64_t cap) {
        auto req = sign(method, key, query);
        req.max_body_bytes = cap;
        auto r = http::perform(req);
        if (!r) return fail("S3 request failed: " + r.error().message);
        return std::move(*r);
    }

    // With a key, a 404 names the missing object. Otherwise the XML error document supplies the
    // text, as in "S3 error 403 AccessDenied: Access Denied", and the status phrase stands in when
    // there is no code.
    std::string error_of(const http::Response& r, const std::string& key) const {
        if (r.status == 404 && !key.empty()) return fmt::format("Object at location {} not found", key);
        pugi::xml_document doc;
        std::string code, message;
        if (!r.body.empty() && doc.load_buffer(r.body.data(), r.body.size())) {
            code = doc.child("Error").child_value("Code");
            message = doc.child("Error").child_value("Message");
        }
        return fmt::format("S3 error {} {}{}{}", r.status, code.empty() ? http::reason_phrase(r.status) : code,
                           message.empty() ? "" : ": ", message);
    }

    // Builds a request ready to send. Host, path, query, payload hash and time are each computed
    // once and used for both the signature and the request; changing one after signing makes the
    // server refuse it.
    http::Request sign(const std::string& method, const std::string& key, const std::map<std::string, std::string>& query,
                       const std::string& body = {}) {
        // Host and path: virtual-hosted on AWS, path-style on a given endpoint.
        std::string scheme_host = base_;
        std::string path = "/";
        // For bucket "logs" and key "b.txt" the path style gives "/logs/b.txt", or "/logs/"
        // without a key. With the bucket in the host the same key gives "/b.txt", or "/" without
        // one.
        if (path_style_) path += http::uri_encode(opt_.bucket, false) + (key.empty() ? "/" : "/" + http::uri_encode(key, true));
        else path += http::uri_encode(key, true);
        std::string host = scheme_host.substr(scheme_host.find("://") + 3);
        std::string canonical_query;
        // The map iterates in key order, and Signature Version 4 needs the query sorted:
        // continuation-token, list-type, prefix.
        for (const auto& [k, v] : query) {
            if (!canonical_query.empty()) canonical_query += '&';
            canonical_query += http::uri_encode(k, false) + "=" + http::uri_encode(v, false);
        }
        auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm tm{};
        // The timestamp must be in UTC, as its trailing Z says.
        gmtime_r(&now, &tm);
        // Sixteen characters such as "20240102T030405Z", plus the terminating zero.
        char amz_date[17];
        std::strftime(amz_date, sizeof amz_date, "%Y%m%dT%H%M%SZ", &tm);
        const std::string payload = sha256_hex(body);
        SigV4Input signing{method, host, path, canonical_query, amz_date, opt_.region,
                           opt_.access_key_id, opt_.secret_access_key, payload};
        if (!opt_.session_token.empty()) signing.session_token = opt_.session_token;
        std::string authorization = sigv4_authorization(signing);

        http::Request req;
        req.method = method;
        req.body = body;
        req.url = scheme_host + path + (canonical_query.empty() ? "" : "?" + canonical_query);
        req.headers = {{"Host", host},
                       {"x-amz-content-sha256", payload},
                       {"x-amz-date", amz_date},
                       {"Authorization", authorization}};
        // The session token is signed above and must therefore also be sent; temporary credentials
        // are refused without it.
        if (!opt_.session_token.empty()) req.headers.emplace_back("x-amz-security-token", opt_.session_token);
        return req;
    }

    S3Options opt_;
    std::string base_;
    bool path_style_;
};

// ------------------------------------------------------------------ GCS

}  // namespace

// Base64 with '-' and '_' in place of '+' and '/', and without '=' padding, as JWT parts require.
// "Man" gives "TWFu", "Ma" gives "TWE", "M" gives "TQ" and empty input gives an empty string.
std::string base64url(std::string_view in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size, because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        // The casts to uint8_t stop bytes from 0x80 up from being sign-extended and spilling into
        // the neighbouring bits.
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += table[(v >> s) & 63];
    }
    // One or two bytes can remain after the full groups. They sit at the top of the 24 bits, and
    // only the characters that carry their bits are written: two for one byte, three for two.
    if (i + 1 == in.size()) {
        uint32_t v = uint8_t(in[i]) << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
    }
    return out;
}

// Signs data with SHA-256 and the key from pem, and returns the raw signature bytes. The openings
// of both error messages are matched as text by google::fetch_token and GcsStore::token_failure,
// so they must be changed together.
Result<std::string> rs256_sign(const std::string& pem, std::string_view data) {
    // The BIO reads from pem's memory without copying it. The parsed key stands on its own, so the
    // BIO can be freed straight away.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return fail("the service-account private key does not read as PEM");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig;
    size_t len = 0;
    // The first EVP_DigestSign call has no output buffer and only reports how large the signature
    // may become; the second one writes it.
    bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    if (ok) {
        sig.resize(len);
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
        // len now holds the bytes actually written, which may be fewer than the size first
        // reported.
        sig.resize(len);
    }
    // Context and key are released before ok is looked at, so the failure return does not leak
    // them.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) return fail("signing the token request failed");
    return sig;
}

// Exchanges a signed JWT assertion for an access token at token_url. Errors from the exchange
// carry no context of their own, such as "HTTP 400 Bad Request", so callers add what was being
// attempted.
Result<OAuthToken> service_account_token(const std::string& client_email, const std::string& private_key,
                                         std::string_view scope, const std::string& token_url) {
    const long long iat =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Json header = {{"alg", "RS256"}, {"typ", "JWT"}};
    // The audience is the very URL the request is posted to. The assertion is valid for 3600
    // seconds, the longest Google accepts, and the times come from the local clock, so a clock
    // that is far off gets it refused.
    Json claims = {{"iss", client_email}, {"scope", scope}, {"aud", token_url}, {"iat", iat}, {"exp", iat + 3600}};
    const std::string unsigned_jwt = base64url(header.dump()) + "." + base64url(claims.dump());
    auto sig = KORVU_TRY(rs256_sign(private_key, unsigned_jwt));
    http::Request req;
    req.method = "POST";
    req.url = token_url;
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // The grant type contains colons and is encoded. The assertion is not: its alphabet and the
    // dots between its parts need no escaping in a form body.
    req.body = "grant_type=" + http::uri_encode("urn:ietf:params:oauth:grant-type:jwt-bearer", false) +
               "&assertion=" + unsigned_jwt + "." + base64url(sig);
    req.max_body_bytes = 1 << 20;
    req.total_timeout_s = 30;
    auto r = http::perform(req);
    if (!r) return fail(r.error().message);
    Json doc = parse_outside_json_or_discarded(r->body);
    // The order of the tests matters: the parsed value must be known to be an object before its
    // members are looked up.
    if (r->status != 200 || doc.is_discarded() || !doc.is_object() || !doc.contains("access_token") ||
        !doc["access_token"].is_string())
        return fail(fmt::format("HTTP {} {}", r->status, http::reason_phrase(r->status)));
    OAuthToken out{doc["access_token"].get<std::string>(), 3600};
    if (auto e = doc.find("expires_in"); e != doc.end() && e->is_number_integer()) out.expires_in = e->get<long long>();
    return out;
}

namespace {

class GcsStore : public ObjectStore {
public:
    GcsStore(std::string bucket, google::Credentials credentials, std::string api)
        : bucket_(std::move(bucket)), credentials_(std::move(credentials)), api_(std::move(api)) {}

    //! Every request carries this token; it is never refreshed.
    void use_token(std::string token) {
        // The latest possible expiry makes access_token return this token for as long as the store
        // lives, so credentials_ is not consulted.
        std::lock_guard lk(token_mu_);
        token_ = std::move(token);
        token_expiry_ = std::chrono::system_clock::time_point::max();
    }

    std::string kind() const override { return "gs"; }
    const std::string& bucket() const override { return bucket_; }

    // Follows the S3 listing's contract: prefix as a folder, and a visitor returning false ends it
    // successfully. The fields parameter trims the answer to what meta_of reads, plus
    // nextPageToken; without that name in it, paging would stop after the first page.
    Result<void> list_each(const std::string& prefix, const std::function<bool(const ObjectMeta&)>& visit) override {
        std::string folder = prefix.empty() ? "" : trim_slashes(prefix) + "/";
        std::string page;
        while (true) {
            std::string url = fmt::format("{}/storage/v1/b/{}/o?fields=items(name,size,updated,etag),nextPageToken", api_,
                                          http::uri_encode(bucket_, false));
            if (!folder.empty()) url += "&prefix=" + http::uri_encode(folder, false);
            if (!page.empty()) url += "&pageToken=" + http::uri_encode(page, false);
            auto r = KORVU_TRY(send(url, 0));
            if (r.status != 200) return fail(error_of(r, ""));
            Json doc = Json::parse(r.body, nullptr, false);
            if (doc.is_discarded()) return fail("GCS list: the answer is not JSON");
            // A page without matches has no "items" member, so the empty default turns it into no
            // visits.
            for (const auto& item : doc.value("items", Json::array()))
                if (!visit(meta_of(item))) return {};
            page = doc.value("nextPageToken", "");
            if (page.empty()) break;
        }
        return {};
    }

    Result<ObjectMeta> head(const std::string& key) override {
        auto r = KORVU_TRY(send(object_url(key), 0));
        if (r.status != 200) return fail(error_of(r, key));
        Json doc = Json::parse(r.body, nullptr, false);
        if (doc.is_discarded()) return fail("GCS metadata: the answer is not JSON");
        return meta_of(doc);
    }

    Result<std::string> get(const std::string& key, std::uint64_t max_bytes) override {
        // alt=media asks for the object's content; the same URL without it returns the metadata
        // that head reads.
        auto r = KORVU_TRY(send(object_url(key) + "?alt=media", max_bytes));
        if (r.status != 200) return fail(error_of(r, key));
        return std::move(r.body);
    }

    // Uploads the object in a single request, with its name in the query rather than the path. As
    // in the S3 store, the 1 MiB limit concerns the answer, and the empty key keeps a 404 from
    // reading as a missing object.
    Result<void> put(const std::string& key, const std::string& body) override {
        http::Request req;
        req.method = "POST";
        req.url = fmt::format("{}/upload/storage/v1/b/{}/o?uploadType=media&name={}", api_, http::uri_encode(bucket_, false),
                              http::uri_encode(key, false));
        req.body = body;
        req.headers = {{"Content-Type", "application/octet-stream"}};
        req.max_body_bytes = 1 << 20;
        KORVU_TRY_VOID(authorize(req));
        auto r = http::perform(req);
        if (!r) return fail("GCS request failed: " + r.error().message);
        if (r->status != 200) return fail(error_of(*r, ""));
        return {};
    }

    Result<void> get_to_file(const std::string& key, const std::string& path, std::uint64_t max_bytes) override {
        http::Request req;
        req.url = object_url(key) + "?alt=media";
        // Authorizing comes before download opens the file, so a token failure leaves an existing
        // file at path untouched.
        KORVU_TRY_VOID(authorize(req));
        req.max_body_bytes = max_bytes;
        return download(req, path, [&](const http::Response& r) { return Error(error_of(r, key)); });
    }

private:
    // The key is a single path segment in this API, so it is encoded with false, where the S3 path
    // passes true.
    std::string object_url(const std::string& key) const {
        return fmt::format("{}/storage/v1/b/{}/o/{}", api_, http::uri_encode(bucket_, false), http::uri_encode(key, false));
    }

    static ObjectMeta meta_of(const Json& item) {
        ObjectMeta m;
        m.key = item.value("name", "");
        // The JSON API sends 64-bit sizes as strings: "1024" becomes 1024. A size that is missing
        // or not a string counts as 0.
        std::string size = item.contains("size") && item["size"].is_string() ? item["size"].get<std::string>() : "0";
        m.size = std::strtoull(size.c_str(), nullptr, 10);
        m.last_modified = item.value("updated", "");
        m.etag = item.value("etag", "");
        return m;
    }

    std::string error_of(const http::Response& r, const std::string& key) const {
        if (r.status == 404 && !key.empty()) return fmt::format("Object at location {} not found", key);
        // Parsing without exceptions matters here, since a proxy may answer with HTML; the message
        // then stays empty and only status and phrase are reported.
        Json doc = Json::parse(r.body, nullptr, false);
        std::string message;
        if (!doc.is_discarded() && doc.contains("error") && doc["error"].is_object())
            message = doc["error"].value("message", "");
        return fmt::format("GCS error {} {}{}{}", r.status, http::reason_phrase(r.status), message.empty() ? "" : ": ", message);
    }

    Result<void> authorize(http::Request& req) {
        auto token = KORVU_TRY(access_token());
        // An empty token means anonymous access, and the header is left out altogether.
        if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
        return {};
    }

    Result<http::Response> send(const std::string& url, std::uint64_t cap) {
        http::Request req;
        req.url = url;
        req.max_body_bytes = cap;
        KORVU_TRY_VOID(authorize(req));
        auto r = http::perform(req);
        if (!r) return fail("GCS request failed: " + r.error().message);
        return std::move(*r);
    }

    // A cached OAuth access token; empty once the bucket is known to be read
    // anonymously (no credential anywhere and no metadata server answering).
    Result<std::string> access_token() {
        // The lock is held during the token request too, so threads that find the token expired
        // wait for one renewal instead of each starting their own.
        std::lock_guard lk(token_mu_);
        if (anonymous_) return std::string();
        auto now = std::chrono::system_clock::now();
        if (!token_.empty() && now < token_expiry_) return token_;
        google::AccessToken granted;
        if (credentials_.kind == google::Credentials::Kind::metadata_server) {
            // Off Google Cloud nothing answers: public buckets stay readable.
            auto served = google::metadata_server_token(google::kStorageScope);
            if (!served) return fail(token_failure(served.error()));
            if (!*served) {
                // Remembered for the life of the store, so later requests skip the wait for a
                // metadata server that is not there. A refusal by a server that does answer is an
                // error and is not remembered.
                anonymous_ = true;
                return std::string();
            }
            granted = std::move(**served);
        } else {
            auto fetched = google::fetch_token(credentials_, google::kStorageScope);
            if (!fetched) return fail(token_failure(fetched.error()));
            granted = std::move(*fetched);
        }
        token_ = std::move(granted.token);
        // Renews 60 seconds early, so a token does not run out on its way. A grant of 3600 seconds
        // is reused for 3540; one of 30 gives 0 and is fetched again at the next request. now was
        // read before the fetch, which keeps the estimate on the short side.
        token_expiry_ = now + std::chrono::seconds(std::max(0LL, granted.expires_in - 60));
        return token_;
    }

    // A key that cannot sign is the key's fault, not the token service's.
    static Error token_failure(const Error& e) {
        // These are rs256_sign's messages, passed through unchanged by fetch_token. Others become,
        // for example, "GCS user credential refresh failed: ...".
        if (e.message().starts_with("the service-account private key") || e.message().starts_with("signing the token"))
            return e;
        return Error("GCS " + e.message());
    }

    std::string bucket_;
    google::Credentials credentials_;
    std::string api_;
    // Guards anonymous_, token_ and token_expiry_, since one store may serve several threads.
    std::mutex token_mu_;
    bool anonymous_ = false;
    std::string token_;
    std::chrono::system_clock::time_point token_expiry_{};
};

Result<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read service-account key file {}", path));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string trim(std::string_view s) { return std::string(trim_unicode_ws(s)); }

// Bucket and region names are plain ASCII: the first and last characters from
// `edge`, the ones between from `inner`, and a length in [min_len, max_len].
bool plain_name(std::string_view s, std::size_t min_len, std::size_t max_len, std::string_view edge_extra,
                std::string_view inner_extra) {
    // Lower-case letters and digits may stand anywhere; further characters depend on the position.
    auto base = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (s.size() < min_len || s.size() > max_len) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The first and last positions use the stricter set. With no edge extras and ".-" inside,
        // "my-data" passes and "-data" fails. A single character is both ends at once.
        bool edge = i == 0 || i + 1 == s.size();
        std::string_view extra = edge ? edge_extra : inner_extra;
        if (!base(s[i]) && extra.find(s[i]) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

// Chooses the address form. A given endpoint, from the options or the environment, gets the path
// style; otherwise the AWS host is built from bucket and region. An endpoint set to "" in the
// options still overrides the environment and leads to AWS.
Result<std::shared_ptr<ObjectStore>> make_s3_store(const S3Options& options) {
    // Region and bucket become part of the host name below, so they are checked first; a '/' in
    // one of them would change which host is addressed. The region has no upper length limit.
    if (!plain_name(options.region, 1, std::string::npos, "-", "-")) return fail(fmt::format("invalid region '{}'", options.region));
    if (!plain_name(options.bucket, 3, 63, "", ".-")) return fail(fmt::format("invalid bucket name '{}'", options.bucket));
    std::string endpoint = options.endpoint ? *options.endpoint : env_or("KORVUDB_S3_ENDPOINT", "");
    if (!endpoint.empty()) {
        endpoint = trim_slashes(endpoint);
        KORVU_TRY_VOID(http::check_endpoint(endpoint));
        return std::make_shared<S3Store>(options, endpoint, true);
    }
    // Dotted bucket names do not match the wildcard certificate of virtual hosts.
    if (options.bucket.find('.') != std::string::npos)
        return std::make_shared<S3Store>(options, fmt::format("https://s3.{}.amazonaws.com", options.region), true);
    return std::make_shared<S3Store>(options, fmt::format("https://{}.s3.{}.amazonaws.com", options.bucket, options.region),
                                     false);
}

// Tries the credential sources in a fixed order: a ready access token, inline JSON, a key file's
// path, then the application defaults. No token is requested here; the first request to the bucket
// does that, so a refused credential shows up only then.
Result<std::shared_ptr<ObjectStore>> make_gcs_store(const GcsOptions& options) {
    if (!plain_name(options.bucket, 3, 222, "", "._-")) return fail(fmt::format("invalid bucket name '{}'", options.bucket));
    // Trimming comes first so that pasted JSON with leading blanks is still recognised by its '{'
    // and not taken for a path.
    std::string input = trim(options.service_account_input);
    google::Credentials credentials;
    if (!options.access_token.empty()) {
        std::string api = trim_slashes(env_or("KORVUDB_GCS_ENDPOINT", "https://storage.googleapis.com"));
        KORVU_TRY_VOID(http::check_credentials_endpoint(api));
        auto store = std::make_shared<GcsStore>(options.bucket, std::move(credentials), api);
        // credentials is still in its default state at this point, which does no harm because the
        // fixed token takes precedence. The OAuth endpoint goes unchecked on this path, as no
        // token will be requested.
        store->use_token(options.access_token);
        return store;
    }
    if (input.starts_with('{'))
        credentials = KORVU_TRY(google::credentials_from_json(input, "(inline JSON)"));
    else if (!input.empty())
        credentials = KORVU_TRY(google::credentials_from_json(KORVU_TRY(read_whole(input)), input));
    else
        credentials = KORVU_TRY(google::application_default_credentials());
    // Tokens go to Google's token service or the configured override, never to
    // a key file's own token_uri.
    std::string api = trim_slashes(env_or("KORVUDB_GCS_ENDPOINT", "https://storage.googleapis.com"));
    KORVU_TRY_VOID(http::check_endpoint(api));
    // Checked now so that a bad override fails when the store is created. fetch_token reads the
    // variable again for each grant and repeats the check.
    KORVU_TRY_VOID(http::check_endpoint(env_or("KORVUDB_GOOGLE_OAUTH_ENDPOINT", "https://oauth2.googleapis.com/token")));
    return std::make_shared<GcsStore>(options.bucket, std::move(credentials), api);
}

}  // namespace korvu::objstore
