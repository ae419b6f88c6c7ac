#pragma once
// The receiving end of the sign-in redirect: an HTTP listener on 127.0.0.1
// that waits for the browser's GET /callback, answers it with the signed-in
// page and hands over its code and state. Any other request (another path or
// method, a Host other than 127.0.0.1:{port} or localhost:{port}) gets 404, and
// a callback with an Origin other than the listener's own or without the
// state the sign-in sent gets 400; the wait goes on after either, so another
// page cannot end a pending sign-in. The port is freed as soon as the wait
// ends, however it ends.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/identity/oidc_text.hpp"
#include "common/result.hpp"

namespace httplib {
class Server;
}

namespace korvu::identity {

//! The fixed page the browser sees after the redirect.
extern const char* const kSignedInPage;

class LoopbackListener {
public:
    //! Binds 127.0.0.1 on the KORVUDB_LOOPBACK_PORT setting (53117 by
    //! default, "0" for any free port) and starts accepting.
    static Result<std::unique_ptr<LoopbackListener>> bind();
    static Result<std::unique_ptr<LoopbackListener>> bind(std::uint16_t port);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }
    //! The state the authorization request carries; set before the browser
    //! opens. Until it is set every callback is refused.
    void expect_state(std::string state);
    //! The redirect's code and state, its error, or the time-out; the listener
    //! is stopped afterwards.
    Result<OidcRedirectParams> wait(std::chrono::milliseconds timeout);
    //! Stops accepting and frees the port.
    void stop();

private:
    LoopbackListener() = default;

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<std::string> target_;
    std::optional<std::string> expected_state_;
};

}  // namespace korvu::identity
