#pragma once
// A neutral view of SQL syntax trees. DuckDB's parser does the parsing (it knows
// QUALIFY, PIVOT, SEMI/ANTI joins, TRY_CAST, EXCLUDE, GROUP BY ALL); callers see
// statements, the tables and table functions they name, and the read-only check.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu::sql {

//! `name` identifiers become "name" outside literals and comments, so text
//! written for engines that quote with backticks parses here too.
std::string rewrite_backticks(std::string_view sql);

struct TableRef {
    std::string catalog;
    std::string schema;
    std::string name;
};

struct SyntaxTree {
    std::vector<Json> statements;  //!< one parser tree per statement

    //! Base tables named anywhere, CTE names included as the parser reports them.
    std::vector<TableRef> tables() const;
    //! Lower-cased names of the table functions called in FROM clauses.
    std::vector<std::string> table_functions() const;
    //! Lower-cased names of every function called anywhere (scalar, aggregate,
    //! window and table functions), without their schema.
    std::vector<std::string> functions() const;
};

//! Parses query statements (SELECT, set operations, CTEs). A text holding any
//! other statement fails with "not a query: ..."; a syntax error fails with the
//! parser's message.
Result<SyntaxTree> parse_queries(std::string_view sql);

//! Table functions that read no files and reach nothing outside the data.
const std::set<std::string>& default_table_function_allowlist();

//! Why SQL that no person wrote may not call the function `name` (lower case,
//! without its schema), or nothing. These are PostgreSQL's server-side file,
//! large-object, configuration, signalling, lock and replication functions and
//! those that reach other databases or run SQL text of their own: a READ ONLY
//! transaction stops none of them.
std::optional<std::string_view> refused_server_function(std::string_view name);

//! True when `sql` (backticks rewritten) is exactly one query that calls only
//! table functions from `allowed` and none of the refused server functions.
//! Why it is not is in the error.
Result<void> check_read_only_query(std::string_view sql,
                                   const std::set<std::string>& allowed = default_table_function_allowlist());
inline bool is_read_only_query(std::string_view sql) { return check_read_only_query(sql).has_value(); }

}  // namespace korvu::sql
