#include "app/identity/loopback_listener.hpp"

#include <httplib.h>

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "app/identity/local_files.hpp"
#include "common/error_messages.hpp"

namespace korvu::identity {

const char* const kSignedInPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>korvuDB — signed in</title>
<style>
  html, body { margin: 0; height: 100%; background: #0e1116; color: #e6edf3;
               font-family: system-ui, -apple-system, sans-serif; }
  body { display: flex; align-items: center; justify-content: center; min-height: 100vh; }
  .card { padding: 32px 40px; border-radius: 12px; background: #161b22; border: 1px solid #30363d;
          text-align: center; max-width: 360px; }
  h1 { font-size: 18px; font-weight: 600; margin: 0 0 8px; }
  p { color: #8b949e; font-size: 14px; margin: 0; }
</style>
</head>
<body>
<div class="card">
  <h1>You are signed in</h1>
  <p>You can close this tab and return to korvuDB.</p>
</div>
</body>
</html>
)";

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::bind() {
    return bind(loopback_port_setting(env_var_utf8(std::string(msg::kLoopbackPortVariable).c_str())));
}

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::bind(std::uint16_t port) {
    std::unique_ptr<LoopbackListener> l(new LoopbackListener());
    l->server_ = std::make_unique<httplib::Server>();
    const std::string address = fmt::format("127.0.0.1:{}", port);
    // No SO_REUSEPORT (the library's default sets it): a second sign-in must
    // fail to bind while the first one holds the port.
    l->server_->set_socket_options([](int fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
    int bound = -1;
    if (port == 0) bound = l->server_->bind_to_any_port("127.0.0.1");
    else bound = l->server_->bind_to_port("127.0.0.1", port) ? port : -1;
    if (bound <= 0) {
        const int e = errno ? errno : EADDRINUSE;
        return fail(msg::loopback_bind(address, fmt::format("{} (os error {})", std::generic_category().message(e), e), port));
    }
    l->port_ = static_cast<std::uint16_t>(bound);

    LoopbackListener* self = l.get();
    auto host_ok = [self](const httplib::Request& req) {
        const std::string host = req.get_header_value("Host");
        return host == fmt::format("127.0.0.1:{}", self->port_) || host == fmt::format("localhost:{}", self->port_);
    };
    // The browser's own navigation sends no Origin (or ours); a request that a
    // page of another site makes carries that site's.
    auto origin_ok = [self](const httplib::Request& req) {
        if (!req.has_header("Origin")) return true;
        const std::string origin = req.get_header_value("Origin");
        return origin == fmt::format("http://127.0.0.1:{}", self->port_) ||
               origin == fmt::format("http://localhost:{}", self->port_);
    };
    l->server_->Get("/callback", [self, host_ok, origin_ok](const httplib::Request& req, httplib::Response& res) {
        if (!host_ok(req)) {
            res.status = 404;
            return;
        }
        {
            std::lock_guard lock(self->mutex_);
            if (self->target_) {
                res.status = 404;  // one redirect per sign-in
                return;
            }
            // Only the redirect of our own authorization request may end the
            // wait; whoever else can reach the port must not cancel it.
            if (!origin_ok(req) || !self->expected_state_ || redirect_state(req.target) != self->expected_state_) {
                res.status = 400;
                return;
            }
            res.set_content(kSignedInPage, "text/html; charset=utf-8");
            self->target_ = req.target;
        }
        self->arrived_.notify_all();
    });
    // Idle browser connections must not hold the stop (and the port) for long.
    l->server_->set_keep_alive_max_count(1);
    l->server_->set_keep_alive_timeout(1);
    l->server_->set_read_timeout(2, 0);
    l->thread_ = std::thread([self] { self->server_->listen_after_bind(); });
    // Accepting before the browser opens; and a stop() that came before the
    // loop began would be lost, leaving the port taken for ever.
    while (!l->server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return l;
}

LoopbackListener::~LoopbackListener() { stop(); }

void LoopbackListener::expect_state(std::string state) {
    std::lock_guard lock(mutex_);
    expected_state_ = std::move(state);
}

void LoopbackListener::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

Result<OidcRedirectParams> LoopbackListener::wait(std::chrono::milliseconds timeout) {
    std::optional<std::string> target;
    {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, timeout, [this] { return target_.has_value(); });
        target = target_;
    }
    // The page is written before the server stops: stop() lets the answer go out.
    stop();
    if (!target) return fail("OIDC sign-in timed out — no redirect received");
    return parse_redirect_target(*target);
}

}  // namespace korvu::identity
