#pragma once
// An HTTP server on 127.0.0.1 and a free port, running on its own thread for the
// life of the object. Handlers are cpp-httplib's.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace korvu::fakes {

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    //! Register handlers before start().
    httplib::Server& server() { return server_; }
    void start();
    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

//! A free TCP port on 127.0.0.1 at the moment of the call.
int free_port();

}  // namespace korvu::fakes
