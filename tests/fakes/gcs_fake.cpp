#include "gcs_fake.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace korvu::fakes {
namespace {

using nlohmann::json;

std::string base64url_decode(std::string in) {
    for (auto& c : in) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (in.size() % 4) in += '=';
    std::string out(in.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                            static_cast<int>(in.size()));
    if (n < 0) return {};
    std::size_t pad = in.size() - in.find_last_not_of('=') - 1;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string pem_of(EVP_PKEY* key, bool priv) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (priv) PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    else PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

bool verify_rs256(const std::string& public_pem, const std::string& signed_part, const std::string& sig) {
    BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                               reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

void error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(json{{"error", {{"code", status}, {"message", message}}}}.dump(), "application/json");
}

}  // namespace

GcsFake::GcsFake(std::string bucket, std::size_t page_size) : bucket_(std::move(bucket)), page_size_(page_size) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) throw std::runtime_error("RSA key generation failed");
    private_pem_ = pem_of(key, true);
    public_pem_ = pem_of(key, false);
    EVP_PKEY_free(key);

    auto& s = server_.server();
    s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lk(mu_);
        ++token_requests_;
        if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer")
            return error(res, 400, "unsupported grant_type");
        std::string jwt = req.get_param_value("assertion");
        auto d1 = jwt.find('.'), d2 = jwt.rfind('.');
        if (d1 == std::string::npos || d1 == d2) return error(res, 400, "malformed assertion");
        if (!verify_rs256(public_pem_, jwt.substr(0, d2), base64url_decode(jwt.substr(d2 + 1))))
            return error(res, 401, "invalid_grant: bad signature");
        json claims = json::parse(base64url_decode(jwt.substr(d1 + 1, d2 - d1 - 1)), nullptr, false);
        if (claims.is_discarded() || claims.value("iss", "") != "fake@korvu.test" || claims.value("aud", "") != token_url())
            return error(res, 401, "invalid_grant: bad claims");
        std::string token = "tok-" + std::to_string(token_requests_);
        tokens_[token] = true;
        res.set_content(json{{"access_token", token}, {"expires_in", 3600}, {"token_type", "Bearer"}}.dump(), "application/json");
    });
    s.Get(R"(/storage/v1/b/([^/]+)/o)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) return error(res, 401, "Anonymous caller does not have storage.objects.list access");
        if (req.matches[1] != bucket_) return error(res, 404, "The specified bucket does not exist.");
        std::lock_guard lk(mu_);
        ++list_requests_;
        std::string prefix = req.get_param_value("prefix");
        std::string page = req.get_param_value("pageToken");
        json items = json::array();
        std::string next;
        for (auto it = objects_.lower_bound(page); it != objects_.end(); ++it) {
            if (!it->first.starts_with(prefix)) continue;
            if (items.size() == page_size_) {
                next = it->first;
                break;
            }
            items.push_back({{"name", it->first}, {"size", std::to_string(it->second.size())}, {"updated", "2024-01-01T00:00:00Z"}, {"etag", "e"}});
        }
        json body = {{"kind", "storage#objects"}, {"items", items}};
        if (!next.empty()) body["nextPageToken"] = next;
        res.set_content(body.dump(), "application/json");
    });
    s.Get(R"(/storage/v1/b/([^/]+)/o/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) return error(res, 401, "Anonymous caller does not have storage.objects.get access");
        std::lock_guard lk(mu_);
        auto it = objects_.find(req.matches[2]);
        if (req.matches[1] != bucket_ || it == objects_.end()) return error(res, 404, "No such object");
        if (req.get_param_value("alt") == "media") return res.set_content(it->second, "application/octet-stream");
        res.set_content(json{{"name", it->first}, {"size", std::to_string(it->second.size())}, {"updated", "2024-01-01T00:00:00Z"}, {"etag", "e"}}.dump(),
                        "application/json");
    });
    s.Post(R"(/upload/storage/v1/b/([^/]+)/o)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) return error(res, 401, "Anonymous caller does not have storage.objects.create access");
        if (req.matches[1] != bucket_ || req.get_param_value("uploadType") != "media") return error(res, 400, "bad upload");
        std::string name = req.get_param_value("name");
        put(name, req.body);
        res.set_content(json{{"name", name}, {"size", std::to_string(req.body.size())}}.dump(), "application/json");
    });
    server_.start();
}

bool GcsFake::authorised(const httplib::Request& req) {
    std::lock_guard lk(mu_);
    std::string auth = req.get_header_value("Authorization");
    bool ok = auth.starts_with("Bearer ") && tokens_.contains(auth.substr(7));
    if (!ok) ++unauthorised_;
    return ok;
}

void GcsFake::put(const std::string& key, const std::string& content) {
    std::lock_guard lk(mu_);
    objects_[key] = content;
}

std::string GcsFake::service_account_json() const {
    return json{{"type", "service_account"}, {"client_email", "fake@korvu.test"}, {"private_key", private_pem_},
                {"token_uri", "https://evil.example/token"}}
        .dump();
}

}  // namespace korvu::fakes
