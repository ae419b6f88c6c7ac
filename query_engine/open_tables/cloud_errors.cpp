/*
 * Turns error texts of cloud reads into "<code>: <message>" and answers questions about such texts
 * by searching for known phrases. An OpenTableError goes through its display text into
 * classify_cloud_error, where the kind at the front selects the code. The retry test works on the
 * result, so the codes written by one function and the prefix looked for by the other have to stay
 * the same.
 */
#include "query_engine/open_tables/cloud_errors.hpp"

#include <array>
#include <utility>

#include "common/text.hpp"

namespace korvu::opentab {

namespace {

// The comparison is exact, so callers lower the haystack first and keep the needles in lower case.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    for (auto n : needles)
        if (haystack.find(n) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string coded_error_text(std::string_view code, std::string_view message) {
    std::string out;
    out.reserve(code.size() + 2 + message.size());
    out.append(code).append(": ").append(message);
    return out;
}

std::string coded_error_text_owned(std::string_view code, std::string message) {
    return coded_error_text(code, message);
}

// The kind counts only at the very start of the text. "not_found: no such key" becomes
// "cloud_not_found: no such key", with the old prefix removed and the message trimmed.
std::string classify_cloud_error(std::string text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPrefixes = {{
        {"invalid_uri:", "cloud_invalid_uri"},
        {"unsupported_scheme:", "cloud_unsupported"},
        {"config:", "cloud_config"},
        {"not_found:", "cloud_not_found"},
        {"parse:", "cloud_parse"},
    }};
    const std::string_view t = text;
    for (const auto& [prefix, code] : kPrefixes)
        if (t.starts_with(prefix)) return coded_error_text(code, trim_unicode_ws(t.substr(prefix.size())));
    // Kept out of the table because the message decides the code here: "object_store:
    // AccessDenied" becomes "cloud_auth: AccessDenied", while "object_store: status 500" becomes
    // "cloud_object_store: status 500".
    if (constexpr std::string_view store = "object_store:"; t.starts_with(store)) {
        const std::string_view rest = trim_unicode_ws(t.substr(store.size()));
        return coded_error_text(is_cloud_auth_error(rest) ? "cloud_auth" : "cloud_object_store", rest);
    }
    return coded_error_text_owned(is_cloud_auth_error(t) ? "cloud_auth" : "cloud_object_store", std::move(text));
}

// Relies on display() writing the kind name and a colon first; a renamed kind needs its prefix
// changed above.
std::string coded_text_of(const OpenTableError& error) { return classify_cloud_error(error.display()); }

// Matches parts of words too, so "auth" is found inside "OAuth". The message itself keeps its
// case, as only a lowered copy is searched.
bool is_cloud_auth_error(std::string_view text) {
    return contains_any(ascii_lower(text), {"accessdenied", "invalidaccesskeyid", "signaturedoesnotmatch", "expiredtoken",
                                            "forbidden", "unauthorized", "permission", "credential", "auth"});
}

// Expects a text that is already coded, since the last test looks for the code at the front.
// "cloud_auth: token refused" is not transient, but a code of any kind followed by "timeout" is.
bool is_transient_cloud_error(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (contains_any(lower, {"timeout", "temporarily unavailable", "connection reset", "connection refused", "broken pipe"}))
        return true;
    return lower.starts_with("cloud_object_store:");
}

bool is_cloud_object_uri(std::string_view text) {
    // Only the start is skipped; trimming both ends keeps the same start.
    const std::string_view trimmed = trim_unicode_ws(text);
    return trimmed.starts_with("s3://") || trimmed.starts_with("gs://") || trimmed.starts_with("gcs://");
}

}  // namespace korvu::opentab
