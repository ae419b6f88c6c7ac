#include "app/shell/serve.hpp"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/platform/logging.hpp"
#include "app/shell/assets.hpp"
#include "app/platform/loopback_serving.hpp"

namespace korvu {

namespace {

constexpr const char* kTarget = "webview::serve";

bool same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A command answer goes out as it is: on loopback, compressing it per request
// costs many times what the answer itself took (a 100,000-row answer: 0.06 s
// plain, 13 s with Brotli). The server compresses any body set with
// set_content for a client that offers an encoding; a content provider of
// known length it sends untouched.
void send_answer(httplib::Response& res, std::string text) {
    auto body = std::make_shared<const std::string>(std::move(text));
    res.set_content_provider(body->size(), "application/json",
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, length);
                             });
}

std::string envelope_ok(const std::string& value_text) { return "{\"ok\":true,\"value\":" + value_text + "}"; }
std::string envelope_err(const std::string& error) {
    Json j = Json::object();
    j["ok"] = false;
    j["error"] = error;
    return to_json_text(j);
}

void security_headers(httplib::Response& res) {
    res.set_header("Content-Security-Policy", kContentSecurityPolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cross-Origin-Opener-Policy", "same-origin");
}

//! The largest request body the bridge reads, whether its length is announced
//! or it comes in chunks.
constexpr std::size_t kMaxBody = 64ull * 1024 * 1024;

// The label a loopback page gives itself, sent on its calls (header
// X-Korvu-Window) and on its event stream (parameter w): events meant for the
// page that called go to that page's stream alone. Anything else is no label.
std::string page_label(const std::string& text) {
    if (text.empty() || text.size() > 64) return {};
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '-' && c != '_') return {};
    return text;
}

// Whether the client takes Brotli: a "br" coding in Accept-Encoding whose
// quality is not zero.
bool accepts_brotli(const httplib::Request& req) {
    const std::string header = req.get_header_value("Accept-Encoding");
    std::size_t start = 0;
    while (start <= header.size()) {
        std::size_t end = header.find(',', start);
        if (end == std::string::npos) end = header.size();
        std::string item = header.substr(start, end - start);
        start = end + 1;
        std::string name = item.substr(0, item.find(';'));
        std::erase_if(name, [](unsigned char c) { return std::isspace(c); });
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name != "br") continue;
        auto q = item.find("q=");
        if (q == std::string::npos) return true;
        return std::strtod(item.c_str() + q + 2, nullptr) > 0.0;
    }
    return false;
}

// The IPv4 port of one end of a socket, by getsockname or getpeername; -1 otherwise.
int port_of(int fd, int (*name_of)(int, sockaddr*, socklen_t*)) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (name_of(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    return -1;
}

// Set while a refusal is answered on this connection's worker, so that the
// connection is dropped once the answer is out.
thread_local bool t_drop_after_answer = false;

// Drops the connection a request came on, after its answer is written, so
// that the server neither reads the rest of a body it refused nor takes that
// body for the next request on the connection. The request does not carry its
// socket, so it is found by its two ports (unique among our loopback
// connections); refusals are rare and the scan is on no normal path. The
// descriptor is pointed at an unconnected socket rather than closed, because
// the server still owns the number and closes it itself.
void drop_connection(const httplib::Request& req, int server_port) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        int fd = std::atoi(e->d_name);
        struct stat st{};
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        if (port_of(fd, ::getsockname) != server_port || port_of(fd, ::getpeername) != req.remote_port) continue;
        int placeholder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (placeholder >= 0) {
            ::dup2(placeholder, fd);
            ::close(placeholder);
        } else {
            ::shutdown(fd, SHUT_RDWR);
        }
        break;
    }
    closedir(dir);
}

// One queue per event-stream connection.
struct EventQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> frames;
    bool closed = false;
};

}  // namespace

std::string make_bridge_key() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no randomness for the bridge key");
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : bytes) {
        val = (val << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(alphabet[(val >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    if (bits > -6) out.push_back(alphabet[((val << 8) >> (bits + 8)) & 0x3F]);
    return out;
}

struct BridgeServer::Impl {
    Dispatcher& dispatcher;
    EventHub& events;
    httplib::Server server;
    std::thread thread;
    std::string key = make_bridge_key();
    int port = 0;
    std::atomic<bool> stopping{false};

    Impl(Dispatcher& d, EventHub& e) : dispatcher(d), events(e) {}

    // The Host and Origin values a caller on this machine sends, written once
    // the port is known rather than on every request.
    std::string host_ip, host_name, origin_ip, origin_name;
    void set_port(int bound) {
        port = bound;
        host_ip = fmt::format("127.0.0.1:{}", port);
        host_name = fmt::format("localhost:{}", port);
        origin_ip = "http://" + host_ip;
        origin_name = "http://" + host_name;
    }

    // Host must name this server on loopback; a present Origin must be ours.
    bool allowed_peer(const httplib::Request& req) const {
        const std::string host = req.get_header_value("Host");
        if (host != host_ip && host != host_name) return false;
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != origin_ip && origin != origin_name) return false;
        }
        return true;
    }

    // A refusal may leave an unread body behind: the connection closes after it.
    void refuse(httplib::Response& res, int status, const std::string& error) {
        res.status = status;
        res.set_header("Connection", "close");
        res.set_content(envelope_err(error), "application/json");
        t_drop_after_answer = true;
    }

    // The checks that need only the request line and headers.
    bool refused_on_headers(const httplib::Request& req, httplib::Response& res) {
        if (!allowed_peer(req)) {
            refuse(res, 403, "forbidden host or origin");
            return true;
        }
        const bool invoke = req.method == "POST" && req.path.starts_with("/ipc/invoke/");
        // Only calls carry a body; the server would read any other one in
        // full before finding that no route takes it.
        if (!invoke && req.method != "GET" && req.method != "HEAD") {
            refuse(res, 405, "method not allowed");
            return true;
        }
        if (!invoke) return false;
        if (!same_secret(req.get_header_value("X-Korvu-Key"), key)) {
            refuse(res, 401, "missing or wrong bridge key");
            return true;
        }
        const std::string length = req.get_header_value("Content-Length");
        if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kMaxBody) {
            refuse(res, 413, "the request body is too large");
            return true;
        }
        return false;
    }

    void install_routes() {
        // The logger runs on the connection's worker once an answer is written.
        server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            if (!t_drop_after_answer) return;
            t_drop_after_answer = false;
            drop_connection(req, port);
        });
        // Runs on the request line and headers, before any body is read: a
        // caller without the key or from elsewhere never gets a byte of its
        // body into memory, and an announced body over the cap is refused
        // before it is sent.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            t_drop_after_answer = false;  // left over only if an earlier answer failed to go out
            return refused_on_headers(req, res) ? httplib::Server::HandlerResponse::Handled
                                                : httplib::Server::HandlerResponse::Unhandled;
        });
        // A client that asks before sending its body hears the refusal instead
        // of "100 Continue".
        server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
            t_drop_after_answer = false;
            return refused_on_headers(req, res) ? res.status : 100;
        });

        server.Post(R"(/ipc/invoke/(.*))", [this](const httplib::Request& req, httplib::Response& res,
                                                  const httplib::ContentReader& content_reader) {
            // A chunked body announces no length: the cap is applied as it arrives.
            std::string body;
            bool too_large = false;
            bool read = content_reader([&](const char* data, std::size_t len) {
                if (body.size() + len > kMaxBody) {
                    too_large = true;
                    return false;
                }
                body.append(data, len);
                return true;
            });
            if (too_large) {
                body = std::string();
                refuse(res, 413, "the request body is too large");
                return;
            }
            if (!read) {
                refuse(res, 400, "the request body could not be read");
                return;
            }
            CommandCall call;
            call.command = req.matches[1];
            if (auto label = page_label(req.get_header_value("X-Korvu-Window")); !label.empty())
                call.window = std::move(label);
            if (call.command.starts_with("plugin:")) {
                res.set_content(envelope_err(fmt::format("Command {} not allowed by ACL", call.command)),
                                "application/json");
                return;
            }
            res.set_header("Cache-Control", "no-store");
            if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
                call.bytes_payload = true;
            } else {
                auto arguments = read_call_arguments(call.command, body);
                if (!arguments) {
                    // Text that is no JSON at all is a bad request; JSON of the wrong
                    // shape is the call's argument error. The check walks without
                    // recursion and builds no value.
                    if (!Json::accept(body)) res.status = 400;
                    res.set_content(envelope_err(arguments.error().message()), "application/json");
                    return;
                }
                call.arguments = std::move(*arguments);
            }
            body = std::string();
            KORVU_LOG_DEBUG(kTarget, "ipc call {}", call.command);
            // This connection's worker would only wait for the task: the body
            // runs here, which saves two thread hand-offs on every call.
            auto outcome = dispatcher.run_here(call);
            send_answer(res, outcome.ok ? envelope_ok(outcome.text) : envelope_err(outcome.text));
        });

        server.Get("/ipc/events", [this](const httplib::Request& req, httplib::Response& res) {
            if (!same_secret(req.get_param_value("k"), key)) {
                res.status = 401;
                res.set_content(envelope_err("missing or wrong bridge key"), "application/json");
                return;
            }
            auto queue = std::make_shared<EventQueue>();
            auto id = events.subscribe([queue](const std::string& name, const Json& payload) {
                std::lock_guard lock(queue->mutex);
                if (queue->frames.size() > 10000) queue->frames.pop_front();  // a stalled reader loses old events
                queue->frames.push_back(fmt::format("event: {}\ndata: {}\n\n", name, to_json_text(payload)));
                queue->ready.notify_one();
            }, page_label(req.get_param_value("w")));
            res.set_header("Cache-Control", "no-store");
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, queue, idle_ticks = 0](size_t, httplib::DataSink& sink) mutable {
                    std::unique_lock lock(queue->mutex);
                    queue->ready.wait_for(lock, std::chrono::seconds(1), [&] { return !queue->frames.empty(); });
                    if (stopping) return false;
                    if (queue->frames.empty()) {
                        lock.unlock();
                        if (++idle_ticks < 15) return sink.is_writable();
                        idle_ticks = 0;
                        static const std::string ping = ": keep-alive\n\n";
                        return sink.write(ping.data(), ping.size());
                    }
                    std::string frame = std::move(queue->frames.front());
                    queue->frames.pop_front();
                    lock.unlock();
                    return sink.write(frame.data(), frame.size());
                },
                [this, id](bool) { events.unsubscribe(id); });
        });

        server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
            auto asset = find_asset(req.path);
            if (!asset) {
                res.status = 404;
                return;
            }
            // The embedded bytes are already Brotli: a client that takes it gets
            // them as they are stored; any other gets the decompressed bytes,
            // decompressed once. Nothing is compressed per request (a content
            // provider keeps the server from compressing on its own).
            std::string_view bytes;
            if (accepts_brotli(req)) {
                bytes = asset->brotli();
                res.set_header("Content-Encoding", "br");
            } else {
                auto plain = asset->plain();
                if (!plain) {
                    res.status = 500;
                    return;
                }
                bytes = *plain;
            }
            security_headers(res);
            res.set_header("Vary", "Accept-Encoding");
            res.set_header("Cache-Control", asset->cache_control());
            res.set_content_provider(bytes.size(), asset->content_type,
                                     [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         return sink.write(bytes.data() + offset, length);
                                     });
        });
    }
};

BridgeServer::BridgeServer(Dispatcher& dispatcher, EventHub& events)
    : impl_(std::make_unique<Impl>(dispatcher, events)) {}

BridgeServer::~BridgeServer() { stop(); }

Result<int> BridgeServer::start(int port) {
    auto& server = impl_->server;
    serve_each_connection_on_its_own_worker(server, 1024);
    server.set_payload_max_length(kMaxBody);
    // Small request/answer pairs must not wait on delayed ACKs.
    server.set_tcp_nodelay(true);
    // A page keeps its connections for many calls; a client that stalls while
    // sending a request lets its worker go after a few seconds.
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    ListenBacklog backlog(server);
    impl_->install_routes();
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return fail(fmt::format("failed to bind the bridge on 127.0.0.1:{}", port));
    if (!backlog.raise())
        KORVU_LOG_WARN(kTarget, "could not raise the bridge's listen backlog");
    impl_->set_port(bound);
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() is a no-op until the server runs, so wait for it: a stop that
    // comes early would otherwise leave the listener running forever.
    for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

void BridgeServer::stop() {
    if (!impl_) return;
    impl_->stopping = true;
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int BridgeServer::port() const { return impl_->port; }
const std::string& BridgeServer::key() const { return impl_->key; }
std::string BridgeServer::url() const { return fmt::format("http://127.0.0.1:{}/#k={}", impl_->port, impl_->key); }

}  // namespace korvu
