#include "query_engine/object_store/url.hpp"

#include <fmt/format.h>

#include <vector>

#include "common/error_messages.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

// Cloud URLs are pasted from consoles and documents, where a no-break or
// ideographic space at either end is as common as a plain one.
std::string_view trim(std::string_view s) { return trim_unicode_ws(s); }

struct ParsedUrl {
    std::string scheme;  //!< lower-cased
    std::optional<std::string> host;
    std::string path;  //!< dot segments resolved
};

// The parts of an absolute URL that the cloud schemes use, after the URL
// standard's rules for non-special schemes: the host is opaque, the path has its
// "." and ".." segments resolved, query and fragment are dropped.
Result<ParsedUrl> parse_url(std::string_view text) {
    ParsedUrl u;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return fail("relative URL without a base");
    for (std::size_t i = 0; i < colon; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return fail("relative URL without a base");
        u.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string_view rest = text.substr(colon + 1);
    // Cut before the authority is split off, so a "?" or "#" ends the URL wherever it stands.
    // Percent escapes are not decoded: "a%20b" stays as written.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        // A port is checked for digits and then discarded. The "]" test keeps the colons inside a
        // bracketed IPv6 host from being read as a port separator.
        if (auto pc = host.rfind(':'); pc != std::string_view::npos && host.find(']') == std::string_view::npos) {
            for (char c : host.substr(pc + 1))
                if (!std::isdigit(static_cast<unsigned char>(c))) return fail("invalid port number");
            host = host.substr(0, pc);
        }
        for (char c : host)
            if (static_cast<unsigned char>(c) <= 0x20 || std::string_view("<>^|%\\").find(c) != std::string_view::npos)
                return fail("invalid domain character");
        if (!host.empty()) u.host = std::string(host);
    } else if (!rest.starts_with('/')) {
        // "s3:b/k" ends here with no host, which the callers then reject.
        u.path = std::string(rest);  // opaque path
        return u;
    }
    std::vector<std::string> segs;
    std::size_t i = rest.empty() ? std::string_view::npos : 1;
    // "<=" rather than "<" lets a trailing slash yield a last empty segment: "/a/" gives "a" and
    // "", rebuilt below as "/a/".
    while (i != std::string_view::npos && i <= rest.size()) {
        std::size_t j = rest.find('/', i);
        std::string seg(rest.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        std::string low = seg;
        for (auto& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool last = j == std::string_view::npos;
        // The percent-encoded spellings of the dots count too. ".." at the root pops nothing, so a
        // path cannot climb above the bucket: "/../x" becomes "/x".
        if (low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e") {
            if (!segs.empty()) segs.pop_back();
            // A final dot segment names a folder, so an empty segment keeps the slash: "/a/b/.."
            // becomes "/a/".
            if (last) segs.emplace_back();
        } else if (low == "." || low == "%2e") {
            if (last) segs.emplace_back();
        } else {
            segs.push_back(seg);
        }
        if (last) break;
        i = j + 1;
    }
    for (const auto& s : segs) u.path += "/" + s;
    return u;
}

// Folds "gcs" into "gs", but also anything else that isn't "s3", so the scheme must be checked
// first.
std::string kind_of(const std::string& scheme) { return scheme == "s3" ? "s3" : "gs"; }

}  // namespace

std::string_view open_table_error_kind_name(OpenTableError::Kind kind) {
    switch (kind) {
        case OpenTableError::Kind::invalid_uri: return "invalid_uri";
        case OpenTableError::Kind::unsupported_scheme: return "unsupported_scheme";
        case OpenTableError::Kind::config: return "config";
        case OpenTableError::Kind::object_store: return "object_store";
        case OpenTableError::Kind::parse: return "parse";
        case OpenTableError::Kind::not_found: return "not_found";
    }
    return "";
}

std::string OpenTableError::display() const { return std::string(open_table_error_kind_name(kind)) + ": " + message; }

// Validates a key without rewriting it, apart from dropping one trailing slash: "a/b/" gives
// "a/b", while "a//" and "/a" fail on an empty segment. Empty text, or a lone "/", is the bucket
// root and succeeds as "". Dot segments fail here, though in a URL parse_url has already resolved
// them.
Result<std::string> parse_object_path(std::string_view text) {
    if (text.ends_with('/')) text.remove_suffix(1);
    if (text.empty()) return std::string();
    std::size_t i = 0;
    while (true) {
        std::size_t j = text.find('/', i);
        std::string_view seg = text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (seg.empty()) return fail(fmt::format("Path \"{}\" contained empty path segment", text));
        if (seg == "." || seg == "..") return fail(fmt::format("Path \"{}\" contained illegal path segment \"{}\"", text, seg));
        for (unsigned char c : seg)
            if (c < 0x20 || c == 0x7F) return fail(fmt::format("Path \"{}\" contained a control character", text));
        if (j == std::string_view::npos) break;
        i = j + 1;
    }
    return std::string(text);
}

Result<CloudUrl> parse_cloud_url(std::string_view url) {
    auto parsed = parse_url(trim(url));
    if (!parsed) return fail("bad url: " + parsed.error().message());
    const auto& u = *parsed;
    if (u.scheme != "s3" && u.scheme != "gs" && u.scheme != "gcs")
        return fail(fmt::format("unsupported scheme {} (expected s3:// or gs://)", u.scheme));
    if (!u.host) return fail(fmt::format("{}:// URI must be bucket.host style", u.scheme));
    std::string_view p = u.path;
    while (p.starts_with('/')) p.remove_prefix(1);
    auto path = parse_object_path(p);
    if (!path) return fail(msg::object_path(path.error().message()));
    return CloudUrl{*u.host, kind_of(u.scheme), *path};
}

std::expected<std::tuple<std::string, std::string, std::string>, std::string> parse_cloud_url_string_error(std::string_view url) {
    auto r = parse_cloud_url(trim(url));
    if (!r) return std::unexpected(r.error().message());
    // The order here is kind, bucket, path, whereas CloudUrl is filled bucket first.
    return std::make_tuple(r->kind, r->bucket, r->path);
}

std::expected<std::string, OpenTableError> parse_cloud_object_url(std::string_view url, std::string_view expected_kind,
                                                                  std::string_view expected_bucket) {
    using K = OpenTableError::Kind;
    auto parsed = parse_url(trim(url));
    if (!parsed) return std::unexpected(OpenTableError{K::invalid_uri, parsed.error().message()});
    const auto& u = *parsed;
    if (u.scheme != "s3" && u.scheme != "gs" && u.scheme != "gcs")
        return std::unexpected(OpenTableError{K::unsupported_scheme, fmt::format("{} (expected s3/gs)", u.scheme)});
    if (kind_of(u.scheme) != expected_kind)
        return std::unexpected(OpenTableError{K::invalid_uri, fmt::format("iceberg referenced {}:// but store is {}://", u.scheme, expected_kind)});
    if (!u.host) return std::unexpected(OpenTableError{K::invalid_uri, fmt::format("missing bucket in {}", url)});
    // An exact, case-sensitive match, so a key is never returned for a bucket other than the
    // caller's.
    if (*u.host != expected_bucket)
        return std::unexpected(OpenTableError{
            K::invalid_uri, fmt::format("iceberg referenced bucket {} but store bucket is {}", *u.host, expected_bucket)});
    std::string_view p = u.path;
    while (p.starts_with('/')) p.remove_prefix(1);
    auto path = parse_object_path(p);
    if (!path) return std::unexpected(OpenTableError{K::invalid_uri, msg::object_path(path.error().message()).message()});
    return *path;
}

// Appends child to base with its empty pieces skipped and its dots, "%" and control characters
// escaped, so child cannot step out of base: "raw" and "/a//../b%c" give "raw/a/%2E%2E/b%25c". An
// already encoded child is escaped again, "%20" becoming "%2520". base is copied as it is, so it
// should come without a trailing slash.
std::string join_object_path(std::string_view base, std::string_view child) {
    std::string out(base);
    while (child.starts_with('/')) child.remove_prefix(1);
    std::size_t i = 0;
    while (i <= child.size()) {
        std::size_t j = child.find('/', i);
        std::string_view piece = child.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (!piece.empty()) {
            std::string part;
            if (piece == ".") part = "%2E";
            else if (piece == "..") part = "%2E%2E";
            else
                for (unsigned char c : piece) part += (c < 0x20 || c == 0x7F || c == '%') ? fmt::format("%{:02X}", c) : std::string(1, static_cast<char>(c));
            out += out.empty() ? part : "/" + part;
        }
        if (j == std::string_view::npos) break;
        i = j + 1;
    }
    return out;
}

// Returns just the part after the bucket, without slashes at either end. Nothing is validated, dot
// segments and queries stay, and a missing "://" gives the same empty result as a missing path.
std::string split_cloud_url(std::string_view url) {
    url = trim(url);
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return {};
    std::string_view rest = url.substr(sep + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    rest = rest.substr(slash + 1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    return std::string(rest);
}

std::optional<std::string> file_format_from_extension(std::string_view key) {
    std::string k(key);
    for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The dot is part of the match, so "x.jsonl" cannot be taken for json. Only the last extension
    // counts: "a.csv.gz" has no format.
    for (const char* f : {"csv", "jsonl", "json", "parquet"})
        if (k.ends_with(std::string(".") + f)) return std::string(f);
    return std::nullopt;
}

// Folder names stay in the table name, which keeps equal file names apart: "raw/Sales-2024.csv"
// with "csv" gives "raw_sales_2024", and "raw_sales_2024_2" if that is taken. The suffix match is
// case-sensitive, so "A.CSV" with "csv" gives "a_csv".
std::string table_name_from_object_key(std::string_view key, std::string_view format, std::set<std::string>& used) {
    std::string suffix = "." + std::string(format);
    std::string_view k = key;
    while (!suffix.empty() && k.ends_with(suffix)) k.remove_suffix(suffix.size());
    while (k.starts_with('/')) k.remove_prefix(1);
    while (k.ends_with('/')) k.remove_suffix(1);
    std::string mapped;
    for (unsigned char c : k) {
        if (std::isalnum(c) && c < 0x80) mapped += static_cast<char>(std::tolower(c));
        else mapped += '_';
    }
    // Non-ASCII bytes each became "_": collapse runs and trim.
    std::string name;
    std::size_t i = 0;
    while (i < mapped.size()) {
        std::size_t j = mapped.find('_', i);
        std::string piece = mapped.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (!piece.empty()) name += (name.empty() ? "" : "_") + piece;
        if (j == std::string::npos) break;
        i = j + 1;
    }
    // Reached when the key holds no ASCII letter or digit.
    if (name.empty()) name = "cloud_scope";
    std::string chosen = name;
    for (int n = 2; used.contains(chosen); ++n) chosen = name + "_" + std::to_string(n);
    // Recording the name is what makes the next call with the same set avoid it.
    used.insert(chosen);
    return chosen;
}

Result<std::shared_ptr<objstore::ObjectStore>> build_s3_store_for_sink(const S3SinkStoreOptions& o) {
    // Fields are matched by position, so reordering S3Options could swap its strings without a
    // compile error. session_token keeps its default.
    auto s = objstore::make_s3_store({o.bucket, o.region, o.access_key_id, o.secret_access_key, o.endpoint});
    if (!s) return fail(msg::s3_build(s.error().message()));
    return s;
}

Result<std::shared_ptr<objstore::ObjectStore>> build_gcs_store_for_sink(const GcsSinkStoreOptions& o) {
    auto s = objstore::make_gcs_store({o.bucket, o.service_account_input});
    if (!s) return fail(msg::gcs_build(s.error().message()));
    return s;
}

}  // namespace korvu
