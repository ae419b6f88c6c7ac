#pragma once
// A MongoDB stand-in on libbson: the handshake in OP_QUERY, then OP_MSG
// commands (hello, ping, find, listCollections, endSessions, killCursors).
// Documents live in memory; every find's filter and limit are recorded.
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvu::fakes {

class MongoFake {
public:
    MongoFake();
    ~MongoFake();
    //! Adds a document, given as (relaxed or canonical) extended JSON, to `collection`.
    void insert(const std::string& collection, const std::string& extended_json);
    //! finds on this collection answer a server error.
    void fail_collection(const std::string& collection) { failing_ = collection; }
    std::string uri() const { return "mongodb://127.0.0.1:" + std::to_string(port_) + "/?serverSelectionTimeoutMS=3000"; }

    struct Find {
        std::string collection;
        std::string filter;  //!< canonical extended JSON
        long long limit = 0;
    };
    std::vector<Find> finds() const;

private:
    void serve(int fd);
    std::string answer(const std::string& body_doc_bytes);

    mutable std::mutex mu_;
    std::map<std::string, std::vector<std::string>> collections_;  // raw BSON documents
    std::vector<Find> finds_;
    std::string failing_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::vector<int> client_fds_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace korvu::fakes
