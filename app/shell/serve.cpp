#include "app/shell/serve.hpp"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/platform/logging.hpp"
#include "app/shell/assets.hpp"

namespace korvu {

namespace {

constexpr const char* kTarget = "webview::serve";

bool same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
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
    res.set_header("Cache-Control", "no-store");
    res.set_header("Cross-Origin-Opener-Policy", "same-origin");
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

    // Host must name this server on loopback; a present Origin must be ours.
    bool allowed_peer(const httplib::Request& req) const {
        const std::string host = req.get_header_value("Host");
        const std::string a = fmt::format("127.0.0.1:{}", port), b = fmt::format("localhost:{}", port);
        if (host != a && host != b) return false;
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://" + a && origin != "http://" + b) return false;
        }
        return true;
    }

    void install_routes() {
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (!allowed_peer(req)) {
                res.status = 403;
                res.set_content(envelope_err("forbidden host or origin"), "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

        server.Post(R"(/ipc/invoke/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            if (!same_secret(req.get_header_value("X-Korvu-Key"), key)) {
                res.status = 401;
                res.set_content(envelope_err("missing or wrong bridge key"), "application/json");
                return;
            }
            CommandCall call;
            call.command = req.matches[1];
            if (call.command.starts_with("plugin:")) {
                res.set_content(envelope_err(fmt::format("Command {} not allowed by ACL", call.command)),
                                "application/json");
                return;
            }
            if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
                call.bytes_payload = true;
            } else if (!req.body.empty()) {
                auto parsed = Json::parse(req.body, nullptr, false);
                if (parsed.is_discarded()) {
                    res.status = 400;
                    res.set_content(envelope_err("the request body is not JSON"), "application/json");
                    return;
                }
                call.arguments = std::move(parsed);
            }
            KORVU_LOG_DEBUG(kTarget, "ipc call {}", call.command);
            auto promise = std::make_shared<std::promise<CommandOutcome>>();
            auto future = promise->get_future();
            call.reply = [promise](CommandOutcome o) { promise->set_value(std::move(o)); };
            dispatcher.invoke(std::move(call));
            auto outcome = future.get();
            res.set_header("Cache-Control", "no-store");
            res.set_content(outcome.ok ? envelope_ok(outcome.text) : envelope_err(outcome.text), "application/json");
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
            });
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
            auto asset = lookup_asset(req.path);
            if (!asset) {
                res.status = 404;
                return;
            }
            security_headers(res);
            res.set_content(std::move(asset->body), asset->content_type);
        });
    }
};

BridgeServer::BridgeServer(Dispatcher& dispatcher, EventHub& events)
    : impl_(std::make_unique<Impl>(dispatcher, events)) {}

BridgeServer::~BridgeServer() { stop(); }

Result<int> BridgeServer::start(int port) {
    impl_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    impl_->server.set_payload_max_length(64ull * 1024 * 1024);
    // Small request/answer pairs must not wait on delayed ACKs.
    impl_->server.set_tcp_nodelay(true);
    impl_->install_routes();
    int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1") : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return fail(fmt::format("failed to bind the bridge on 127.0.0.1:{}", port));
    impl_->port = bound;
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
