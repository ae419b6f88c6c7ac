#pragma once
// The guard every SQL text written by a model passes before anyone sees or runs
// it: one read-only query, not empty, not too large, inside the MongoDB subset
// where that applies, naming only schema tables and columns. All pure over
// texts (the parser pool aside), none fails: each verdict is a value.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/answer_forms.hpp"
#include "app/response_validation/schema_facts.hpp"

namespace korvu {

//! Bytes of trimmed, lower-cased SQL the guard parses at most; it bounds
//! DuckDB's parse and the walks.
inline constexpr std::size_t kMaxGuardedSqlBytes = 20'000;

//! The trimmed, non-empty bodies of the answer's fenced blocks (```sql ... ```
//! or bare ```), in order; an unclosed fence yields nothing.
std::vector<std::string> extract_sql_blocks(std::string_view answer);

//! The schema's `engine_kind`, lower-cased, contains "mongodb".
bool schema_is_mongodb(std::string_view schema_json);

//! Nothing when `sql` is exactly one read-only query (or the schema is
//! MongoDB's, whose texts are not parsed); else why not.
std::optional<std::string> check_single_read_only_statement(std::string_view sql, std::string_view schema_json);

//! The verdict on one SQL text.
SqlPlanValidation guard_destructive_sql(std::string_view sql, std::string_view schema_json);
//! The same against facts read once for several texts.
SqlPlanValidation guard_destructive_sql(std::string_view sql, const SchemaFacts& facts);

//! The blocks of a valid answer, or "SQL block {n} failed validation: {hint}"
//! for the first refused one (or the no-block message).
std::expected<std::vector<std::string>, std::string> validate_sql_response(std::string_view answer,
                                                                          std::string_view schema_json);
std::expected<std::vector<std::string>, std::string> validate_sql_response(std::string_view answer,
                                                                          const SchemaFacts& facts);

}  // namespace korvu
