/*
 * Answers statement requests over HTTP from page scripts keyed by the exact SQL text. A POST
 * records the statement with its headers, gives it a new query id and returns page 0; a GET on the
 * link in a page returns the next one; a DELETE forgets the id, so a later GET on it gets 410. The
 * handlers and the methods called by the test share the maps and lists under one mutex.
 */
#include "trino_fake.hpp"

namespace korvu::fakes {

namespace {

std::string header_or_none(const httplib::Request& req, const char* name) {
    return req.has_header(name) ? req.get_header_value(name) : "<none>";
}

}  // namespace

TrinoFake::TrinoFake() {
    server_.server().Post("/v1/statement", [this](const httplib::Request& req, httplib::Response& res) {
        std::string id;
        {
            // The lock ends with this inner block because answer takes the same non-recursive
            // mutex.
            std::lock_guard l(mu_);
            statements_.push_back({req.body, header_or_none(req, "X-Trino-User"), header_or_none(req, "X-Trino-Catalog"),
                                   header_or_none(req, "X-Trino-Schema")});
            id = "q" + std::to_string(++next_id_);
            running_[id] = req.body;
        }
        answer(res, id, 0);
    });
    server_.server().Get(R"(/v1/statement/executing/(\w+)/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        answer(res, req.matches[1], std::stoul(req.matches[2]));
    });
    server_.server().Delete(R"(/v1/statement/executing/(\w+)/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard l(mu_);
        deleted_.push_back(req.path);
        running_.erase(req.matches[1]);
        res.status = 204;
    });
    server_.start();
}

httplib::Response& TrinoFake::answer(httplib::Response& res, const std::string& id, std::size_t page) {
    std::lock_guard l(mu_);
    auto running = running_.find(id);
    Page out;
    bool more = false;
    if (running == running_.end()) {
        res.status = 410;
        return res;
    }
    const std::string& sql = running->second;
    // Endless statements are looked up first, so they win over pages scripted for the same SQL.
    if (endless_.count(sql)) {
        out = {{"id", id}, {"stats", {{"state", "RUNNING"}}}};
        more = true;
    } else if (auto s = scripts_.find(sql); s != scripts_.end() && page < s->second.size()) {
        out = s->second[page];
        if (out.contains("httpStatus")) {
            res.status = out["httpStatus"].get<int>();
            return res;
        }
        out["id"] = id;
        // With two pages, page 0 links page 1, and page 1 carries no nextUri, which tells the
        // client that the query is over.
        more = page + 1 < s->second.size();
    } else {
        // SQL without a script and a page number past the end of a script both land here, as an
        // ordinary JSON page holding an error.
        out = {{"id", id},
               {"error", {{"message", "line 1:1: statement not scripted in the fake"}, {"errorName", "SYNTAX_ERROR"}}}};
    }
    if (more)
        out["nextUri"] = server_.base_url() + "/v1/statement/executing/" + id + "/" + std::to_string(page + 1);
    res.set_content(out.dump(), "application/json");
    return res;
}

void TrinoFake::script(const std::string& sql, std::vector<Page> pages) {
    std::lock_guard l(mu_);
    scripts_[sql] = std::move(pages);
}

void TrinoFake::script_endless(const std::string& sql) {
    std::lock_guard l(mu_);
    endless_[sql] = true;
}

std::vector<TrinoFake::Statement> TrinoFake::statements() const {
    std::lock_guard l(mu_);
    return statements_;
}

std::vector<std::string> TrinoFake::deleted() const {
    std::lock_guard l(mu_);
    return deleted_;
}

}  // namespace korvu::fakes
