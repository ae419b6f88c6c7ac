/*
 * Serves object listing, download and upload over loopback HTTP, along with the two endpoints that
 * hand out the access tokens these need. A token minted by either endpoint, or passed to accept(),
 * goes into tokens_, and the storage handlers have authorised() look there before they touch
 * objects_. One non-recursive mutex guards both maps and the counters while requests are served.
 * authorised() and put() lock it themselves, so a handler must call them while not holding it.
 */
#include "gcs_fake.hpp"

#include "google_oauth.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace korvu::fakes {
namespace {

using nlohmann::json;

// Repeats the HTTP status inside the JSON body. It returns void, so a handler can refuse and leave
// in a single return statement.
void error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(json{{"error", {{"code", status}, {"message", message}}}}.dump(), "application/json");
}

}  // namespace

GcsFake::GcsFake(std::string bucket, std::size_t page_size) : bucket_(std::move(bucket)), page_size_(page_size) {
    auto keys = RsaKeyPair::generate();
    private_pem_ = keys.private_pem;
    public_pem_ = keys.public_pem;

    auto& s = server_.server();
    s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lk(mu_);
        // Counted before the grant is checked, so a refused request uses up a number too: one
        // refusal followed by one success yields "tok-2".
        ++token_requests_;
        const std::string grant = req.get_param_value("grant_type");
        if (grant == "refresh_token") {
            if (req.get_param_value("client_id") != "gcs-cid" || req.get_param_value("client_secret") != "gcs-secret" ||
                req.get_param_value("refresh_token") != "gcs-rtoken")
                return error(res, 401, "invalid_grant");
        } else if (grant == "urn:ietf:params:oauth:grant-type:jwt-bearer") {
            // The assertion must name this server's own token_url() as its audience and the e-mail
            // of service_account_json() as its issuer; otherwise it is refused even with a good
            // signature.
            const auto refused = check_assertion(public_pem_, req.get_param_value("assertion"), "fake@korvu.test", token_url());
            // An assertion without its three parts is a 400, while a bad signature or wrong claims
            // are a 401.
            if (refused == "malformed assertion") return error(res, 400, refused);
            if (!refused.empty()) return error(res, 401, refused);
        } else {
            return error(res, 400, "unsupported grant_type");
        }
        std::string token = "tok-" + std::to_string(token_requests_);
        tokens_[token] = true;
        res.set_content(json{{"access_token", token}, {"expires_in", 3600}, {"token_type", "Bearer"}}.dump(), "application/json");
    });
    s.Get("/computeMetadata/v1/instance/service-accounts/default/token", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lk(mu_);
        if (req.get_header_value("Metadata-Flavor") != "Google") return error(res, 403, "missing Metadata-Flavor");
        if (req.get_param_value("scopes") != "https://www.googleapis.com/auth/devstorage.read_write")
            return error(res, 400, "unexpected scopes");
        // Counted only after both checks, unlike /token. The two endpoints share the counter, so a
        // first "tok-1" is followed by "meta-tok-2".
        ++token_requests_;
        std::string token = "meta-tok-" + std::to_string(token_requests_);
        tokens_[token] = true;
        res.set_content(json{{"access_token", token}, {"expires_in", 3600}, {"token_type", "Bearer"}}.dump(), "application/json");
    });
    s.Get(R"(/storage/v1/b/([^/]+)/o)", [this](const httplib::Request& req, httplib::Response& res) {
        // Must come before the lock below, because authorised() takes mu_ itself.
        if (!authorised(req)) return error(res, 401, "Anonymous caller does not have storage.objects.list access");
        if (req.matches[1] != bucket_) return error(res, 404, "The specified bucket does not exist.");
        std::lock_guard lk(mu_);
        ++list_requests_;
        std::string prefix = req.get_param_value("prefix");
        std::string page = req.get_param_value("pageToken");
        json items = json::array();
        std::string next;
        // The page token is the name of the first object not yet sent, and lower_bound starts
        // right at it; an empty token starts at the beginning. With page size 2 and objects a, b
        // and c, the first page holds a and b with token "c", and the second holds c and no token.
        for (auto it = objects_.lower_bound(page); it != objects_.end(); ++it) {
            if (!it->first.starts_with(prefix)) continue;
            // Tested after the prefix filter and before adding, so a token is given only when
            // another matching object exists. Exactly two matches with page size 2 make one page
            // without a token.
            if (items.size() == page_size_) {
                next = it->first;
                break;
            }
            // The size goes out as a string, as the JSON API writes 64-bit numbers.
            items.push_back({{"name", it->first}, {"size", std::to_string(it->second.size())}, {"updated", "2024-01-01T00:00:00Z"}, {"etag", "e"}});
        }
        json body = {{"kind", "storage#objects"}, {"items", items}};
        if (!next.empty()) body["nextPageToken"] = next;
        res.set_content(body.dump(), "application/json");
    });
    // The object part of the pattern takes slashes, so a name such as "dir/file" stays whole,
    // while the bucket part stops at the first slash.
    s.Get(R"(/storage/v1/b/([^/]+)/o/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) return error(res, 401, "Anonymous caller does not have storage.objects.get access");
        std::lock_guard lk(mu_);
        auto it = objects_.find(req.matches[2]);
        if (req.matches[1] != bucket_ || it == objects_.end()) return error(res, 404, "No such object");
        // Only alt=media returns the bytes; without it the same path answers with metadata.
        if (req.get_param_value("alt") == "media") return res.set_content(it->second, "application/octet-stream");
        res.set_content(json{{"name", it->first}, {"size", std::to_string(it->second.size())}, {"updated", "2024-01-01T00:00:00Z"}, {"etag", "e"}}.dump(),
                        "application/json");
    });
    s.Post(R"(/upload/storage/v1/b/([^/]+)/o)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) return error(res, 401, "Anonymous caller does not have storage.objects.create access");
        if (req.matches[1] != bucket_ || req.get_param_value("uploadType") != "media") return error(res, 400, "bad upload");
        std::string name = req.get_param_value("name");
        // put() locks mu_, so this handler takes no lock of its own. An upload under an existing
        // name replaces the content.
        put(name, req.body);
        res.set_content(json{{"name", name}, {"size", std::to_string(req.body.size())}}.dump(), "application/json");
    });
    server_.start();
}

bool GcsFake::issued(const std::string& access_token) {
    std::lock_guard lk(mu_);
    return tokens_.contains(access_token);
}

// Only the presence of the key counts; the stored bool is never read. Tokens stay accepted for the
// life of the object, although the endpoints announce 3600 seconds.
void GcsFake::accept(const std::string& access_token) {
    std::lock_guard lk(mu_);
    tokens_[access_token] = true;
}

std::map<std::string, std::string> GcsFake::objects() {
    std::lock_guard lk(mu_);
    return objects_;
}

bool GcsFake::authorised(const httplib::Request& req) {
    std::lock_guard lk(mu_);
    std::string auth = req.get_header_value("Authorization");
    // substr(7) drops "Bearer " and runs only once the prefix has matched, so a short or missing
    // header is simply refused.
    bool ok = auth.starts_with("Bearer ") && tokens_.contains(auth.substr(7));
    if (!ok) ++unauthorised_;
    return ok;
}

void GcsFake::put(const std::string& key, const std::string& content) {
    std::lock_guard lk(mu_);
    objects_[key] = content;
}

// The token_uri here is not this server's address, so a client that takes its audience from the
// file is refused by /token with "bad claims".
std::string GcsFake::service_account_json() const {
    return json{{"type", "service_account"}, {"client_email", "fake@korvu.test"}, {"private_key", private_pem_},
                {"token_uri", "https://evil.example/token"}}
        .dump();
}

// These three values must stay the same as those the refresh_token branch of /token compares
// against.
std::string GcsFake::authorized_user_json() const {
    return json{{"type", "authorized_user"}, {"client_id", "gcs-cid"}, {"client_secret", "gcs-secret"},
                {"refresh_token", "gcs-rtoken"}}
        .dump();
}

}  // namespace korvu::fakes
