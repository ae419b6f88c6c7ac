/*
 * Sends JSON requests with a bearer token to a catalog service and turns the outcome into a value
 * or a typed catalog error. The three CatalogRest methods go through `send`, which reports a
 * failure only when there is no HTTP answer; an answer of any status comes back for the method to
 * judge. Each method then applies its own status rules, so a 404 is an empty result for a read but
 * an error for a write or delete. The two free functions bound the timeout and check the base URL.
 */
#include "app/lakehouse/catalog_rest.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "net/http_client.hpp"

namespace korvu {

namespace {

using Kind = LakehouseCatalogErrorKind;

// Gives "404 Not Found" when the phrase is known, else the bare number.
std::string status_text(long status) {
    const auto phrase = http::reason_phrase(status);
    return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

}  // namespace

// Unset gives 30, 0 gives 1 and 100000 gives 86400, one day. Clamping happens on the unsigned
// value before the cast, so a huge setting cannot overflow `long`.
long catalog_timeout_seconds(const std::optional<std::uint64_t>& configured) {
    constexpr std::uint64_t kMax = 24 * 3600;
    return static_cast<long>(std::clamp<std::uint64_t>(configured.value_or(30), 1, kMax));
}

CatalogResult<std::string> catalog_base_url(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (auto ok = http::check_credentials_endpoint(url); !ok) return catalog_error(Kind::InvalidSpec, ok.error().message());
    return url;
}

namespace {

struct Sent {
    long status = 0;
    std::string body;
};

// A null `body` means no body and no content-type header. The error text carries no service or
// method; the callers put those in front.
std::expected<Sent, std::string> send(const CatalogRest& rest, std::string_view method, const std::string& url,
                                      const std::string* body) {
    // A token with a line break would split the header: curl would send it,
    // so refuse here as a transport failure.
    if (rest.token.find_first_of("\r\n", 0) != std::string::npos || rest.token.find('\0') != std::string::npos)
        return std::unexpected(std::string("invalid header value for authorization"));
    http::Request req;
    req.method = std::string(method);
    req.url = url;
    req.total_timeout_s = rest.timeout_s;
    // Connecting may take at most 15 seconds and never more than the whole request: a limit of 30
    // gives 15, a limit of 5 gives 5.
    req.connect_timeout_s = std::min<long>(15, rest.timeout_s);
    req.max_body_bytes = http::kServiceAnswerCap;
    req.headers = {{"authorization", "Bearer " + rest.token}};
    if (body) {
        req.headers.emplace_back("content-type", "application/json");
        req.body = *body;
    }
    auto r = http::perform(req);
    if (!r) return std::unexpected(r.error().message);
    return Sent{r->status, std::move(r->body)};
}

}  // namespace

// Success has two forms: a filled optional for 200 and an empty one for 404. Other 2xx statuses
// count as `Backend` here, unlike in write_json.
CatalogResult<std::optional<Json>> CatalogRest::get_json(const std::string& url) const {
    auto r = send(*this, "GET", url, nullptr);
    if (!r) return catalog_error(Kind::Backend, fmt::format("{} GET: {}", service, r.error()));
    if (r->status == 200) {
        auto v = parse_outside_json(r->body);
        if (!v) return catalog_error(Kind::Backend, fmt::format("{} GET body: {}", service, v.error().message()));
        return std::optional<Json>(std::move(*v));
    }
    if (r->status == 401 || r->status == 403) return catalog_error(Kind::Auth, r->body);
    if (r->status == 404) return std::optional<Json>();
    return catalog_error(Kind::Backend, fmt::format("{} GET returned {}: {}", service, status_text(r->status), r->body));
}

// A 2xx answer whose body does not parse is reported as `Backend` although the server accepted the
// write, so that error does not prove that nothing changed.
CatalogResult<Json> CatalogRest::write_json(std::string_view method, const std::string& url, const Json& body) const {
    const std::string text = to_json_text(body);
    auto r = send(*this, method, url, &text);
    if (!r) return catalog_error(Kind::Backend, fmt::format("{} {}: {}", service, method, r.error()));
    if (r->status >= 200 && r->status < 300) {
        auto v = parse_outside_json(r->body);
        if (!v) return catalog_error(Kind::Backend, fmt::format("{} {} body: {}", service, method, v.error().message()));
        return std::move(*v);
    }
    switch (r->status) {
        case 400: return catalog_error(Kind::InvalidSpec, r->body);
        case 401:
        case 403: return catalog_error(Kind::Auth, r->body);
        case 404: return catalog_error(Kind::NotFound, r->body);
        case 409: return catalog_error(Kind::Conflict, r->body);
        default: break;
    }
    return catalog_error(Kind::Backend,
                         fmt::format("{} {} returned {}: {}", service, method, status_text(r->status), r->body));
}

// The body of a successful answer is ignored. Deleting something already gone gives `NotFound`,
// and the caller decides whether that matters.
CatalogResult<void> CatalogRest::remove(const std::string& url) const {
    auto r = send(*this, "DELETE", url, nullptr);
    if (!r) return catalog_error(Kind::Backend, fmt::format("{} DELETE: {}", service, r.error()));
    if (r->status == 200 || r->status == 204) return {};
    if (r->status == 401 || r->status == 403) return catalog_error(Kind::Auth, r->body);
    if (r->status == 404) return catalog_error(Kind::NotFound, r->body);
    return catalog_error(Kind::Backend, fmt::format("{} DELETE returned {}: {}", service, status_text(r->status), r->body));
}

}  // namespace korvu
