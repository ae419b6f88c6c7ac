#pragma once
// Reading just enough of a SQL text by hand to find its first keyword or the
// parts of a statement we built: blanks, comments, keywords.
#include <cstddef>
#include <string_view>

namespace korvu {

//! `at` moved past white space and comments (`--` to the line's end, `/*` to `*/`).
std::size_t skip_sql_blanks(std::string_view sql, std::size_t at);

//! Whether `text` begins with the keyword `word` (given in lower case; matched
//! in any case) and no identifier character follows it.
bool starts_with_sql_word(std::string_view text, std::string_view word);

}  // namespace korvu
