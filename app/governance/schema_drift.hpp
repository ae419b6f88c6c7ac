#pragma once
// Schema drift: the differences between a profile's stored schema and its
// current one, and whether any of them breaks existing readers.
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/records/drift_forms.hpp"

namespace korvu {

//! A schema document read for comparison: tables in first-seen order, names
//! and types lower-cased, a repeated name replacing the earlier entry.
struct SchemaTables {
    struct Table {
        std::string name;
        std::vector<std::pair<std::string, std::string>> columns;  //!< name, type
        std::unordered_map<std::string, std::size_t> column_index;
    };
    std::vector<Table> tables;
    std::unordered_map<std::string, std::size_t> table_index;

    const Table* find(const std::string& name) const {
        auto it = table_index.find(name);
        return it == table_index.end() ? nullptr : &tables[it->second];
    }
};

//! Never fails: text that is not JSON, or lacks a "tables" array, has no tables.
SchemaTables parse_schema_tables(std::string_view schema_json);

//! Equal, or both of one family (whole numbers, fractional numbers, texts).
bool types_compatible(std::string_view a, std::string_view b);

//! Dropped tables, then added tables, then per shared table its changed and
//! dropped columns before its added ones. Never fails.
SchemaDriftReport compute_schema_drift(std::string_view profile_key, std::string_view snapshot_id,
                                       std::string_view stored_schema_json, std::string_view current_schema_json);

}  // namespace korvu
