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
#include <unordered_map>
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

//! DuckDB's own rendering of expression trees (as `parse_sql` gives them):
//! collected one by one, then rendered together by one call to its deparser.
//! An alias is not rendered; the same tree added twice is rendered once.
class ExpressionRenderer {
public:
    //! Keeps what the deparser reads of `expression`, which may go away after;
    //! the rendering will be at the returned position.
    std::size_t add(const nlohmann::json& expression);
    std::size_t size() const { return slots_.size(); }
    //! The renderings in the order added; a tree the deparser refuses renders
    //! as empty text. Never throws.
    std::expected<std::vector<std::string>, ParseError> render() const;

private:
    std::vector<std::string> unique_;  //!< position-free tree texts
    std::unordered_map<std::string, std::size_t> seen_;
    std::vector<std::size_t> slots_;   //!< per added tree, its index in `unique_`
};

//! The serializer's tree text of `sql` exactly as DuckDB answers it, with no
//! backtick rewrite and no reading; for measuring the parse alone.
std::expected<std::string, ParseError> serialize_sql_text(std::string_view sql);

}  // namespace korvu::sql
