/*
 * Makes saved logical views usable in a query by putting the definitions of those it mentions in
 * front as common table expressions. Each view name is searched in the query text as a whole word,
 * and the matches are joined into one WITH clause in the order of `views`.
 */
#include "app/execution/logical_views.hpp"

// Must come before the include: pcre2.h needs it to map the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text.hpp"

namespace korvu {

namespace {

// True when `name` occurs in `text` between word boundaries, ignoring case.
// The name is matched literally (\Q...\E would break on a name holding \E, so
// every non-alphanumeric byte is escaped instead).
bool mentions_whole_word(std::string_view text, std::string_view name) {
    std::string pattern = "\\b";
    for (unsigned char c : name) {
        // Bytes from 0x80 up stay raw so UTF-8 sequences remain whole; escaped singly, each would
        // become its own code point. "my-v" becomes \bmy\x{2d}v\b.
        if (std::isalnum(c) || c >= 0x80) pattern += static_cast<char>(c);
        else pattern += fmt::format("\\x{{{:02x}}}", c);
    }
    pattern += "\\b";
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_CASELESS | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
    // A name that does not compile, such as one with invalid UTF-8, counts as not mentioned.
    if (!re) return false;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
    const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
    pcre2_match_data_free(md);
    pcre2_code_free(re);
    return rc >= 0;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

std::string expand_logical_views(std::string_view sql, const std::vector<LogicalViewRow>& views) {
    const std::string upper = ascii_upper(sql);
    std::vector<std::string> entries;
    for (const auto& view : views) {
        if (view.name.empty()) continue;
        if (mentions_whole_word(upper, view.name)) entries.push_back(fmt::format("{} AS ({})", view.name, view.sql_definition));
    }
    if (entries.empty()) return std::string(sql);
    const std::string_view trimmed = trim_unicode_ws(sql);
    const std::string joined = fmt::format("{}", fmt::join(entries, ", "));
    // A query has one WITH list, so the views are merged into it, placed first so the query's own
    // entries can refer to them.
    if (ascii_upper(trimmed.substr(0, 5)) == "WITH ") return fmt::format("WITH {}, {}", joined, trimmed.substr(5));
    return fmt::format("WITH {} {}", joined, trimmed);
}

}  // namespace korvu
