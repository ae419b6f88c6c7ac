#pragma once
// Foreign keys guessed from table and column names alone: the engines report
// none, yet joins are what a question about two tables needs.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvu {

struct SchemaValue;

//! One inferred relationship (also called an inferred foreign key).
struct FkCandidate {
    std::string from_table;
    std::string from_column;
    std::string to_table;
    std::string to_column;
    std::string reason;
    float confidence = 0;  //!< 0.75 naming rule, 0.5 shared-name rule
};
using InferredForeignKey = FkCandidate;

//! The naming-rule keys in schema order, then the shared-name keys: a name
//! two tables share that names a key (`..._id`, `..._key`, `..._code`), held
//! with types that can hold the same values; a shared measure or attribute
//! is no key. Tables
//! are visited in schema order (a later table of the same name takes the
//! earlier one's place); the shared names of a pair in the first table's
//! column order. A name held by more than a few tables pairs none of them.
//! Input it cannot read gives an empty list.
std::vector<FkCandidate> infer_foreign_keys(std::string_view schema_json);
//! The same over the schema value a command read once.
std::vector<FkCandidate> infer_foreign_keys(const SchemaValue& schema);
//! The keys of the same rules, in the same order, among `seeds` (table names
//! as written) and the tables the naming rule links to one of them in either
//! direction: what a question about a few tables can use, at a cost that
//! follows the schema's size, not the square of its tables.
std::vector<FkCandidate> infer_foreign_keys_near(const SchemaValue& schema, const std::set<std::string>& seeds);

}  // namespace korvu
