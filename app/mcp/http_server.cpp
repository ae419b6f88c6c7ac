#include "app/mcp/http_server.hpp"

#include <httplib.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <fmt/format.h>

#include "app/dispatch/runtime.hpp"
#include "app/mcp/session.hpp"
#include "app/records/json_text.hpp"
#include "app/platform/loopback_serving.hpp"
#include "app/util/redaction.hpp"

namespace korvu::mcp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 4> kProtocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                              "2025-11-25"};
constexpr std::array<std::string_view, 3> kAllowedHosts = {"localhost", "127.0.0.1", "::1"};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool visible_ascii(std::string_view s, bool tab_ok) {
    return std::ranges::all_of(s, [&](char c) { return (c >= 0x21 && c <= 0x7e) || (tab_ok && c == '\t'); });
}

// The host of an authority "host[:port]" or "[v6][:port]", brackets removed;
// none when the text is no authority.
std::optional<std::string> authority_host(std::string_view a) {
    std::string_view host, rest;
    if (a.starts_with('[')) {
        auto close = a.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = a.substr(1, close - 1);
        rest = a.substr(close + 1);
    } else {
        auto colon = a.find(':');
        host = a.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : a.substr(colon);
    }
    if (host.empty()) return std::nullopt;
    if (std::ranges::any_of(host, [](char c) { return c == '/' || c == '@' || c == '?' || c == '#' || c == '\t'; }))
        return std::nullopt;
    if (!rest.empty()) {
        if (rest[0] != ':' || rest.size() > 6) return std::nullopt;
        if (!std::ranges::all_of(rest.substr(1), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    }
    return std::string(host);
}

bool allowed_host_name(std::string_view host) {
    const std::string lower = ascii_lower(host);
    return std::ranges::find(kAllowedHosts, lower) != kAllowedHosts.end();
}

bool origin_allowed(std::string_view origin) {
    std::string_view rest;
    const std::string lower = ascii_lower(origin);
    std::string_view o = lower;
    if (o.starts_with("http://")) rest = o.substr(7);
    else if (o.starts_with("https://")) rest = o.substr(8);
    else return false;
    if (rest.ends_with('/')) rest.remove_suffix(1);
    auto host = authority_host(rest);
    return host && allowed_host_name(*host);
}

void answer_text(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

std::string new_session_id() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no randomness for a session id");
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

constexpr std::string_view kPriming = "id: 0\nretry: 3000\n\n";

// Written into one buffer: a tool's answer can be a large text, and the frame
// would otherwise copy it once more after escaping it.
std::string data_frame(const Json& message) {
    std::string frame = "data: ";
    append_json_value(frame, message);
    frame += "\n\n";
    return frame;
}

struct SessionEntry {
    explicit SessionEntry(McpServer server) : session(std::move(server)) {}
    McpSession session;
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point opened = Clock::now();
    Clock::time_point last_activity = opened;
    // The last message from the client; keep-alives on its stream do not count,
    // so a stream whose client went away ages like an idle session.
    Clock::time_point last_message = last_activity;
    // From the handshake until the client's first request: a client that has
    // just been given its id is about to use it.
    bool awaiting_first_request = true;
    int in_flight = 0;
    std::uint64_t stream_generation = 0;
    bool stream_open = false;
    bool closed = false;
};

// One answer under way: the frame is set once by the task that computes it.
struct PendingAnswer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::string> frame;
};

}  // namespace

Error context_bind_mcp_server(Error cause, std::string_view address) {
    return std::move(cause).context(fmt::format(
        "failed to bind MCP server on {}. If the port is in use, set KORVUDB_MCP_PORT=<other-port> and restart.",
        address));
}

struct McpHttpServer::Impl {
    ServerFactory factory;
    McpHttpOptions options;
    httplib::Server server;
    ListenBacklog backlog{server};
    mutable std::shared_mutex sessions_mutex;
    std::map<std::string, std::shared_ptr<SessionEntry>, std::less<>> sessions;
    std::atomic<bool> stopping{false};
    std::atomic<int> listening_port{-1};
    std::atomic<bool> serving{false};

    Impl(ServerFactory f, McpHttpOptions o) : factory(std::move(f)), options(o) {}

    // Closes the sessions idle past the time-out; a request in progress or an
    // open stream counts as activity.
    void sweep() {
        const auto now = Clock::now();
        std::unique_lock lock(sessions_mutex);
        for (auto it = sessions.begin(); it != sessions.end();) {
            auto& e = *it->second;
            std::unique_lock el(e.mutex);
            if (e.in_flight == 0 && !e.stream_open && now - e.last_activity >= options.session_idle) {
                e.closed = true;
                e.changed.notify_all();
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Makes room for a new session, with the store locked: a flood of
    // handshakes then costs the clients that went quiet first, not every new
    // client. A session with a request under way stays, and so does one
    // between its handshake and its first request (for a while): its client
    // is about to send it. Idle sessions go first, least recently used first;
    // then those that only hold a stream open, by their last message (a client
    // that dropped its stream without ending the session looks like that until
    // a keep-alive fails). False when every session is in use.
    bool evict_least_recently_used_idle() {
        const auto now = Clock::now();
        auto oldest = sessions.end();
        bool oldest_streams = false;
        std::unique_lock<std::mutex> oldest_lock;
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            auto& e = *it->second;
            std::unique_lock el(e.mutex);
            if (e.in_flight != 0) continue;
            if (e.awaiting_first_request && now - e.opened < options.handshake_grace) continue;
            if (oldest != sessions.end()) {
                if (e.stream_open && !oldest_streams) continue;
                if (e.stream_open == oldest_streams && oldest->second->last_message <= e.last_message) continue;
            }
            // The chosen one stays locked so that no request can start on it before it closes.
            oldest = it;
            oldest_streams = e.stream_open;
            oldest_lock = std::move(el);
        }
        if (oldest == sessions.end()) return false;
        oldest->second->closed = true;
        oldest->second->changed.notify_all();
        oldest_lock.unlock();
        sessions.erase(oldest);
        return true;
    }

    std::shared_ptr<SessionEntry> find(std::string_view id) {
        sweep();
        std::shared_lock lock(sessions_mutex);
        auto it = sessions.find(id);
        return it == sessions.end() ? nullptr : it->second;
    }

    // The checks every request to /mcp passes first; false when answered.
    bool admitted(const httplib::Request& req, httplib::Response& res) {
        if (req.path != "/mcp" && !req.path.starts_with("/mcp/")) {
            answer_text(res, 404, "Not Found");
            return false;
        }
        if (!req.has_header("Host")) {
            answer_text(res, 400, "Bad Request: missing Host header");
            return false;
        }
        const std::string host = req.get_header_value("Host");
        if (!visible_ascii(host, true)) {
            answer_text(res, 400, "Bad Request: Invalid Host header encoding");
            return false;
        }
        auto name = authority_host(host);
        if (!name) {
            answer_text(res, 400, "Bad Request: Invalid Host header");
            return false;
        }
        if (!allowed_host_name(*name)) {
            answer_text(res, 403, "Forbidden: Host header is not allowed");
            return false;
        }
        if (req.has_header("Origin") && !origin_allowed(req.get_header_value("Origin"))) {
            answer_text(res, 403, "Forbidden: Origin is not allowed");
            return false;
        }
        if (req.method != "GET" && req.method != "POST" && req.method != "DELETE") {
            res.set_header("Allow", "GET, POST, DELETE");
            answer_text(res, 405, "Method Not Allowed");
            return false;
        }
        return true;
    }

    bool version_ok(const httplib::Request& req, httplib::Response& res) {
        if (!req.has_header("MCP-Protocol-Version")) return true;
        const std::string v = req.get_header_value("MCP-Protocol-Version");
        if (!visible_ascii(v, false)) {
            answer_text(res, 400, "Bad Request: Invalid MCP-Protocol-Version header encoding");
            return false;
        }
        if (std::ranges::find(kProtocolVersions, v) == kProtocolVersions.end()) {
            answer_text(res, 400, "Bad Request: Unsupported MCP-Protocol-Version: " + v);
            return false;
        }
        return true;
    }

    void answer_stream(httplib::Response& res, const Json& answer) {
        res.set_header("Cache-Control", "no-cache");
        std::string body(kPriming);
        body += data_frame(answer);
        res.set_content(body, "text/event-stream");
    }

    // A tool body that throws answers the request's internal error.
    static std::optional<Json> handle_tool_call(SessionEntry& entry, const Json& message) {
        try {
            return entry.session.handle(message);
        } catch (const std::exception&) {
            return Json{{"jsonrpc", "2.0"}, {"id", message["id"]},
                        {"error", {{"code", kInternalError}, {"message", "internal error"}}}};
        }
    }

    // Tools that answer from one knowledge-base read (or from nothing) run on
    // the connection's own worker: handing them to the runtime would cost two
    // thread hand-offs, more than the read itself. `describe_dataset` asks the
    // engine for the dataset's columns, so it waits like the pack does.
    static bool answers_at_once(const Json& message) {
        const Json* params = message.contains("params") ? &message["params"] : nullptr;
        if (!params || !params->is_object() || !params->contains("name") || !(*params)["name"].is_string()) return false;
        const auto& name = (*params)["name"].get_ref<const std::string&>();
        return name == "ping" || name == "list_datasets";
    }

    // The same stream for a tool that answers at once: the priming event goes
    // out first, then the body runs on this connection's worker.
    void answer_stream_here(httplib::Response& res, std::shared_ptr<SessionEntry> entry, Json message) {
        // Counted out of the session's calls when answered, or when the stream
        // ends before the body ran (the client went away).
        struct Call {
            std::shared_ptr<SessionEntry> entry;
            Json message;
            bool counted_out = false;
            void count_out() {
                if (counted_out || !entry) return;
                counted_out = true;
                std::lock_guard l(entry->mutex);
                --entry->in_flight;
                entry->last_activity = Clock::now();
            }
            ~Call() { count_out(); }
        };
        auto call = std::make_shared<Call>();
        call->entry = std::move(entry);
        call->message = std::move(message);
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream", [call, primed = false](std::size_t, httplib::DataSink& sink) mutable {
                if (!primed) {
                    primed = true;
                    return sink.write(kPriming.data(), kPriming.size());
                }
                std::string frame;
                if (auto answer = handle_tool_call(*call->entry, call->message)) frame = data_frame(*answer);
                call->count_out();
                if (!frame.empty() && !sink.write(frame.data(), frame.size())) return false;
                sink.done();
                return true;
            });
    }

    // A tool call may run long: it runs on the runtime while its stream gets a
    // comment line at each keep-alive interval.
    void answer_stream_later(httplib::Response& res, std::shared_ptr<SessionEntry> entry, Json message) {
        auto pending = std::make_shared<PendingAnswer>();
        Runtime::global().spawn([entry, pending, message = std::move(message)] {
            std::string frame;
            if (auto answer = handle_tool_call(*entry, message)) frame = data_frame(*answer);
            {
                std::lock_guard l(entry->mutex);
                --entry->in_flight;
                entry->last_activity = Clock::now();
            }
            std::lock_guard l(pending->mutex);
            pending->frame = std::move(frame);
            pending->ready.notify_all();
        });
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, pending, primed = false](std::size_t, httplib::DataSink& sink) mutable {
                if (!primed) {
                    primed = true;
                    return sink.write(kPriming.data(), kPriming.size());
                }
                std::unique_lock l(pending->mutex);
                if (!pending->ready.wait_for(l, options.keep_alive, [&] { return pending->frame.has_value(); })) {
                    l.unlock();
                    if (stopping) return false;
                    static constexpr std::string_view kComment = ":\n\n";
                    return sink.write(kComment.data(), kComment.size());
                }
                const std::string frame = std::move(*pending->frame);
                l.unlock();
                if (!frame.empty() && !sink.write(frame.data(), frame.size())) return false;
                sink.done();
                return true;
            });
    }

    void post(const httplib::Request& req, httplib::Response& res) {
        const std::string accept = req.get_header_value("Accept");
        if (accept.find("application/json") == std::string::npos ||
            accept.find("text/event-stream") == std::string::npos) {
            answer_text(res, 406, "Not Acceptable: Client must accept both application/json and text/event-stream");
            return;
        }
        if (!req.get_header_value("Content-Type").starts_with("application/json")) {
            answer_text(res, 415, "Unsupported Media Type: Content-Type must be application/json");
            return;
        }
        // A key given twice would leave the message's meaning to whichever
        // copy a reader keeps, so it is refused like any other bad body.
        auto parsed = records::parse_json_text(req.body);
        if (!parsed) {
            answer_text(res, 415, "fail to deserialize request body " + parsed.error());
            return;
        }
        if (parsed->is_array()) {
            answer_text(res, 415, "fail to deserialize request body a batch is not one JSON-RPC message");
            return;
        }
        const MessageKind kind = classify_message(*parsed);
        if (kind == MessageKind::Invalid) {
            answer_text(res, 415, "fail to deserialize request body not a JSON-RPC 2.0 message");
            return;
        }
        const std::string sid = req.get_header_value("Mcp-Session-Id");
        if (sid.empty()) {
            if (kind != MessageKind::Request || (*parsed)["method"] != "initialize") {
                answer_text(res, 422, "Unexpected message, expect initialize request");
                return;
            }
            sweep();
            auto entry = std::make_shared<SessionEntry>(factory());
            std::string id = new_session_id();
            {
                std::unique_lock lock(sessions_mutex);
                if (sessions.size() >= options.max_sessions && !evict_least_recently_used_idle()) {
                    answer_text(res, 503, "Service Unavailable: too many sessions");
                    return;
                }
                sessions.emplace(id, entry);
            }
            auto answer = entry->session.handle(*parsed);
            res.set_header("Mcp-Session-Id", id);
            if (answer) answer_stream(res, *answer);
            return;
        }
        if (!version_ok(req, res)) return;
        auto entry = find(sid);
        if (!entry) {
            answer_text(res, 404, "Not Found: Session not found");
            return;
        }
        {
            std::lock_guard l(entry->mutex);
            // Closed between the look-up and here: the request must not run
            // on a session that no longer counts it.
            if (entry->closed) {
                answer_text(res, 404, "Not Found: Session not found");
                return;
            }
            entry->last_activity = Clock::now();
            entry->last_message = entry->last_activity;
            if (kind == MessageKind::Request) {
                ++entry->in_flight;
                entry->awaiting_first_request = false;
            }
        }
        if (kind != MessageKind::Request) {
            (void)entry->session.handle(*parsed);
            res.status = 202;
            return;
        }
        const bool tool_call = (*parsed)["method"] == "tools/call";
        if (tool_call && !answers_at_once(*parsed)) {
            answer_stream_later(res, entry, std::move(*parsed));
            return;
        }
        if (tool_call) {
            answer_stream_here(res, entry, std::move(*parsed));
            return;
        }
        auto answer = entry->session.handle(*parsed);
        {
            std::lock_guard l(entry->mutex);
            --entry->in_flight;
        }
        if (!answer) {
            res.status = 202;
            return;
        }
        answer_stream(res, *answer);
    }

    void get(const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Accept").find("text/event-stream") == std::string::npos) {
            answer_text(res, 406, "Not Acceptable: Client must accept text/event-stream");
            return;
        }
        const std::string sid = req.get_header_value("Mcp-Session-Id");
        if (sid.empty()) {
            answer_text(res, 400, "Bad Request: Session ID is required");
            return;
        }
        if (!version_ok(req, res)) return;
        auto entry = find(sid);
        if (!entry) {
            answer_text(res, 404, "Not Found: Session not found");
            return;
        }
        std::uint64_t generation;
        {
            // A new stream replaces the session's older one, which then ends.
            std::lock_guard l(entry->mutex);
            if (entry->closed) {
                answer_text(res, 404, "Not Found: Session not found");
                return;
            }
            generation = ++entry->stream_generation;
            entry->stream_open = true;
            entry->last_activity = Clock::now();
            entry->last_message = entry->last_activity;
            entry->changed.notify_all();
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, entry, generation](std::size_t, httplib::DataSink& sink) {
                std::unique_lock l(entry->mutex);
                const bool ended = entry->changed.wait_for(l, options.keep_alive, [&] {
                    return entry->closed || entry->stream_generation != generation || stopping;
                });
                if (ended) {
                    l.unlock();
                    sink.done();
                    return true;
                }
                entry->last_activity = Clock::now();
                l.unlock();
                static constexpr std::string_view kComment = ":\n\n";
                return sink.write(kComment.data(), kComment.size());
            },
            [entry, generation](bool) {
                std::lock_guard l(entry->mutex);
                if (entry->stream_generation == generation) {
                    entry->stream_open = false;
                    entry->last_activity = Clock::now();
                }
            });
    }

    void del(const httplib::Request& req, httplib::Response& res) {
        const std::string sid = req.get_header_value("Mcp-Session-Id");
        if (sid.empty()) {
            answer_text(res, 400, "Bad Request: Session ID is required");
            return;
        }
        if (!version_ok(req, res)) return;
        std::shared_ptr<SessionEntry> entry;
        {
            std::unique_lock lock(sessions_mutex);
            auto it = sessions.find(sid);
            if (it != sessions.end()) {
                entry = it->second;
                sessions.erase(it);
            }
        }
        if (entry) {
            std::lock_guard l(entry->mutex);
            entry->closed = true;
            entry->changed.notify_all();
        }
        res.status = 202;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        if (!admitted(req, res)) return;
        if (req.method == "POST") post(req, res);
        else if (req.method == "GET") get(req, res);
        else del(req, res);
    }
};

McpHttpServer::McpHttpServer(ServerFactory factory, McpHttpOptions options)
    : impl_(std::make_unique<Impl>(std::move(factory), options)) {
    auto& s = impl_->server;
    serve_each_connection_on_its_own_worker(s, options.workers);
    s.set_payload_max_length(options.max_body_bytes);
    s.set_tcp_nodelay(true);
    s.set_keep_alive_max_count(100000);
    s.set_keep_alive_timeout(30);
    // A client that stalls in the middle of a request lets its worker go.
    s.set_read_timeout(options.header_timeout);
    auto route = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    // Every method reaches one handler, which answers the path and method checks
    // itself; bodies are read (within the cap) before it runs.
    s.Get(".*", route);
    s.Post(".*", route);
    s.Delete(".*", route);
    s.Put(".*", route);
    s.Patch(".*", route);
    s.Options(".*", route);
}

McpHttpServer::~McpHttpServer() { stop(); }

Result<std::uint16_t> McpHttpServer::bind() {
    const std::string address = fmt::format("127.0.0.1:{}", impl_->options.port);
    errno = 0;
    int port = -1;
    if (impl_->options.port == 0) port = impl_->server.bind_to_any_port("127.0.0.1");
    else if (impl_->server.bind_to_port("127.0.0.1", impl_->options.port)) port = impl_->options.port;
    if (port > 0) {
        // Left at the library's small backlog, a burst of clients only connects more slowly.
        (void)impl_->backlog.raise();
        return bound_port_ = static_cast<std::uint16_t>(port);
    }
    const int err = errno;
    const std::string cause = err ? std::strerror(err) : "the address could not be bound";
    return std::unexpected(context_bind_mcp_server(Error(cause), address));
}

Result<void> McpHttpServer::serve() {
    impl_->serving = true;
    struct Serving {
        std::atomic<bool>& flag;
        ~Serving() { flag = false; }
    } serving{impl_->serving};
    if (impl_->stopping) return {};
    struct Listening {
        std::atomic<int>& port;
        ~Listening() { port = -1; }
    } listening{impl_->listening_port};
    impl_->listening_port = bound_port_;
    if (!impl_->server.listen_after_bind() && !impl_->stopping)
        return fail(Error("the listener stopped accepting connections").context("MCP HTTP server crashed"));
    return {};
}

void McpHttpServer::stop() {
    if (impl_->stopping.exchange(true)) return;
    {
        std::unique_lock lock(impl_->sessions_mutex);
        for (auto& [id, e] : impl_->sessions) {
            std::lock_guard l(e->mutex);
            e->closed = true;
            e->changed.notify_all();
        }
        impl_->sessions.clear();
    }
    // The library marks itself running only once its accept loop starts, and
    // a stop before that would be forgotten: wait for the loop, then stop it.
    while (impl_->serving && !impl_->server.is_running()) std::this_thread::yield();
    impl_->server.stop();
}

std::optional<std::uint16_t> McpHttpServer::listening_port() const {
    const int p = impl_->listening_port.load();
    if (p < 0) return std::nullopt;
    return static_cast<std::uint16_t>(p);
}

std::size_t McpHttpServer::session_count() const {
    std::shared_lock lock(impl_->sessions_mutex);
    return impl_->sessions.size();
}

namespace {

std::mutex g_server_mutex;
std::shared_ptr<McpHttpServer> g_server;
// The process's own server thread: set while it runs, cleared when it has
// written its last line. At exit the thread must be done before static
// objects go, since its last line passes the redaction's compiled patterns.
std::condition_variable g_server_done;
bool g_server_running = false;
bool g_exiting = false;

void write_status_line(std::FILE* stream, const std::string& line) {
    std::fputs((redact_secrets(line) + "\n").c_str(), stream);
    std::fflush(stream);
}

std::string chain_joined(const Error& e) {
    std::string out;
    for (const auto& m : e.chain()) {
        if (!out.empty()) out += ": ";
        out += m;
    }
    return out;
}

void stop_at_exit() {
    std::shared_ptr<McpHttpServer> server;
    {
        std::lock_guard l(g_server_mutex);
        g_exiting = true;
        server = g_server;
    }
    if (server) server->stop();
    // Bounded: a thread that cannot finish must not hold the exit.
    std::unique_lock l(g_server_mutex);
    g_server_done.wait_for(l, std::chrono::seconds(2), [] { return !g_server_running; });
}

}  // namespace

void run_mcp_http_server(const std::shared_ptr<McpHttpServer>& server, std::FILE* status) {
    auto bound = server->bind();
    if (!bound) {
        write_status_line(status, "[mcp-server] server failed: " + chain_joined(bound.error()));
        return;
    }
    write_status_line(status, fmt::format("[mcp-server] listening on http://127.0.0.1:{}/mcp", *bound));
    auto served = server->serve();
    {
        // Stopped by the process's exit: nothing more to say, and the
        // redaction's patterns may be going already.
        std::lock_guard l(g_server_mutex);
        if (g_exiting) return;
    }
    if (!served) write_status_line(status, "[mcp-server] server failed: " + chain_joined(served.error()));
    else write_status_line(status, "[mcp-server] server exited cleanly");
}

void start_mcp_http_server(KbSlot kb, EngineSlot engine) {
    // One server per process: a second start (a second set-up run) does nothing.
    static std::once_flag once;
    std::call_once(once, [&] {
        std::atexit(stop_at_exit);
        Runtime::global().spawn([kb = std::move(kb), engine = std::move(engine)] {
            McpHttpOptions options;
            options.port = mcp_port_from_env();
            auto server = std::make_shared<McpHttpServer>(
                [kb, engine] {
                    McpServer s;
                    s.kb = kb;
                    s.engine = engine;
                    s.evidence = graph_evidence_pack;
                    return s;
                },
                options);
            {
                std::lock_guard l(g_server_mutex);
                if (g_exiting) return;
                g_server = server;
                g_server_running = true;
            }
            run_mcp_http_server(server, stderr);
            std::lock_guard l(g_server_mutex);
            g_server_running = false;
            g_server_done.notify_all();
        });
    });
}

std::optional<std::uint16_t> mcp_listening_port() {
    std::shared_ptr<McpHttpServer> server;
    {
        std::lock_guard l(g_server_mutex);
        server = g_server;
    }
    return server ? server->listening_port() : std::nullopt;
}

}  // namespace korvu::mcp
