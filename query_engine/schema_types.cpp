#include "query_engine/schema_types.hpp"

#include "app/util/column_types.hpp"

namespace korvu {

void normalize_schema_types(SchemaInfo& schema) {
    for (auto& table : schema.tables)
        for (auto& column : table.columns) {
            if (!column.raw_data_type) column.raw_data_type = column.data_type;
            column.normalized_type = normalized_type_name(*column.raw_data_type);
        }
}

}  // namespace korvu
