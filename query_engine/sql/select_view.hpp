#pragma once
// A neutral view of one plain SELECT and of the expressions in it, read from
// DuckDB's syntax tree together with the SQL text it was parsed from.
//
// DuckDB folds syntax that readers of a projection tell apart: operators,
// LIKE, SIMILAR TO, EXTRACT and AT TIME ZONE arrive as function calls, a
// simple CASE as one comparison per WHEN, a comma in FROM as a CROSS join and
// a bare VALUES as a SELECT. Each node carries the byte offset of what was
// written (`query_location`), so the view reads the text there to say which
// form the writer used.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "query_engine/sql/syntax_tree.hpp"

namespace korvu::sql {

//! One entry of a FROM list: a relation with the joins that follow it.
struct FromItem {
    //! The item's first relation when it is a plain table; joined relations are not kept.
    std::optional<TableRef> table;
};

enum class SelectItemKind {
    Expression,          //!< `expression [AS alias]`
    Wildcard,            //!< `*`, with EXCLUDE or REPLACE too
    QualifiedWildcard,   //!< `q.*`
};

struct SelectItem {
    SelectItemKind kind = SelectItemKind::Expression;
    const nlohmann::json* expression = nullptr;  //!< Expression only; points into the parsed tree
    std::string alias;                           //!< empty when none was written
    std::string qualifier;                       //!< QualifiedWildcard: the relation name before `.*`
};

//! The body of a query written as `[WITH ...] SELECT ... [FROM ...]`.
struct PlainSelect {
    std::vector<FromItem> from;  //!< in the order written, comma by comma
    std::vector<SelectItem> items;
};

//! The statement as a plain SELECT, or nothing when its body is a set
//! operation, VALUES, a parenthesised query, FROM-first or any other
//! statement DuckDB reads as a SELECT. `sql` is the text the tree was parsed
//! from (backticks already rewritten, so offsets agree); the view points
//! into `statement`, which must outlive it.
std::optional<PlainSelect> plain_select(std::string_view sql, const nlohmann::json& statement);

enum class ExprForm {
    Column,    //!< a bare or qualified column name; `names` holds its parts
    IsNull,    //!< IS NULL / IS NOT NULL; operands: the tested expression
    Binary,    //!< arithmetic, comparison, AND/OR (n-ary kept flat); operands in order
    Unary,     //!< NOT or a sign; operands: the one operand
    Cast,      //!< CAST, TRY_CAST and `::`; operands: the cast expression
    Function,  //!< a call written by name; operands: its argument expressions, wildcards left out
    Case,      //!< operands: the operand of a simple CASE once, every WHEN, every THEN, the ELSE
    Other,     //!< everything else (literals, LIKE, EXTRACT, IN, BETWEEN, subqueries, ...)
};

struct ExprView {
    ExprForm form = ExprForm::Other;
    std::vector<std::string> names;               //!< Column only
    std::vector<const nlohmann::json*> operands;  //!< in reading order; point into the tree
};

//! What `expression` was written as in `sql`.
ExprView classify_expression(std::string_view sql, const nlohmann::json& expression);

}  // namespace korvu::sql
