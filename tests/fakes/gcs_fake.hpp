#pragma once
// A Google Cloud Storage stand-in speaking the JSON API (list with pages,
// metadata, alt=media downloads), the OAuth token endpoint for service-account
// assertions (verified against the account's public key) and gcloud user
// refresh grants, and a metadata server at api_url().
#include <map>
#include <mutex>
#include <string>

#include "loopback_server.hpp"

namespace korvu::fakes {

class GcsFake {
public:
    //! A fresh RSA key pair; `service_account_json()` carries its private half.
    explicit GcsFake(std::string bucket, std::size_t page_size = 2);
    void put(const std::string& key, const std::string& content);
    std::string service_account_json() const;
    //! gcloud's application-default file for a user whose refresh token it accepts.
    std::string authorized_user_json() const;
    std::string api_url() const { return server_.base_url(); }
    std::string token_url() const { return server_.base_url() + "/token"; }
    int token_requests() const { return token_requests_; }
    int unauthorised_requests() const { return unauthorised_; }
    int list_requests() const { return list_requests_; }
    //! Whether the token endpoint minted this access token (for stand-ins of
    //! other Google services that share it).
    bool issued(const std::string& access_token);
    //! Takes `access_token` from now on as if it had minted it (a token a caller holds).
    void accept(const std::string& access_token);
    std::map<std::string, std::string> objects();

private:
    bool authorised(const httplib::Request& req);
    std::string bucket_;
    std::size_t page_size_;
    std::string private_pem_;
    std::string public_pem_;
    std::mutex mu_;
    std::map<std::string, std::string> objects_;
    std::map<std::string, bool> tokens_;
    int token_requests_ = 0;
    int unauthorised_ = 0;
    int list_requests_ = 0;
    LoopbackServer server_;
};

}  // namespace korvu::fakes
