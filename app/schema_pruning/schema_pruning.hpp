#pragma once
// Cuts a schema down to the tables and columns that matter for a goal before
// it goes into a prompt. Pure: no I/O, no shared state, never fails.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/answer_forms.hpp"
#include "app/records/schema_value.hpp"
#include "common/json.hpp"

namespace korvu {

//! What the caller knows about the goal besides its text.
struct SchemaPruneRequest {
    std::string goal;
    //! Term -> text whose terms join the goal when the term is a goal term
    //! (keys match lowercase goal terms byte for byte; at most 32 are read).
    std::map<std::string, std::string> synonyms{};
    //! Table names always kept, compared ignoring ASCII case.
    std::set<std::string> pinned_tables{};
    //! "table.column" or "column", compared ignoring ASCII case.
    std::set<std::string> pinned_columns{};
};

//! Lowercased pieces of `text` split at anything that is not an ASCII letter
//! or digit, at least 3 bytes long and not a stop word; ascending, unique.
std::set<std::string> tokenize_goal_terms(std::string_view text);

//! Scores every table and column of `schema_json` (a serialised SchemaInfo)
//! against the goal and keeps at most 24 tables of at most 20 columns each.
//! Text that is not JSON counts as a schema without tables.
PrunedSchemaContext prune_schema_for_goal(std::string_view schema_json, const SchemaPruneRequest& request);
//! The same over the schema value a command read once for every stop.
PrunedSchemaContext prune_schema_value_for_goal(const SchemaValue& schema, const SchemaPruneRequest& request);

}  // namespace korvu
