/*
 * Turns the contents of connection forms and stored configurations into checked hosts, URI texts,
 * request headers and joined paths. The checks answer a Result and stop at their first failure;
 * checked_host holds the host rules, which validate_host and check_url_host reuse. The two URI
 * builders read their configuration through PublicConfig, so malformed JSON and a non-string
 * member look the same as an absent key. No state is kept between calls.
 */
#include "app/util/connection_inputs.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {
namespace {

// Public configuration: only string members count; bad JSON is an empty object.
class PublicConfig {
public:
    // A discarded parse, an array and a scalar all become an empty object here, so get can use
    // find without testing the type again.
    explicit PublicConfig(std::string_view text) {
        doc_ = parse_outside_json_or_discarded(text);
        if (!doc_.is_object()) doc_ = Json::object();
    }
    std::optional<std::string> get(const char* key) const {
        auto it = doc_.find(key);
        if (it == doc_.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    // The fallback stands in only for an absent or non-string member. A present empty string is
    // returned as it is.
    std::string get_or(const char* key, const char* fallback) const { return get(key).value_or(fallback); }
    //! Present, a string and non-empty.
    std::optional<std::string> required(const char* key) const {
        auto v = get(key);
        if (!v || v->empty()) return std::nullopt;
        return v;
    }

private:
    Json doc_;
};

// Drops the whole run of slashes, so "a/b//" becomes "a/b" and a text of slashes only becomes
// empty. The result is a view into the argument's text and must not outlive it.
std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}
std::string_view strip_leading_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    return s;
}

}  // namespace

namespace {

bool ipv6_literal_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

}  // namespace

// Works on the trimmed text and returns that as a copy, so callers should go on with the result
// and not with what they passed in.
Result<std::string> checked_host(std::string_view host) {
    auto h = trim_unicode_ws(host);
    if (h.empty()) return fail("Host is required");
    // Counts bytes after trimming, brackets included: 253 is the longest accepted length.
    if (h.size() >= 254) return fail("Host name exceeds maximum length");
    // The refused text is not quoted back: "user:password@host" is one of them.
    const auto refused = [] {
        return fail("Host must be a host name or address only, without user, password, port, path or spaces");
    };
    // The bracketed form must be settled before the general loop, which refuses brackets and
    // colons outright.
    if (h.front() == '[') {
        // Four bytes is the shortest accepted literal, "[::]".
        if (h.size() < 4 || h.back() != ']') return refused();
        for (char c : h.substr(1, h.size() - 2))
            if (!ipv6_literal_char(c)) return refused();
        return std::string(h);
    }
    // The unsigned type matters: with a signed char, the bytes of a non-ASCII name would be
    // negative and fall under the 0x20 test. An IPv6 address without brackets is refused here for
    // its colons.
    for (unsigned char c : h)
        if (c < 0x20 || c == 0x7f || c == ' ' || c == '@' || c == '/' || c == '?' || c == '#' || c == ':' ||
            c == '\\' || c == '[' || c == ']')
            return refused();
    // Non-ASCII white space (a no-break or ideographic space) splits the same way.
    if (split_unicode_ws(h).size() != 1) return refused();
    return std::string(h);
}

// Gives only the verdict; the trimmed host is dropped, so a caller that needs it calls
// checked_host instead.
Result<void> validate_host(std::string_view host) {
    KORVU_TRY(checked_host(host));
    return {};
}

Result<void> check_url_host(std::string_view url) {
    auto u = trim_unicode_ws(url);
    const auto scheme_end = u.find("://");
    // A text without a scheme is left to the URL parser, which refuses it.
    if (scheme_end == std::string_view::npos) return {};
    auto authority = u.substr(scheme_end + 3);
    // The authority ends at the first of these characters, or at the end of the text when there is
    // none. Cutting first keeps an '@' in a path or query from being taken for user information.
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (authority.find('@') != std::string_view::npos)
        return fail("URL must not carry a user name or password; send credentials as a bearer token or header");
    std::string_view host = authority;
    // A bracketed host is cut after its ']' because its own colons do not introduce a port.
    // Without a closing bracket the whole authority is kept, and checked_host then refuses it.
    if (host.starts_with('[')) host = host.substr(0, host.find(']') == std::string_view::npos ? host.size()
                                                                                                : host.find(']') + 1);
    else if (auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
    KORVU_TRY(checked_host(host));
    return {};
}

// Fields are tested in list order and the first hit is reported by its name, never by its value,
// so a password does not end up in the message.
Result<void> check_no_nul(std::initializer_list<ConnectionField> fields) {
    for (const auto& f : fields)
        if (f.value.find('\0') != std::string_view::npos)
            return fail(fmt::format("{} must not contain a NUL character", f.name));
    return {};
}

// A name of white space only counts as missing. The name is not trimmed for the caller.
Result<void> validate_database_name(std::string_view name) {
    if (trim_unicode_ws(name).empty()) return fail("Database name is required");
    return {};
}

// Looks only at the scheme, in exact lower case, after trimming. What follows it is not examined.
Result<void> validate_mongodb_uri(std::string_view uri) {
    auto u = trim_unicode_ws(uri);
    if (u.empty()) return fail("Connection URI is required");
    if (!u.starts_with("mongodb://") && !u.starts_with("mongodb+srv://"))
        return fail("Connection URI must start with mongodb:// or mongodb+srv://");
    return {};
}

std::string connection_source_uri(const std::optional<std::string>& engine_kind,
                                  const std::optional<std::string>& config_json, std::string_view table) {
    if (!engine_kind) return fmt::format("unknown://{}", table);
    const PublicConfig cfg(config_json.value_or(""));
    const std::string& kind = *engine_kind;
    // "datafusion" is the embedded engine's name as stored kinds spell it.
    if (kind == "local" || kind == "datafusion") return fmt::format("local://{}", table);
    // Both spellings lead to one scheme, so datasets registered under either share the same URI
    // form.
    if (kind == "postgres" || kind == "postgresql")
        return fmt::format("postgres://{}/{}/{}", cfg.get_or("host", "localhost"), cfg.get_or("database", "postgres"),
                           table);
    if (kind == "redshift")
        return fmt::format("redshift://{}/{}/{}", cfg.get_or("host", "localhost"), cfg.get_or("database", "dev"),
                           table);
    if (kind == "trino")
        return fmt::format("trino://{}/{}/{}/{}", cfg.get_or("host", "localhost"), cfg.get_or("catalog", "memory"),
                           cfg.get_or("schema", "default"), table);
    if (kind == "mongodb")
        return fmt::format("mongodb://{}/{}/{}", cfg.get_or("uri", "localhost"), cfg.get_or("database", "default"),
                           table);
    // BigQuery parts are joined by dots, and connection_profile_uri must use the same separators
    // for its prefix to match.
    if (kind == "bigquery")
        return fmt::format("bq://{}.{}.{}", cfg.get_or("projectId", "project"), cfg.get_or("datasetId", "dataset"),
                           table);
    // An unlisted kind becomes the scheme exactly as written; "Postgres" with a capital lands here
    // too.
    return fmt::format("{}://{}", kind, table);
}

// Unlike connection_source_uri, this folds the provider's case and does not invent a host or
// database: a missing one gives an empty text, not a prefix that points at localhost.
std::string connection_profile_uri(std::string_view provider, std::string_view config_json) {
    const std::string p = unicode_lower(provider);
    const PublicConfig cfg(config_json);
    // The pattern arrives as a parameter, so fmt::runtime is needed in place of the compile-time
    // check. Each pattern passed in must therefore hold no more than two placeholders.
    auto two = [&](const char* fmt_text, const char* a, const char* b) -> std::string {
        auto x = cfg.required(a), y = cfg.required(b);
        if (!x || !y) return {};
        return fmt::format(fmt::runtime(fmt_text), *x, *y);
    };
    if (p == "postgres" || p == "postgresql") return two("postgres://{}/{}/", "host", "database");
    if (p == "redshift") return two("redshift://{}/{}/", "host", "database");
    if (p == "mongodb") return two("mongodb://{}/{}/", "uri", "database");
    if (p == "bigquery") return two("bq://{}.{}.", "projectId", "datasetId");
    if (p == "trino") {
        auto host = cfg.required("host"), catalog = cfg.required("catalog");
        if (!host || !catalog) return {};
        return fmt::format("trino://{}/{}/{}/", *host, *catalog, cfg.get_or("schema", ""));
    }
    return {};
}

Result<HeaderList> build_rest_json_headers(const std::optional<std::string>& bearer_token,
                                           const std::optional<std::string>& extra_headers_json) {
    HeaderList headers;
    // Runs on the raw texts before any trimming. The strings made by value_or are temporaries that
    // the fields merely view, so the call has to finish within this statement.
    KORVU_TRY(check_no_nul({{"bearerToken", bearer_token.value_or("")},
                            {"extraHeadersJson", extra_headers_json.value_or("")}}));
    if (bearer_token) {
        auto token = trim_unicode_ws(*bearer_token);
        // A blank token adds no header at all, rather than a "Bearer" with nothing behind it.
        if (!token.empty()) headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
    }
    if (extra_headers_json) {
        auto text = trim_unicode_ws(*extra_headers_json);
        // Blank text means no extra headers; without this test it would be reported as invalid
        // JSON.
        if (!text.empty()) {
            // A value that is not text is sent as its JSON text, written recursively.
            auto doc = parse_outside_json(text);
            if (!doc)
                return fail(fmt::format("extraHeadersJson invalid JSON: {}",
                                        parse_message_without_input(doc.error().message())));
            if (!doc->is_object()) return fail("extraHeadersJson must be a JSON object");
            for (const auto& [name, value] : doc->items()) {
                // A "\u0000" escape decodes to a NUL that the header line would end at.
                std::string text = value.is_string() ? value.get<std::string>() : to_json_text(value);
                // The check at the top saw only the raw JSON, where such an escape is six ordinary
                // characters, so the decoded name and value are both tested again.
                KORVU_TRY(check_no_nul({{"extraHeadersJson", name}, {"extraHeadersJson", text}}));
                // Appends without looking for an equal name, so a member called "Authorization"
                // follows the bearer entry and does not replace it.
                headers.emplace_back(name, std::move(text));
            }
        }
    }
    return headers;
}

std::string join_uri_path(std::string_view root, std::string_view relative) {
    auto base = strip_trailing_slashes(trim_unicode_ws(root));
    auto rest = strip_leading_slashes(trim_unicode_ws(relative));
    if (rest.empty()) return std::string(base);
    return fmt::format("{}/{}", base, rest);
}

// Differs from join_uri_path in that the prefix is not trimmed of white space; only the name is.
std::string join_prefix_path(std::string_view prefix, std::string_view name) {
    auto base = strip_trailing_slashes(prefix);
    auto rest = strip_leading_slashes(trim_unicode_ws(name));
    if (rest.empty()) return std::string(base);
    return fmt::format("{}/{}", base, rest);
}

std::string join_base_url(std::string_view base, std::string_view path) {
    auto b = strip_trailing_slashes(base);
    if (path.starts_with('/')) return fmt::format("{}{}", b, path);
    return fmt::format("{}/{}", b, path);
}

}  // namespace korvu
