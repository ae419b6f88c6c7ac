/*
 * Plays the table API of both catalogs over loopback HTTP for the publish tests. Each of the four
 * verbs ends in `handle()`, which logs the request, checks the bearer token, uses up a forced
 * answer if one is waiting, and only then works on the stored tables. Tables are keyed by their
 * still-encoded path, so an id taken from a POST must be spelled exactly as later requests spell
 * it. The server calls `handle()` on its own threads while the test reads the log, so one mutex
 * guards the shared state.
 */
#include "tests/lakehouse/catalog_rest_fake.hpp"

namespace korvu::testsupport {

namespace {

// The key is compared at the start of each `&`-separated part, so it cannot match inside a longer
// name. The value is returned still encoded, and a missing key gives an empty string.
std::string query_value(const std::string& query, const std::string& key) {
    const std::string lead = key + "=";
    for (std::size_t at = 0; at < query.size();) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        if (query.compare(at, lead.size(), lead) == 0) return query.substr(at + lead.size(), end - at - lead.size());
        at = end + 1;
    }
    return "";
}

std::string encode(const std::string& s) {
    std::string out;
    // The byte is unsigned because `isalnum` is undefined for negative values and `%X` would print
    // too many digits. The buffer holds a percent sign, two digits and the terminator: a slash
    // becomes %2F.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace

CatalogRestFake::CatalogRestFake(std::string token, std::string version_key)
    : token_(std::move(token)), version_key_(std::move(version_key)) {
    auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server_.server().Get(".*", h);
    server_.server().Post(".*", h);
    server_.server().Patch(".*", h);
    server_.server().Delete(".*", h);
    // Started last, once the routes are in place.
    server_.start();
}

std::vector<SeenRequest> CatalogRestFake::seen() {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::vector<std::string> CatalogRestFake::methods() {
    std::vector<std::string> out;
    // `seen()` takes the mutex and hands back a copy; locking here as well would deadlock.
    for (const auto& s : seen()) out.push_back(s.method);
    return out;
}

void CatalogRestFake::force(const std::string& method, ForcedAnswer answer) {
    std::lock_guard lock(mutex_);
    // One answer is held per method, so forcing again before it is used replaces it.
    forced_[method] = std::move(answer);
}

void CatalogRestFake::put_table(const std::string& path, nlohmann::ordered_json table) {
    std::lock_guard lock(mutex_);
    tables_[path] = std::move(table);
}

void CatalogRestFake::handle(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Logged before the token check, so refused requests are recorded too.
    seen_.push_back({req.method, req.target, req.get_header_value("Authorization"), req.body});
    auto reply = [&](int status, const std::string& body) {
        res.status = status;
        res.set_content(body, "application/json");
    };
    if (req.get_header_value("Authorization") != "Bearer " + token_) return reply(401, "bad token");
    if (auto f = forced_.find(req.method); f != forced_.end()) {
        // Copied first, because erasing the entry invalidates `f`. The next request of this method
        // is served normally.
        ForcedAnswer a = f->second;
        forced_.erase(f);
        return reply(a.status, a.body);
    }
    const auto q = req.target.find('?');
    std::string path = req.target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
    if (req.method == "POST") {
        auto body = nlohmann::ordered_json::parse(req.body);
        // BigLake names the new table in the query, Unity in the body.
        std::string id = query_value(query, "tableId");
        if (id.empty())
            id = encode(body.value("catalog_name", "") + "." + body.value("schema_name", "") + "." + body.value("name", ""));
        path += "/" + id;
        if (tables_.count(path)) return reply(409, "already exists");
        body[version_key_] = "v" + std::to_string(++version_);
        tables_[path] = body;
        return reply(200, body.dump());
    }
    auto t = tables_.find(path);
    if (req.method == "GET") return t == tables_.end() ? reply(404, "no such table") : reply(200, t->second.dump());
    if (req.method == "PATCH") {
        if (t == tables_.end()) return reply(404, "no such table");
        auto body = nlohmann::ordered_json::parse(req.body);
        body[version_key_] = "v" + std::to_string(++version_);
        // The new body replaces the old table outright; nothing is merged.
        t->second = body;
        return reply(200, body.dump());
    }
    if (t == tables_.end()) return reply(404, "TABLE_DOES_NOT_EXIST");
    tables_.erase(t);
    res.status = 204;
}

}  // namespace korvu::testsupport
