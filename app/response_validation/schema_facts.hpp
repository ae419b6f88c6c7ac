#pragma once
// What the SQL checks read from the schema the model was given (the engines'
// SchemaInfo JSON): the engine kind, the known table names and each table's
// columns. Text that is not JSON, or lacks `tables`, gives no tables and a kind
// that is not MongoDB.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace korvu {

struct SchemaValue;

//! Trims white space, then runs of `"`, backtick, `[`, `]` and `'` from both
//! ends (in that order), then lower-cases (full Unicode).
std::string normalize_sql_name(std::string_view name);

//! Table key (full normalised name, and again the part after its last ".") to
//! the normalised names of its columns; a later table wins a shared key.
using ColumnMap = std::map<std::string, std::set<std::string>, std::less<>>;

struct SchemaFacts {
    std::string engine_kind;           //!< as written; empty when absent or not a string
    bool mongodb = false;              //!< the lower-cased kind contains "mongodb"
    std::set<std::string, std::less<>> known_tables;  //!< full names and their last parts
    ColumnMap columns;
};

SchemaFacts read_schema_facts(std::string_view schema_json);
SchemaFacts read_schema_facts(const SchemaValue& schema);
//! The same facts, read once per schema value and kept with it.
std::shared_ptr<const SchemaFacts> schema_facts_of(const SchemaValue& schema);

//! Whether the kind's SQL runs on the embedded engine, whose grammar the
//! checks parse with.
bool engine_kind_runs_on_duckdb(std::string_view kind);

}  // namespace korvu
