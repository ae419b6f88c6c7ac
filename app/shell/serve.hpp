#pragma once
// The loopback bridge: the embedded front end and the command dispatcher over
// HTTP on 127.0.0.1, guarded by a per-process key and Host/Origin checks.
#include <memory>
#include <string>
#include <thread>

#include "common/result.hpp"

namespace korvu {

class Dispatcher;
class EventHub;

class BridgeServer {
public:
    BridgeServer(Dispatcher& dispatcher, EventHub& events);
    ~BridgeServer();

    //! Binds 127.0.0.1:<port> (0 picks a free port) and serves on a thread.
    Result<int> start(int port);
    void stop();

    int port() const;
    const std::string& key() const;
    //! "http://127.0.0.1:<port>/#k=<key>"
    std::string url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

//! 32 random bytes as unpadded base64url.
std::string make_bridge_key();

}  // namespace korvu
