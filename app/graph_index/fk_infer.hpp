#pragma once
// Foreign keys guessed from table and column names alone: the engines report
// none, yet joins are what a question about two tables needs.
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

//! The naming-rule keys in schema order, then the shared-name keys. Tables
//! are visited in schema order (a later table of the same name takes the
//! earlier one's place); the shared names of a pair in the first table's
//! column order. Input it cannot read gives an empty list.
std::vector<FkCandidate> infer_foreign_keys(std::string_view schema_json);
//! The same over the schema value a command read once.
std::vector<FkCandidate> infer_foreign_keys(const SchemaValue& schema);

}  // namespace korvu
