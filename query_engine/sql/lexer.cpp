#include "query_engine/sql/lexer.hpp"

#include <cctype>

namespace korvu::sql {
namespace {

// Identifier characters: a keyword glued to one of them is part of a longer
// name (last_update, dropped), not the keyword.
bool is_word_char(unsigned char c) { return c == '_' || c == '$' || c >= 0x80 || std::isalnum(c) != 0; }

}  // namespace

std::string_view first_code_word(std::string_view sql, std::initializer_list<std::string_view> words) {
    // One pass: each whole word of the code is compared with the list, and the
    // earliest list entry seen wins.
    std::size_t best = words.size();
    char lowered[16];
    for_each_sql_span(sql, [&](const Span& span) {
        if (span.kind != SpanKind::Code || best == 0) return;
        const std::string_view code = span.text;
        std::size_t i = 0;
        while (i < code.size()) {
            if (!is_word_char(static_cast<unsigned char>(code[i]))) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < code.size() && is_word_char(static_cast<unsigned char>(code[j]))) ++j;
            const std::size_t len = j - i;
            if (len <= sizeof lowered) {
                for (std::size_t k = 0; k < len; ++k)
                    lowered[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i + k])));
                const std::string_view word(lowered, len);
                std::size_t index = 0;
                for (std::string_view w : words) {
                    if (index >= best) break;
                    if (w == word) best = index;
                    ++index;
                }
            }
            i = j;
        }
    });
    return best < words.size() ? *(words.begin() + best) : std::string_view();
}

}  // namespace korvu::sql
