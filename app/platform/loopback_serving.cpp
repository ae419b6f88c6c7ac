#include "app/platform/loopback_serving.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <fstream>
#include <functional>
#include <optional>

#include "app/dispatch/runtime.hpp"

namespace korvu {

namespace {

// The elastic runtime starts another worker whenever none is idle.
class ConnectionPool final : public httplib::TaskQueue {
public:
    explicit ConnectionPool(std::size_t max_threads) : runtime_(std::in_place, 0, max_threads) {}
    ~ConnectionPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override { runtime_->spawn(std::move(fn)); }

    // Destroying the runtime lets its workers drain the queue and joins them.
    void shutdown() override { runtime_.reset(); }

private:
    std::optional<Runtime> runtime_;
};

// The system's limit on pending connections of one listening socket.
int max_listen_backlog() {
    std::ifstream in("/proc/sys/net/core/somaxconn");
    int n = 0;
    if (in >> n && n > 0) return n;
    return SOMAXCONN;
}

}  // namespace

void serve_each_connection_on_its_own_worker(httplib::Server& server, std::size_t max_workers) {
    server.new_task_queue = [max_workers] { return new ConnectionPool(max_workers); };
}

ListenBacklog::ListenBacklog(httplib::Server& server) {
    server.set_socket_options([listener = listener_](int fd) {
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        *listener = fd;
    });
}

bool ListenBacklog::raise() const { return *listener_ >= 0 && ::listen(*listener_, max_listen_backlog()) == 0; }

}  // namespace korvu
