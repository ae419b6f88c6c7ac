#include "query_engine/schema_types.hpp"

#include <unordered_map>

#include "common/column_types.hpp"

namespace korvu {

void normalize_schema_types(SchemaInfo& schema) {
    // A schema of thousands of columns repeats a handful of types; each is
    // lower-cased and matched once.
    std::unordered_map<std::string, std::string> normalised;
    for (auto& table : schema.tables)
        for (auto& column : table.columns) {
            if (!column.raw_data_type) column.raw_data_type = column.data_type;
            auto [it, fresh] = normalised.try_emplace(*column.raw_data_type);
            if (fresh) it->second = normalized_type_name(it->first);
            column.normalized_type = it->second;
        }
}

}  // namespace korvu
