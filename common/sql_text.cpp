/*
 * Steps over the blanks and comments ahead of a SQL token, then tests for a keyword by hand. The
 * keyword test skips nothing itself, so its text must start at the word.
 */
#include "common/sql_text.hpp"

namespace korvu {
namespace {

bool sql_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::size_t skip_sql_blanks(std::string_view sql, std::size_t at) {
    while (at < sql.size()) {
        if (sql_space(sql[at])) {
            ++at;
        } else if (sql.substr(at, 2) == "--") {
            const auto nl = sql.find('\n', at);
            at = nl == std::string_view::npos ? sql.size() : nl + 1;
        } else if (sql.substr(at, 2) == "/*") {
            const auto close = sql.find("*/", at + 2);
            at = close == std::string_view::npos ? sql.size() : close + 2;
        } else {
            break;
        }
    }
    return at;
}

bool starts_with_sql_word(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((text[i] | 0x20) != (word[i] | 0x20)) return false;
    // "select*" matches "select", but "select_1" does not.
    return text.size() == word.size() || !ident_char(text[word.size()]);
}

}  // namespace korvu
