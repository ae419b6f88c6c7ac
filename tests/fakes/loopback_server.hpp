#pragma once
// An HTTP server on a loopback address (127.0.0.1 unless another is named;
// Linux routes all of 127.0.0.0/8 to the loopback device) and a free port, running on its own thread for the
// life of the object. Handlers are cpp-httplib's.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace korvu::fakes {

class LoopbackServer {
public:
    explicit LoopbackServer(std::string host = "127.0.0.1");
    ~LoopbackServer();
    //! Register handlers before start().
    httplib::Server& server() { return server_; }
    void start();
    int port() const { return port_; }
    std::string base_url() const { return "http://" + host_ + ":" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    std::string host_;
    int port_ = 0;
};

//! A free TCP port on 127.0.0.1 at the moment of the call.
int free_port();

}  // namespace korvu::fakes
