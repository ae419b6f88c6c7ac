#pragma once
// A Unity Catalog / BigLake metastore stand-in on loopback: tables kept by
// their resource path, a bearer token checked on every request, and a status
// that a test can force on the next read, write or delete. Both services
// answer alike for what their clients read; only the version key differs.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/loopback_server.hpp"

namespace korvu::testsupport {

struct SeenRequest {
    std::string method;
    std::string target;  //!< raw path and query, as sent
    std::string authorization;
    std::string body;
};

struct ForcedAnswer {
    int status = 0;
    std::string body;
};

class CatalogRestFake {
public:
    //! `version_key`: "updated_at" (Unity) or "etag" (BigLake).
    CatalogRestFake(std::string token, std::string version_key);

    std::string base_url() const { return server_.base_url(); }
    std::vector<SeenRequest> seen();
    //! "GET", "POST", "PATCH", "DELETE" in the order they came.
    std::vector<std::string> methods();
    void force(const std::string& method, ForcedAnswer answer);
    void put_table(const std::string& path, nlohmann::ordered_json table);

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    std::string token_;
    std::string version_key_;
    std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::map<std::string, ForcedAnswer> forced_;
    std::map<std::string, nlohmann::ordered_json> tables_;
    int version_ = 0;
    fakes::LoopbackServer server_;
};

}  // namespace korvu::testsupport
