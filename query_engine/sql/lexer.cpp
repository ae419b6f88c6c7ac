#include "query_engine/sql/lexer.hpp"

#include <cctype>

namespace korvu::sql {
namespace {

// Identifier characters: a keyword glued to one of them is part of a longer
// name (last_update, dropped), not the keyword.
bool is_word_char(unsigned char c) { return c == '_' || c == '$' || c >= 0x80 || std::isalnum(c) != 0; }

bool contains_word(std::string_view code, std::string_view word) {
    const std::size_t n = code.size(), w = word.size();
    for (std::size_t i = 0; i + w <= n; ++i) {
        if (i > 0 && is_word_char(static_cast<unsigned char>(code[i - 1]))) continue;
        std::size_t k = 0;
        while (k < w && static_cast<char>(std::tolower(static_cast<unsigned char>(code[i + k]))) == word[k]) ++k;
        if (k < w) continue;
        if (i + w < n && is_word_char(static_cast<unsigned char>(code[i + w]))) continue;
        return true;
    }
    return false;
}

}  // namespace

std::string_view first_code_word(std::string_view sql, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        bool found = false;
        for_each_sql_span(sql, [&](const Span& span) {
            if (!found && span.kind == SpanKind::Code) found = contains_word(span.text, word);
        });
        if (found) return word;
    }
    return {};
}

}  // namespace korvu::sql
