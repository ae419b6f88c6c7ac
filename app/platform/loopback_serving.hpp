#pragma once
// How the loopback HTTP servers (the bridge, the MCP endpoint) take their
// connections, so that slow or many clients do not hold up the others.
#include <cstddef>
#include <memory>

namespace httplib {
class Server;
}

namespace korvu {

//! Serves every connection of `server` on a worker of its own, at most
//! `max_workers` at once (further connections wait for a worker). The library
//! gives each connection one worker for its whole life (a kept-alive client,
//! an event stream, a client that is slow to send its headers), so a fixed
//! pool lets a few such connections starve everyone else. Call before the
//! server listens.
void serve_each_connection_on_its_own_worker(httplib::Server& server, std::size_t max_workers);

//! The listening socket of a server, kept when the server makes it so that
//! its backlog can be raised after the bind: the library listens with a fixed
//! backlog of 5, which a burst of connecting clients overflows into
//! one-second SYN retries.
class ListenBacklog {
public:
    //! Installs the server's socket options (address reuse only: without
    //! SO_REUSEPORT a second program on the port makes our bind fail instead
    //! of sharing its connections). Call before binding.
    explicit ListenBacklog(httplib::Server& server);
    //! Raises the backlog to the system's limit; call after a successful
    //! bind. False when it could not be raised.
    bool raise() const;

private:
    std::shared_ptr<int> listener_ = std::make_shared<int>(-1);
};

}  // namespace korvu
