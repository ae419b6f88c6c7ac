#pragma once
// DuckDB's parser as a service: a text in, its statements' syntax trees out.
//
// A few parser connections live for the process, each with json_serialize_sql
// prepared once; a call leases one, so parses run side by side instead of
// queueing on one lock. The trees are read into unordered JSON: they are only
// walked, never written, and unordered objects read about twice as fast.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvu::sql {

enum class ParseErrorKind {
    Syntax,       //!< DuckDB's grammar refuses the text (INTO and locking clauses too)
    NotQuery,     //!< the text holds a statement that is not a SELECT
    Unavailable,  //!< the parser could not start
};

struct ParseError {
    ParseErrorKind kind = ParseErrorKind::Syntax;
    std::string message;          //!< DuckDB's own description
    std::size_t statement_count = 0;  //!< NotQuery only: statements the splitter found
};

struct ParsedSql {
    std::vector<nlohmann::json> statements;  //!< one tree per statement ("node" at the top)
};

//! Parses `sql` after rewriting backtick names. Never throws.
std::expected<ParsedSql, ParseError> parse_sql(std::string_view sql);

//! DuckDB's own rendering of each expression tree (as `parse_sql` gives
//! them), in order, from one call to its deparser; an alias is not rendered.
//! Never throws.
std::expected<std::vector<std::string>, ParseError> render_expressions(
    const std::vector<const nlohmann::json*>& expressions);

//! The serializer's tree text of `sql` exactly as DuckDB answers it, with no
//! backtick rewrite and no reading; for measuring the parse alone.
std::expected<std::string, ParseError> serialize_sql_text(std::string_view sql);

}  // namespace korvu::sql
