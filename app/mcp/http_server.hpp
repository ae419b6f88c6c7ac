#pragma once
// The local MCP endpoint: the streamable HTTP transport on 127.0.0.1 under
// /mcp, with sessions kept in memory. POSTed requests are answered as event
// streams; each session may hold one GET stream of its own.
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/mcp/port.hpp"
#include "app/mcp/tools.hpp"
#include "common/result.hpp"

namespace korvu::mcp {

struct McpHttpOptions {
    std::uint16_t port = kDefaultMcpPort;
    std::chrono::milliseconds keep_alive{15'000};    //!< comment line on an idle open stream
    std::chrono::milliseconds session_idle{300'000};  //!< a session without activity this long is closed
    //! At the cap a new session closes the least recently used idle one.
    std::size_t max_sessions = 32;
    //! How long a new session is kept from that closing while its client has
    //! sent no request after the handshake.
    std::chrono::milliseconds handshake_grace{10'000};
    //! Connections served at once, each on a worker of its own.
    std::size_t workers = 1024;
    //! How long a client may stall while sending a request before its
    //! connection is dropped.
    std::chrono::milliseconds header_timeout{5'000};
    std::size_t max_body_bytes = 4u << 20;
};

//! Makes the handler of a new session.
using ServerFactory = std::function<McpServer()>;

class McpHttpServer {
public:
    McpHttpServer(ServerFactory factory, McpHttpOptions options);
    ~McpHttpServer();
    McpHttpServer(const McpHttpServer&) = delete;
    McpHttpServer& operator=(const McpHttpServer&) = delete;

    //! Binds 127.0.0.1:<port>; the port bound (port 0 picks a free one).
    //! "failed to bind MCP server on 127.0.0.1:<port>. ..." with the system's text as its cause.
    Result<std::uint16_t> bind();
    //! Serves until `stop`; "MCP HTTP server crashed" when serving fails.
    Result<void> serve();
    void stop();
    //! The bound port while `serve` runs; none before and after.
    std::optional<std::uint16_t> listening_port() const;
    std::size_t session_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t bound_port_ = 0;
};

//! The bind failure in the words the status line uses, keeping the cause.
Error context_bind_mcp_server(Error cause, std::string_view address);

//! One server's whole life: binds, writes "[mcp-server] listening on
//! http://127.0.0.1:<bound port>/mcp" to `status`, serves until stopped, and
//! ends with one "[mcp-server] server failed: <error: causes>" or
//! "[mcp-server] server exited cleanly" line. A failed bind writes only the
//! failure line.
void run_mcp_http_server(const std::shared_ptr<McpHttpServer>& server, std::FILE* status);

//! Starts the server once, as a detached task on the runtime, with copies of
//! the two slots; it writes "[mcp-server] listening on ..." when bound and one
//! "[mcp-server] server failed: ..." or "... exited cleanly" line when it ends.
//! The server stops when the process exits. A failed bind stops nothing else.
void start_mcp_http_server(KbSlot kb, EngineSlot engine);
//! The bound port while the server started above listens; none otherwise.
std::optional<std::uint16_t> mcp_listening_port();

}  // namespace korvu::mcp
