#pragma once
// A small blocking HTTP client on libcurl for everything that calls out: the
// object stores and the remote engines, the LLM providers, sign-in, the remote
// catalogs and run targets. http/https only, connect and total time-outs, no
// redirects unless asked (and then only to the same scheme and host, never to a
// link-local or metadata address, and credentials only to the first origin), a
// byte cap that stops the body.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace korvu {
class StopSignal;
}

namespace korvu::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    long connect_timeout_s = 15;
    long total_timeout_s = 120;
    //! Stop (and fail) once the body passes this many bytes; 0 means no cap.
    std::uint64_t max_body_bytes = 0;
    //! Follow redirects on the same scheme and host (a redirect elsewhere, or to a
    //! link-local or metadata address, is an error); headers named in
    //! `credential_headers` go to the first origin only.
    bool follow_redirects = false;
    //! Lower-cased names of the headers that carry credentials: a request that has
    //! any of them is refused unless credentials_allowed(url).
    std::vector<std::string> credential_headers = {"authorization"};
    //! Answer as soon as the status line and headers of the final answer are
    //! in: the body is never read, so a peer that sends a huge one or none at
    //! all costs no wait for it.
    bool stop_at_head = false;
    //! Refuse the first request too (not only redirects) when its host, as
    //! written or as resolved, is a link-local or metadata address.
    bool refuse_link_local = false;
    //! PEM roots that replace the system's for this request; empty keeps the system's.
    std::string ca_file;
    //! When raised, the transfer ends at once in whatever stage it is (connecting,
    //! waiting for the head, reading the body) and fails with `stopped` set.
    //! Owned by the caller; it outlives the call.
    const StopSignal* stop = nullptr;
};

//! The cap on the answer to one call of a cloud service's control interface
//! (a job's state, a catalog's table, a page of a listing): far above any
//! real one, so only a broken or hostile peer reaches it.
inline constexpr std::uint64_t kServiceAnswerCap = 16ull << 20;

struct Response {
    long status = 0;
    Headers headers;  //!< names lower-cased
    std::string body;
    std::string header(std::string_view name) const;
};

//! Where the body goes when not kept in Response::body: return false to stop.
using BodySink = std::function<bool(const char* data, std::size_t size)>;

enum class FailureStage { request, body };

struct Failure {
    FailureStage stage;  //!< failed before the response head, or while reading the body
    std::string message;
    bool cap_exceeded = false;
    //! The request left (in part or whole) before the failure: the peer may
    //! have acted on it although no answer came back.
    bool request_sent = false;
    //! Ended because the request's stop signal was raised.
    bool stopped = false;
};

inline constexpr std::string_view kTransferStopped = "request stopped";

std::expected<Response, Failure> perform(const Request& request, const BodySink& sink = nullptr);

//! RFC 3986 percent-encoding; `keep_slash` leaves "/" as is.
std::string uri_encode(std::string_view text, bool keep_slash);

//! The reason phrase of a status code, empty when none is registered.
std::string_view reason_phrase(long status);

//! "<scheme>://<host>:<port>" of a URL as libcurl reads it (the scheme's port
//! when none is written), lower-cased; empty when it does not parse.
std::string origin_of(const std::string& url);

//! https URLs, and http URLs whose host is a loopback address or "localhost".
Result<void> check_endpoint(const std::string& url);

inline constexpr std::string_view kPlainHttpCredentials =
    "Refusing to send credentials over plain http to a non-loopback host; use https";
//! Whether a request to `url` may carry credentials (a bearer token, a key in a
//! header): https, or plain http to 127.0.0.0/8, ::1 or "localhost" only. The
//! host is read as libcurl reads it; a name is never taken for an address.
bool credentials_allowed(const std::string& url);
//! kPlainHttpCredentials as the error when credentials_allowed is false.
Result<void> check_credentials_endpoint(const std::string& url);

//! Whether the host written in `url` is a link-local address (169.254.0.0/16,
//! fe80::/10, or such an IPv4 one mapped into IPv6) or the metadata address
//! fd00:ec2::254, where a request must never go. A name is not resolved here;
//! `Request::refuse_link_local` checks the address a name resolves to.
bool targets_link_local_or_metadata(const std::string& url);

}  // namespace korvu::http
