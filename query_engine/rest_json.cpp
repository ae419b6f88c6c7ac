/*
 * Turns one HTTP response holding JSON into a table that SQL can query. The create step checks the
 * headers, fetches the document, decodes its bytes to UTF-8, parses it, finds the row array and
 * writes one flattened object per line to a temporary file, which a DuckDB session then exposes as
 * a view. The engine keeps both the session and the file, and later queries and schema calls go to
 * that session without another fetch. The steps depend on their order: the row pointer refers into
 * the parsed document, and the file must be flushed before the session reads it.
 */
#include "query_engine/rest_json.hpp"

#include <fmt/format.h>
#include <unicode/ucnv.h>

#include <array>
#include <set>

#include "common/error_messages.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "query_engine/local_files.hpp"

namespace korvu {
namespace {

constexpr std::uint64_t kMaxBody = 1ull << 30;  // one document is held in memory whole

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim_ascii(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n\f");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\f");
    return std::string(s.substr(b, e - b + 1));
}

// Joins surrogate pairs by hand: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. Damaged input never fails; it only leaves replacement characters in the text.
std::string utf16_lossy(std::string_view s, bool big_endian) {
    std::string out;
    auto unit = [&](std::size_t i) {
        auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
        return static_cast<uint32_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
    };
    std::size_t i = 0;
    for (; i + 1 < s.size(); i += 2) {
        uint32_t u = unit(i);
        // The i + 3 bound guarantees that both bytes of the second unit exist before they are
        // read. If that unit is not a low surrogate, only the first one is replaced, and the
        // second is decoded on its own in the next round.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < s.size()) {
            uint32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    // An odd byte count leaves half a unit at the end, which becomes one U+FFFD instead of being
    // dropped silently.
    if (i < s.size()) out += "\xEF\xBF\xBD";
    return out;
}

// Only bytes 0x80 to 0x9F go through the table, at index c - 0x80: 0x85 reads entry 5, which is
// U+2026. The other bytes equal their code point, and so do table slots such as 0x81 that hold
// their own value.
std::string windows1252(std::string_view s) {
    static const std::array<uint16_t, 32> high = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                                  0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    std::string out;
    for (unsigned char c : s) append_utf8(out, (c >= 0x80 && c <= 0x9F) ? high[c - 0x80] : c);
    return out;
}

// Handles the charsets that decode_body does not treat itself. A label ICU does not know, or a
// conversion that fails, falls back to reading the bytes as UTF-8 with replacements, so the caller
// gets text either way.
std::string with_icu(std::string_view s, const std::string& label) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* from = ucnv_open(label.c_str(), &err);
    if (U_FAILURE(err)) return replace_invalid_utf8(s);
    std::string out(s.size() * 4 + 16, '\0');
    // ucnv_open can succeed and still leave a warning in err; the conversion starts from a clean
    // status.
    err = U_ZERO_ERROR;
    int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, from, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                   static_cast<int32_t>(s.size()), &err);
    // Closed before the status is checked, so the converter is released on the failing path too.
    ucnv_close(from);
    if (U_FAILURE(err)) return replace_invalid_utf8(s);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The charset parameter of a Content-Type value, or "" when absent or unreadable.
std::string charset_of(const std::string& content_type) {
    // A value with control or non-ASCII bytes counts as unreadable as a whole, and the body is
    // then decoded as if no charset had been named.
    for (unsigned char c : content_type)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return {};
    auto semi = content_type.find(';');
    // Parameters are read only after something shaped like type/subtype, so a bare
    // "charset=latin1" yields nothing.
    if (semi == std::string::npos || content_type.substr(0, semi).find('/') == std::string::npos) return {};
    std::string params = content_type.substr(semi + 1);
    std::size_t i = 0;
    while (i < params.size()) {
        auto end = params.find(';', i);
        std::string p = trim_ascii(params.substr(i, end == std::string::npos ? std::string::npos : end - i));
        auto eq = p.find('=');
        // Parameter names match in any case and with spaces around them; the first charset found
        // wins. The value keeps its case here, and decode_body lower-cases it before comparing.
        if (eq != std::string::npos && lower(trim_ascii(p.substr(0, eq))) == "charset") {
            std::string v = trim_ascii(p.substr(eq + 1));
            // The length check keeps a lone quote character from counting as both the opening and
            // the closing one.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
        if (end == std::string::npos) break;
        i = end + 1;
    }
    return {};
}

// Accepts the token characters HTTP allows in a field name, so a space, a colon or a line break
// makes the name invalid.
bool valid_header_name(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)) return false;
    return true;
}

// Refusing CR and LF keeps a value from ending its line early and starting another header. Tabs
// and bytes from 0x80 up are let through.
bool valid_header_value(const std::string& value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

}  // namespace

// Evidence is tried from strongest to weakest: a byte-order mark, which is also stripped, then the
// declared charset, then UTF-8 when no charset is given.
std::string decode_body(const std::string& body, const std::string& content_type) {
    std::string_view b = body;
    if (b.starts_with("\xEF\xBB\xBF")) return replace_invalid_utf8(b.substr(3));
    if (b.starts_with("\xFF\xFE")) return utf16_lossy(b.substr(2), false);
    if (b.starts_with("\xFE\xFF")) return utf16_lossy(b.substr(2), true);
    std::string label = lower(trim_ascii(charset_of(content_type)));
    static const std::set<std::string> utf8 = {"utf-8", "utf8", "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "x-unicode20utf8"};
    // Latin-1 and ASCII labels are decoded as windows-1252 too, as browsers do, so bytes 0x80 to
    // 0x9F come out as printable characters where that code page has them.
    static const std::set<std::string> cp1252 = {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                                                 "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
                                                 "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"};
    if (label.empty() || utf8.contains(label)) return replace_invalid_utf8(b);
    if (cp1252.contains(label)) return windows1252(b);
    // Without a byte-order mark, plain "utf-16" is taken as little-endian; big-endian has to be
    // named.
    if (label == "utf-16le" || label == "utf-16" || label == "ucs-2" || label == "unicode") return utf16_lossy(b, false);
    if (label == "utf-16be" || label == "unicodefffe") return utf16_lossy(b, true);
    return with_icu(b, label);
}

// Produces the form extract_row_array relies on: either empty, which selects the default search,
// or text starting with a slash. "value" and "/value" both give "/value", and a blank pointer
// counts as none.
std::string normalize_json_pointer(const std::optional<std::string>& pointer) {
    if (!pointer) return {};
    std::string p(trim_unicode_ws(*pointer));
    if (p.empty()) return {};
    return p.starts_with('/') ? p : "/" + p;
}

// The result points into the given document, so the document must stay alive and unchanged while
// the rows are in use. For "/data/0/rows" the walk enters member "data", then element 0, then
// member "rows", and that last value must be an array.
Result<const Json*> extract_row_array(const Json& doc, const std::string& pointer) {
    if (!pointer.empty()) {
        const Json* cur = &doc;
        // Starts after the leading slash, which normalize_json_pointer guarantees for a pointer
        // that is not empty.
        std::size_t i = 1;
        while (true) {
            std::size_t end = pointer.find('/', i);
            std::string raw = pointer.substr(i, end == std::string::npos ? std::string::npos : end - i);
            std::string token;
            for (std::size_t k = 0; k < raw.size(); ++k) {
                // Both escapes are resolved in a single pass, so "~01" becomes "~1" and is not
                // unescaped again into a slash. A tilde before any other character stays as it is.
                if (raw[k] == '~' && k + 1 < raw.size() && (raw[k + 1] == '0' || raw[k + 1] == '1')) {
                    token += raw[k + 1] == '0' ? '~' : '/';
                    ++k;
                } else {
                    token += raw[k];
                }
            }
            if (cur->is_object()) {
                auto it = cur->find(token);
                if (it == cur->end()) return fail(msg::json_pointer_no_match(pointer));
                cur = &*it;
            } else if (cur->is_array()) {
                // An index is "0" or digits without a leading zero, so "01" matches nothing.
                // Allowing at most 18 digits keeps std::stoull within 64 bits, where a longer
                // number could make it throw.
                bool digits = !token.empty() && token.find_first_not_of("0123456789") == std::string::npos &&
                              (token == "0" || token[0] != '0') && token.size() < 19;
                if (!digits || std::stoull(token) >= cur->size())
                    return fail(msg::json_pointer_no_match(pointer));
                cur = &(*cur)[std::stoull(token)];
            } else {
                return fail(msg::json_pointer_no_match(pointer));
            }
            if (end == std::string::npos) break;
            i = end + 1;
        }
        if (!cur->is_array()) return fail(msg::json_pointer_not_array(pointer));
        return cur;
    }
    if (doc.is_array()) return &doc;
    if (doc.is_object())
        for (const char* key : {"value", "results", "data", "items"}) {
            // The keys are tried in the listed order and a member that is not an array is passed
            // over: {"value": 3, "items": []} yields "items". An empty array is a valid result
            // here; create refuses it later.
            auto it = doc.find(key);
            if (it != doc.end() && it->is_array()) return &*it;
        }
    return fail(
        "Expected a top-level JSON array, or an object with a row array in one of: value (OData), results, data, items. "
        "For other shapes set JSON Pointer, e.g. /value for OData.");
}

// The replace handler turns invalid UTF-8 inside strings into U+FFFD, where the default handler of
// dump would throw.
void flatten_json_value(const std::string& key, const Json& value, Json& row_map) {
    if (value.is_array() || value.is_object()) row_map[key] = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    else row_map[key] = value;
}

// For example, {"id": 1, "tags": ["a", "b"]} keeps id as a number while tags becomes the string
// ["a","b"], and a bare 7 becomes {"value": 7}.
Json flatten_json_row(const Json& row) {
    Json map = Json::object();
    if (row.is_object())
        for (const auto& [k, v] : row.items()) flatten_json_value(k, v, map);
    else
        flatten_json_value("value", row, map);
    return map;
}

// Builds a lower-case name of ASCII letters, digits and underscores: "Sales 2024!" becomes
// "sales_2024". Outer underscores are trimmed, and a name that is then empty or starts with a
// digit, such as "2024 sales", is replaced by "api_dataset".
std::string sanitize_table_name(std::string_view name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // The lead byte gives the length of the character. A stray byte counts as one, so the loop
        // moves forward on malformed text as well.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (n == 1 && std::isalnum(c) && c < 0x80) out += static_cast<char>(std::tolower(c));
        else out += '_';  // one "_" per character, however many bytes it has
        i += n;
    }
    auto b = out.find_first_not_of('_');
    if (b == std::string::npos) return "api_dataset";
    out = out.substr(b, out.find_last_not_of('_') - b + 1);
    if (!std::isalpha(static_cast<unsigned char>(out[0]))) return "api_dataset";
    return out;
}

Result<std::shared_ptr<RestJsonEngine>> RestJsonEngine::create(const std::string& url, const http::Headers& headers,
                                                               const std::optional<std::string>& json_pointer,
                                                               const std::string& table_name) {
    for (const auto& [k, v] : headers) {
        if (!valid_header_name(k)) return fail(msg::request_failed(fmt::format("invalid HTTP header name \"{}\"", k)));
        if (!valid_header_value(v)) return fail(msg::request_failed(fmt::format("invalid HTTP header value for {}", k)));
    }
    // Every header the caller gave may carry a key (a bearer token, an API key):
    // with any of them the endpoint must be https or on this machine, checked
    // before a single byte leaves.
    if (!headers.empty()) KORVU_TRY_VOID(http::check_credentials_endpoint(url));
    http::Request req;
    req.url = url;
    req.headers = headers;
    req.total_timeout_s = 120;
    req.max_body_bytes = kMaxBody;
    req.follow_redirects = true;
    // Any header the caller gave may carry a key: none of them leaves the first origin.
    req.credential_headers.clear();
    for (const auto& [k, v] : headers) req.credential_headers.push_back(lower(k));
    auto response = http::perform(req);
    // A failure while reading the body gets its own message, apart from failures at other stages
    // of the request.
    if (!response) {
        const auto& f = response.error();
        return fail(f.stage == http::FailureStage::body ? msg::body_read(f.message) : msg::request_failed(f.message));
    }
    // Redirects are followed by the client, so a 3xx that still arrives here is reported as an
    // error like a 4xx or 5xx.
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("HTTP {} {}", response->status, http::reason_phrase(response->status)));
    std::string text = decode_body(response->body, response->header("content-type"));
    response->body.clear();
    // The rows are flattened and written recursively: the server's nesting is bounded first.
    auto parsed = parse_outside_json(text);
    if (!parsed) return fail(msg::invalid_json(parsed.error().message()));
    Json doc = std::move(*parsed);
    std::string pointer = normalize_json_pointer(json_pointer);
    // rows points into doc, which therefore has to outlive the write loop below.
    const Json* rows = KORVU_TRY(extract_row_array(doc, pointer));
    if (rows->empty()) return fail("JSON array is empty; nothing to register");
    auto file = qe::TempFile::create(".jsonl");
    if (!file) return fail(msg::temp_file(file.error().message()));
    for (const auto& row : *rows) {
        // The compact dump escapes line breaks inside strings, so a row takes exactly one line, as
        // JSON Lines requires.
        std::string line = flatten_json_row(row).dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        if (std::fwrite(line.data(), 1, line.size(), file->file()) != line.size())
            return fail(msg::write_temp(fmt::format("{}: {}", file->path(), std::strerror(errno))));
    }
    // The file stays open, so buffered rows must be pushed out before DuckDB opens it by path; a
    // write error held back by the buffer also shows up here.
    if (std::fflush(file->file()) != 0)
        return fail(msg::write_temp(fmt::format("{}: {}", file->path(), std::strerror(errno))));
    std::string name = sanitize_table_name(table_name);
    auto session = duck::Session::open();
    if (!session) return fail(msg::json_file_registration(session.error().message()));
    (*session)->allow_path(file->path());
    if (auto r = qe::register_file_view(**session, name, file->path(), "jsonl"); !r)
        return fail(msg::json_file_registration(r.error().message()));
    // The constructor is private, which rules out std::make_shared. The engine takes over the
    // snapshot file along with the session whose view reads it.
    return std::shared_ptr<RestJsonEngine>(new RestJsonEngine(std::move(*session), std::move(*file), std::move(name)));
}

// The kind in the session's schema is overwritten, so callers see the REST engine and not the
// DuckDB session behind it.
Result<SchemaInfo> RestJsonEngine::fetch_schema() {
    auto schema = KORVU_TRY(session_->list_schema());
    schema.engine_kind = std::string(kRestJsonKind);
    return schema;
}

Result<QueryResult> RestJsonEngine::execute_query_cancellable(std::string_view sql, CancelToken& token) {
    return session_->run(sql, {}, &token);
}

Result<CappedResultText> RestJsonEngine::execute_capped(std::string_view sql, const ResultCaps& caps,
                                                        CancelToken& token) {
    return session_->run_capped(sql, caps, {}, &token);
}

Result<SchemaInfo> RestJsonEngine::fetch_schema_cancellable(CancelToken& token) {
    auto schema = KORVU_TRY(session_->list_schema(&token));
    schema.engine_kind = std::string(kRestJsonKind);
    return schema;
}

Result<SchemaInfo> RestJsonEngine::fetch_table_names_cancellable(CancelToken& token) {
    auto schema = KORVU_TRY(session_->list_table_names(&token));
    schema.engine_kind = std::string(kRestJsonKind);
    return schema;
}

}  // namespace korvu
