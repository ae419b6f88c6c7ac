#pragma once
// A plain TCP client for tests of the loopback servers: it sends exactly the
// bytes a test writes (half a request line, a trickle, a body without an end)
// and reads what comes back, which no HTTP client library lets a test do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvu::testsupport {

class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    bool connected() const { return connected_; }

    //! False once the peer no longer takes bytes.
    bool send_all(std::string_view data) {
        while (!data.empty()) {
            auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool readable(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) > 0;
    }
    //! Reads until `text` has arrived, the peer closes or the time is up;
    //! whether `text` arrived. An empty `text` waits for the close.
    bool read_until(std::string_view text, int timeout_ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (!text.empty() && received_.find(text) != std::string::npos) return true;
            if (closed_) return text.empty();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readable(static_cast<int>(left.count()))) return false;
            char buf[4096];
            auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) closed_ = true;
            else received_.append(buf, static_cast<std::size_t>(n));
        }
    }
    //! What arrived within the time, up to the end of the answer's headers
    //! (and whatever came with them).
    std::string read_head(int timeout_ms) {
        read_until("\r\n\r\n", timeout_ms);
        return received_;
    }
    const std::string& received() const { return received_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

}  // namespace korvu::testsupport
