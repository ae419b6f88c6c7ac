#pragma once
// Checks that one SQL text would plan against a known schema, on a throwaway
// session of empty tables: nothing is read and nothing runs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query_engine/engine.hpp"

namespace korvu {

struct ShadowValidationReport {
    std::vector<std::string> validated_against_tables;
    std::string plan_summary;
};

enum class ShadowValidationErrorKind { parse_error, planning_error, session_init_failed };

struct ShadowValidationError {
    std::string message;
    std::optional<std::string> sql_excerpt;
    ShadowValidationErrorKind kind;
};

//! The columnar field of a declared column: name, Arrow type name, nullability.
struct ShadowField {
    std::string name;
    std::string arrow_type;  //!< Int64, Float64, Boolean, Timestamp(Microsecond, None), Date32, Time64(Microsecond), Utf8
    bool nullable;
};

ShadowField shadow_column_field(const ColumnInfo& column);
std::vector<ShadowField> shadow_table_schema(const TableInfo& table);
//! The first non-empty line, trimmed, cut to 120 bytes plus "…".
std::optional<std::string> shadow_sql_excerpt(std::string_view sql);
ShadowValidationError shadow_error_from_engine_error(const Error& error, std::string_view sql);

std::expected<ShadowValidationReport, ShadowValidationError> shadow_validate(const SchemaInfo& schema,
                                                                             std::string_view sql);

}  // namespace korvu
