#pragma once
// A Trino coordinator stand-in speaking the statement protocol: POST
// /v1/statement answers the first page, each page links the next by nextUri,
// DELETE of a nextUri cancels. Statements are answered from scripted pages.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_server.hpp"

namespace korvu::fakes {

class TrinoFake {
public:
    using Page = nlohmann::ordered_json;
    struct Statement {
        std::string sql;
        std::string user, catalog, schema;  //!< the X-Trino-* headers as sent ("<none>" when missing)
    };

    TrinoFake();
    //! The answer pages of `sql`, in order; the fake adds "id" and "nextUri".
    //! A page holding "httpStatus" is answered with that status and no body.
    void script(const std::string& sql, std::vector<Page> pages);
    //! `sql` runs until it is cancelled: every page says RUNNING and links a next one.
    void script_endless(const std::string& sql);
    std::vector<Statement> statements() const;
    //! The paths that were DELETEd.
    std::vector<std::string> deleted() const;
    int port() const { return server_.port(); }
    std::string base_url() const { return server_.base_url(); }

private:
    httplib::Response& answer(httplib::Response& res, const std::string& id, std::size_t page);
    mutable std::mutex mu_;
    std::map<std::string, std::vector<Page>> scripts_;
    std::map<std::string, bool> endless_;
    std::map<std::string, std::string> running_;  // query id -> sql
    std::vector<Statement> statements_;
    std::vector<std::string> deleted_;
    int next_id_ = 0;
    LoopbackServer server_;
};

}  // namespace korvu::fakes
