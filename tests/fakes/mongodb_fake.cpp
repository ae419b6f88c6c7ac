/*
 * Plays a MongoDB server on a loopback TCP socket, enough for a client to shake hands, list
 * collections and run simple finds over documents put in with insert(). An acceptor thread starts
 * one serve() thread per connection; serve() unpacks a wire message, hands the command's BSON
 * bytes to answer(), and frames the returned BSON in the form the request used. The stored
 * collections and the recorded finds are shared between these threads and the test under mu_.
 */
#include "mongodb_fake.hpp"

#include <arpa/inet.h>
#include <bson/bson.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace korvu::fakes {

namespace {

constexpr std::int32_t kOpReply = 1, kOpQuery = 2004, kOpMsg = 2013;

// A recv may bring fewer bytes than asked for, so this loops until n have arrived. A closed
// connection or an error gives false, even partway through a message.
bool read_exact(int fd, char* out, std::size_t n) {
    while (n) {
        const ssize_t got = ::recv(fd, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// The wire format is little-endian and the bytes are copied as they lie in memory, so this and
// get_i32 rely on a little-endian host.
void put_i32(std::string& out, std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

std::int32_t get_i32(const char* p) {
    std::int32_t v;
    // The integer can sit at any offset in a message, so it is copied out rather than read through
    // a cast pointer, which could be misaligned.
    std::memcpy(&v, p, 4);
    return v;
}

std::string bytes_of(const bson_t* doc) { return std::string(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len); }

std::string relaxed(const bson_t* doc) {
    char* text = bson_as_relaxed_extended_json(doc, nullptr);
    std::string out = text ? text : "";
    bson_free(text);
    return out;
}

}  // namespace

MongoFake::MongoFake() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The zeroed address asks for port 0, so the kernel chooses one and getsockname reads it back.
    // Clients can connect as soon as the constructor returns, because listen has already
    // succeeded.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("mongo fake could not listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
        for (;;) {
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) return;
            // The descriptor and its thread are added under one lock, and serve() leaves the
            // descriptor open when it returns: closing it is the destructor's job.
            std::lock_guard l(mu_);
            client_fds_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

MongoFake::~MongoFake() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    // Joining the acceptor first means no connection can be added after the lists are gone through
    // below.
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard l(mu_);
        // Shutdown wakes a serve() thread blocked in recv, which then sees the end of the stream
        // and returns.
        for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out so they can be joined without holding mu_; a thread inside
        // answer() may still need that lock to finish.
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    // Closed only after the joins, so no serve() thread can use a descriptor number the system has
    // handed out again.
    for (int fd : client_fds_) ::close(fd);
}

void MongoFake::serve(int fd) {
    for (;;) {
        char header[16];
        if (!read_exact(fd, header, 16)) return;
        const std::int32_t length = get_i32(header), request_id = get_i32(header + 4), op = get_i32(header + 12);
        // The length counts the 16-byte header itself. Checking it before the subtraction keeps
        // the body size from going negative and caps the allocation at the maxMessageSizeBytes
        // that answer() announces.
        if (length < 16 || length > 48'000'000) return;
        std::string body(static_cast<std::size_t>(length - 16), '\0');
        if (!read_exact(fd, body.data(), body.size())) return;
        std::string reply;
        if (op == kOpQuery) {
            // flags, full collection name, skip, return count, then the query document.
            std::size_t at = 4;
            // Skips the name's terminating zero and two 4-byte integers. For "admin.$cmd" the name
            // fills bytes 4 to 13 and its zero is byte 14, so the document starts at 23.
            at = body.find('\0', at) + 1 + 8;
            const std::string doc = body.substr(at, static_cast<std::size_t>(get_i32(body.data() + at)));
            const std::string answer_doc = answer(doc);
            // Ahead of the document go the flags, an 8-byte cursor id, the starting position and
            // the number of documents, here 1.
            put_i32(reply, 0);
            reply.append(8, '\0');
            put_i32(reply, 0);
            put_i32(reply, 1);
            reply += answer_doc;
            std::string head;
            put_i32(head, static_cast<std::int32_t>(16 + reply.size()));
            put_i32(head, request_id + 1000);
            // The client pairs a reply with its request by this field; the id before it is the
            // reply's own.
            put_i32(head, request_id);
            put_i32(head, kOpReply);
            reply = head + reply;
        } else if (op == kOpMsg) {
            const std::uint32_t flags = static_cast<std::uint32_t>(get_i32(body.data()));
            std::size_t at = 4;
            std::string command;
            // Bit 0 of the flags says a 4-byte checksum ends the message; it isn't a section, so
            // the loop must stop short of it.
            const std::size_t end = body.size() - ((flags & 1u) ? 4 : 0);
            while (at < end) {
                const char kind = body[at++];
                // Both section kinds, a single document and a document sequence, begin with a size
                // that includes its own 4 bytes, so one step skips either. Only kind 0 holds the
                // command.
                const auto size = static_cast<std::size_t>(get_i32(body.data() + at));
                if (kind == 0) command = body.substr(at, size);
                at += size;
            }
            const std::string answer_doc = answer(command);
            put_i32(reply, 0);
            reply += '\0';
            reply += answer_doc;
            std::string head;
            put_i32(head, static_cast<std::int32_t>(16 + reply.size()));
            put_i32(head, request_id + 1000);
            put_i32(head, request_id);
            put_i32(head, kOpMsg);
            reply = head + reply;
        } else {
            return;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process.
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
    }
}

std::string MongoFake::answer(const std::string& command_bytes) {
    bson_t command;
    bson_t out;
    bson_init(&out);
    if (!bson_init_static(&command, reinterpret_cast<const uint8_t*>(command_bytes.data()), command_bytes.size())) {
        BSON_APPEND_DOUBLE(&out, "ok", 0);
        std::string r = bytes_of(&out);
        bson_destroy(&out);
        return r;
    }
    bson_iter_t it;
    bson_iter_init(&it, &command);
    bson_iter_next(&it);
    // A command's name is its first key. The iterator stays on that element, whose value is the
    // collection name for a find.
    const std::string name = bson_iter_key(&it);
    std::string db = "test";
    // The database only shapes the "ns" of a cursor reply; collections are not kept apart by
    // database.
    if (bson_iter_t d; bson_iter_init_find(&d, &command, "$db") && BSON_ITER_HOLDS_UTF8(&d)) db = bson_iter_utf8(&d, nullptr);
    if (name == "hello" || name == "isMaster" || name == "ismaster") {
        BSON_APPEND_BOOL(&out, "helloOk", true);
        BSON_APPEND_BOOL(&out, "ismaster", true);
        BSON_APPEND_BOOL(&out, "isWritablePrimary", true);
        BSON_APPEND_INT32(&out, "maxBsonObjectSize", 16777216);
        BSON_APPEND_INT32(&out, "maxMessageSizeBytes", 48000000);
        BSON_APPEND_INT32(&out, "maxWriteBatchSize", 100000);
        BSON_APPEND_DATE_TIME(&out, "localTime", 1700000000000);
        BSON_APPEND_INT32(&out, "connectionId", 1);
        BSON_APPEND_INT32(&out, "minWireVersion", 0);
        BSON_APPEND_INT32(&out, "maxWireVersion", 17);
        BSON_APPEND_BOOL(&out, "readOnly", false);
        BSON_APPEND_DOUBLE(&out, "ok", 1);
    } else if (name == "find" || name == "listCollections") {
        const bool list = name == "listCollections";
        const std::string coll = list ? "" : bson_iter_utf8(&it, nullptr);
        std::vector<std::string> batch;
        {
            std::lock_guard l(mu_);
            // Returns before the find is recorded, so finds() doesn't show requests to the failing
            // collection.
            if (!list && coll == failing_) {
                BSON_APPEND_DOUBLE(&out, "ok", 0);
                BSON_APPEND_UTF8(&out, "errmsg", "boom from the fake");
                BSON_APPEND_INT32(&out, "code", 2);
                std::string r = bytes_of(&out);
                bson_destroy(&out);
                return r;
            }
            if (list) {
                for (const auto& [n, docs] : collections_) {
                    bson_t* entry = BCON_NEW("name", BCON_UTF8(n.c_str()), "type", BCON_UTF8("collection"));
                    batch.push_back(bytes_of(entry));
                    bson_destroy(entry);
                }
            } else {
                bson_t filter;
                bson_init(&filter);
                long long limit = 0;
                if (bson_iter_t f; bson_iter_init_find(&f, &command, "filter") && BSON_ITER_HOLDS_DOCUMENT(&f)) {
                    const uint8_t* data;
                    uint32_t len;
                    bson_iter_document(&f, &len, &data);
                    // Releases the empty filter before the struct is reused as a view into
                    // command_bytes, which it doesn't own.
                    bson_destroy(&filter);
                    bson_init_static(&filter, data, len);
                }
                if (bson_iter_t l; bson_iter_init_find(&l, &command, "limit")) limit = bson_iter_as_int64(&l);
                char* canonical = bson_as_canonical_extended_json(&filter, nullptr);
                // Recorded before matching, so a find that returns nothing is listed too.
                // Canonical form keeps the number types visible.
                finds_.push_back({coll, canonical ? canonical : "", limit});
                bson_free(canonical);
                // One equality at most: a document matches when its value reads the same.
                bson_iter_t fi;
                const bool has_key = bson_iter_init(&fi, &filter) && bson_iter_next(&fi);
                for (const auto& raw : collections_[coll]) {
                    // A limit of zero or below returns every match.
                    if (limit > 0 && static_cast<long long>(batch.size()) >= limit) break;
                    bson_t doc;
                    bson_init_static(&doc, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
                    if (has_key) {
                        bson_iter_t di;
                        if (!bson_iter_init_find(&di, &doc, bson_iter_key(&fi))) continue;
                        // Both values go under the same key "v", so the texts differ only if the
                        // values do. Relaxed form writes a 32-bit 1 and a 64-bit 1 alike, so they
                        // match.
                        bson_t a = BSON_INITIALIZER, b = BSON_INITIALIZER;
                        bson_append_iter(&a, "v", 1, &fi);
                        bson_append_iter(&b, "v", 1, &di);
                        const bool same = relaxed(&a) == relaxed(&b);
                        bson_destroy(&a);
                        bson_destroy(&b);
                        if (!same) continue;
                    }
                    batch.push_back(raw);
                }
            }
        }
        bson_t cursor, first;
        BSON_APPEND_DOCUMENT_BEGIN(&out, "cursor", &cursor);
        BSON_APPEND_ARRAY_BEGIN(&cursor, "firstBatch", &first);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            bson_t doc;
            bson_init_static(&doc, reinterpret_cast<const uint8_t*>(batch[i].data()), batch[i].size());
            const std::string key = std::to_string(i);
            bson_append_document(&first, key.c_str(), -1, &doc);
        }
        // Nested documents must be ended innermost first, before anything more is appended to
        // their parent.
        bson_append_array_end(&cursor, &first);
        // Cursor id 0 tells the client the cursor is exhausted, so it doesn't ask for more; the
        // whole result is in the first batch.
        BSON_APPEND_INT64(&cursor, "id", 0);
        const std::string ns = db + "." + (list ? "$cmd.listCollections" : coll);
        BSON_APPEND_UTF8(&cursor, "ns", ns.c_str());
        bson_append_document_end(&out, &cursor);
        BSON_APPEND_DOUBLE(&out, "ok", 1);
    } else if (name == "ping" || name == "endSessions" || name == "killCursors") {
        BSON_APPEND_DOUBLE(&out, "ok", 1);
    } else {
        BSON_APPEND_DOUBLE(&out, "ok", 0);
        const std::string msg = "no such command: '" + name + "'";
        BSON_APPEND_UTF8(&out, "errmsg", msg.c_str());
        BSON_APPEND_INT32(&out, "code", 59);
    }
    std::string r = bytes_of(&out);
    bson_destroy(&out);
    return r;
}

// Takes extended JSON and stores it as BSON bytes, the form find copies into its replies. Text
// that doesn't parse throws and stores nothing; documents come back in the order they were
// inserted.
void MongoFake::insert(const std::string& collection, const std::string& extended_json) {
    bson_error_t error;
    bson_t* doc = bson_new_from_json(reinterpret_cast<const uint8_t*>(extended_json.data()),
                                     static_cast<ssize_t>(extended_json.size()), &error);
    if (!doc) throw std::runtime_error(std::string("bad document: ") + error.message);
    std::lock_guard l(mu_);
    collections_[collection].push_back(bytes_of(doc));
    bson_destroy(doc);
}

std::vector<MongoFake::Find> MongoFake::finds() const {
    std::lock_guard l(mu_);
    return finds_;
}

}  // namespace korvu::fakes
