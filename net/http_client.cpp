#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "common/stop_signal.hpp"

namespace korvu::http {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "16 MiB" for a whole number of mebibytes, else the bytes.
std::string size_words(std::uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

struct Transfer {
    Response* response;
    const BodySink* sink;
    std::uint64_t cap;
    std::uint64_t received = 0;
    bool cap_exceeded = false;
    bool head_seen = false;
    bool stop_at_head = false;
    bool interim = false;        //!< the head being read is a 1xx one, which another follows
    bool stopped_at_head = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    t->head_seen = true;
    t->received += len;
    if (t->cap && t->received > t->cap) {
        t->cap_exceeded = true;
        return 0;  // aborts the transfer: the rest of the body is never read
    }
    if (*t->sink) return (*t->sink)(data, len) ? len : 0;
    t->response->body.append(data, len);
    return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * n);
    if (line.starts_with("HTTP/")) {
        t->response->headers.clear();  // a new response head (after a redirect or 100-continue)
        auto code = line.find(' ');
        t->interim = code != std::string::npos && code + 1 < line.size() && line[code + 1] == '1';
        return size * n;
    }
    if (line == "\r\n") {
        t->head_seen = true;
        if (t->stop_at_head && !t->interim) {
            t->stopped_at_head = true;
            return 0;  // aborts the transfer before any of the body is read
        }
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        auto b = value.find_first_not_of(" \t");
        auto e = value.find_last_not_of(" \t\r\n");
        value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
        t->response->headers.emplace_back(std::move(name), std::move(value));
    }
    return size * n;
}

// Only a literal address decides: a name such as "127.0.0.1.example.com" is
// resolved by DNS and may lead anywhere.
bool loopback_host(std::string host) {
    host = lower(std::move(host));
    if (host == "localhost") return true;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

struct UrlParts {
    std::string scheme;  //!< lower-cased
    std::string host;    //!< as libcurl will connect to it
};

// The URL as libcurl reads it: the same parser decides where the request goes,
// so user information, odd number forms of addresses and a missing scheme
// cannot make this check and the transfer disagree. `guess_scheme` reads a URL
// without a scheme as the transfer would; any scheme is then accepted here, for
// the caller to judge.
std::optional<UrlParts> parse_url(const std::string& url, bool guess_scheme) {
    CURLU* u = curl_url();
    std::optional<UrlParts> out;
    const unsigned int flags = guess_scheme ? (CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) : 0u;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), flags) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        out = UrlParts{lower(scheme ? scheme : ""), host ? host : ""};
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return out;
}

}  // namespace

std::string Response::header(std::string_view name) const {
    std::string want = lower(std::string(name));
    for (const auto& [k, v] : headers)
        if (k == want) return v;
    return {};
}

std::string uri_encode(std::string_view text, bool keep_slash) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

Result<void> check_endpoint(const std::string& url) {
    auto parts = parse_url(url, false);
    if (!parts) return fail("invalid endpoint URL: " + url);
    if (parts->scheme == "https") return {};
    if (parts->scheme == "http" && loopback_host(parts->host)) return {};
    return fail("endpoint must use https (plain http only on loopback): " + url);
}

bool credentials_allowed(const std::string& url) {
    auto parts = parse_url(url, true);
    if (!parts) return false;
    return parts->scheme == "https" || (parts->scheme == "http" && loopback_host(parts->host));
}

Result<void> check_credentials_endpoint(const std::string& url) {
    if (credentials_allowed(url)) return {};
    return fail(std::string(kPlainHttpCredentials));
}

namespace {

// Link-local addresses (169.254.0.0/16, fe80::/10, and IPv4 ones mapped into
// IPv6) and the cloud metadata address fd00:ec2::254: a server must not be able
// to send a request there by answering with a redirect.
bool link_local_or_metadata(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 16) == 0xa9feu;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LINKLOCAL(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 169 && v6.s6_addr[13] == 254;
    in6_addr metadata{};
    ::inet_pton(AF_INET6, "fd00:ec2::254", &metadata);
    return IN6_ARE_ADDR_EQUAL(&v6, &metadata);
}

// Called once the connection stands, before the request is sent: a name that
// resolves to a link-local or metadata address is refused as the literal is.
int refuse_link_local_peer(void*, char* primary_ip, char*, int, int) {
    return link_local_or_metadata(primary_ip ? primary_ip : "") ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

}  // namespace

bool targets_link_local_or_metadata(const std::string& url) {
    auto parts = parse_url(url, false);
    return parts && link_local_or_metadata(parts->host);
}

namespace {

// The easy interface blocks in its own wait, which no other thread can cut
// short; under a stop signal the transfer runs on a multi handle instead,
// whose wait the signal's waker interrupts.
CURLcode run_transfer(CURL* curl, const StopSignal* stop, bool& stopped) {
    if (!stop) return curl_easy_perform(curl);
    if (stop->raised()) {
        stopped = true;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, curl);
    CURLcode rc = CURLE_OK;
    {
        StopSignal::Waker waker = stop->on_raise([multi] { curl_multi_wakeup(multi); });
        int running = 1;
        while (running) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            if (stop->raised()) {
                stopped = true;
                break;
            }
            if (!running) break;
            if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
        }
    }
    if (stopped) {
        rc = CURLE_ABORTED_BY_CALLBACK;
    } else if (rc == CURLE_OK) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) rc = msg->data.result;
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return rc;
}

}  // namespace

static std::expected<Response, Failure> perform_once(const Request& request, const BodySink& sink,
                                                     bool redirected = false) {
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(Failure{FailureStage::request, "cannot create an HTTP handle"});
    Response response;
    Transfer transfer{&response, &sink, request.max_body_bytes};
    transfer.stop_at_head = request.stop_at_head;
    curl_slist* headers = nullptr;
    // libcurl drops "Name:" with nothing after it; "Name;" is its form for a
    // header that is sent with an empty value.
    for (const auto& [k, v] : request.headers)
        headers = curl_slist_append(headers, (v.empty() ? k + ";" : k + ": " + v).c_str());
    // Sent as they are: no "Expect: 100-continue" round trip.
    headers = curl_slist_append(headers, "Expect:");
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // libcurl never follows a redirect itself: it would resend custom headers
    // (a bearer token among them) to whatever host the answer names. perform()
    // follows them instead, dropping credentials on a change of origin.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.total_timeout_s);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    const bool check_peer = redirected || request.refuse_link_local;
    if (check_peer) curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, refuse_link_local_peer);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    bool stopped = false;
    CURLcode rc = run_transfer(curl, request.stop, stopped);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    long request_bytes = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_bytes);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (stopped || (rc != CURLE_OK && !transfer.stopped_at_head)) {
        Failure f;
        f.stage = (response.status != 0 && transfer.head_seen) ? FailureStage::body : FailureStage::request;
        f.cap_exceeded = transfer.cap_exceeded;
        f.request_sent = request_bytes > 0;
        f.message = transfer.cap_exceeded ? fmt::format("response body exceeds the limit of {}", size_words(request.max_body_bytes))
                                          : (error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
        if (check_peer && rc == CURLE_ABORTED_BY_CALLBACK && !transfer.cap_exceeded && !stopped)
            f.message = redirected ? "redirect to a link-local address not followed"
                                   : "request to a link-local or metadata address refused";
        if (stopped) {
            f.stopped = true;
            f.message = std::string(kTransferStopped);
        }
        return std::unexpected(f);
    }
    return response;
}

namespace {

}  // namespace

std::string origin_of(const std::string& url) {
    CURLU* u = curl_url();
    std::string out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(u, CURLUPART_HOST, &host, 0);
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
        out = lower(fmt::format("{}://{}:{}", scheme ? scheme : "", host ? host : "", port ? port : ""));
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return out;
}

namespace {

bool is_credential_header(const Request& request, const std::string& name) {
    const std::string key = lower(name);
    return std::find(request.credential_headers.begin(), request.credential_headers.end(), key) !=
           request.credential_headers.end();
}

bool carries_credentials(const Request& request) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto& h) { return is_credential_header(request, h.first); });
}

std::string resolve(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    std::string out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) out = full;
        curl_free(full);
    }
    curl_url_cleanup(u);
    return out;
}

}  // namespace

// Redirects are followed here rather than by libcurl so that every header the
// caller marked as a credential stays with the origin it was meant for.
std::expected<Response, Failure> perform(const Request& request, const BodySink& sink) {
    if (carries_credentials(request) && !credentials_allowed(request.url))
        return std::unexpected(Failure{FailureStage::request, std::string(kPlainHttpCredentials)});
    if (!request.follow_redirects) return perform_once(request, sink);
    Request current = request;
    const std::string first_origin = origin_of(request.url);
    for (int hop = 0; hop <= 10; ++hop) {
        auto r = perform_once(current, sink, hop > 0);
        if (!r) return r;
        bool redirect = r->status == 301 || r->status == 302 || r->status == 303 || r->status == 307 || r->status == 308;
        std::string location = r->header("location");
        if (!redirect || location.empty()) return r;
        std::string next = resolve(current.url, location);
        if (next.empty()) return std::unexpected(Failure{FailureStage::request, "invalid redirect location: " + location});
        // A redirect stays on the scheme and host it started from, so an answer
        // cannot aim the request at another machine or at the metadata service.
        const auto from = parse_url(request.url, false), to = parse_url(next, false);
        if (!from || !to || from->scheme != to->scheme || lower(from->host) != lower(to->host))
            return std::unexpected(Failure{FailureStage::request, "redirect to another host not followed"});
        if (link_local_or_metadata(to->host))
            return std::unexpected(Failure{FailureStage::request, "redirect to a link-local address not followed"});
        if (origin_of(next) != first_origin) {
            std::erase_if(current.headers, [&](const auto& h) { return is_credential_header(request, h.first); });
        }
        if (r->status == 303) {
            current.method = "GET";
            current.body.clear();
        }
        current.url = next;
    }
    return std::unexpected(Failure{FailureStage::request, "too many redirects"});
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 422: return "Unprocessable Entity";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

}  // namespace korvu::http
