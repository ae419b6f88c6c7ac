/*
 * Runs an HTTP server on its own thread for one object's lifetime, and finds free ports; handlers
 * must be registered before start(), which returns only once the server is running.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace korvu::fakes {

LoopbackServer::LoopbackServer(std::string host) : host_(std::move(host)) {}

void LoopbackServer::start() {
    port_ = server_.bind_to_any_port(host_);
    if (port_ <= 0) throw std::runtime_error("loopback server could not bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

LoopbackServer::~LoopbackServer() {
    server_.stop();
    // The thread isn't joinable if start() was never called or its bind failed.
    if (thread_.joinable()) thread_.join();
}

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick; getsockname reads the choice back.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

}  // namespace korvu::fakes
