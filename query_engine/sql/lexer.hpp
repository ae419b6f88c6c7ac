#pragma once
// The few token classes that SQL text checks need: code, literals, quoted and
// backtick names, comments. One pass over the text cuts it into spans of these
// kinds; the backtick rewrite and the write-keyword scan both read the spans,
// so what counts as "inside a literal" is decided in one place.
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace korvu::sql {

enum class SpanKind {
    Code,          //!< keywords, names, operators, numbers, blanks
    Literal,       //!< '...' with doubled quotes inside
    QuotedName,    //!< "..." with doubled quotes inside
    BacktickName,  //!< `...` with doubled backticks inside
    Comment,       //!< -- to the line's end, or /* ... */
};

struct Span {
    SpanKind kind = SpanKind::Code;
    std::string_view text;  //!< the span as written, delimiters included
    bool closed = true;     //!< false when the text ends inside the span
};

//! Calls `visit(const Span&)` for consecutive spans that together cover `sql`.
template <class F>
void for_each_sql_span(std::string_view sql, F&& visit) {
    const std::size_t n = sql.size();
    std::size_t i = 0;
    std::size_t code_start = 0;
    auto flush_code = [&](std::size_t end) {
        if (end > code_start) visit(Span{SpanKind::Code, sql.substr(code_start, end - code_start), true});
    };
    // A run delimited by `q`, where a doubled `q` stands for one.
    auto quoted_end = [&](std::size_t from, char q, bool& closed) {
        std::size_t j = from + 1;
        while (j < n) {
            if (sql[j] == q) {
                if (j + 1 < n && sql[j + 1] == q) {
                    j += 2;
                    continue;
                }
                closed = true;
                return j + 1;
            }
            ++j;
        }
        closed = false;
        return n;
    };
    while (i < n) {
        const char c = sql[i];
        SpanKind kind;
        std::size_t end;
        bool closed = true;
        if (c == '\'' || c == '"' || c == '`') {
            kind = c == '\'' ? SpanKind::Literal : c == '"' ? SpanKind::QuotedName : SpanKind::BacktickName;
            end = quoted_end(i, c, closed);
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            kind = SpanKind::Comment;
            end = sql.find('\n', i);
            if (end == std::string_view::npos) end = n;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            kind = SpanKind::Comment;
            end = sql.find("*/", i + 2);
            if (end == std::string_view::npos) {
                end = n;
                closed = false;
            } else {
                end += 2;
            }
        } else {
            ++i;
            continue;
        }
        flush_code(i);
        visit(Span{kind, sql.substr(i, end - i), closed});
        i = end;
        code_start = end;
    }
    flush_code(n);
}

//! The first of `words` (lower case, letters only) that stands as a whole word
//! in the code of `sql`, outside literals, quoted names and comments, in any
//! letter case; empty when none does.
std::string_view first_code_word(std::string_view sql, std::initializer_list<std::string_view> words);

}  // namespace korvu::sql
