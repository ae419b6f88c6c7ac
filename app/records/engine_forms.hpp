#pragma once
// JSON forms of the records every query engine answers with. The compact
// text of a schema is hashed into the active engine's schema signature, so
// its bytes are fixed: keys in declaration order, the optional type keys and
// `engine_kind` left out (never null) when absent, no whitespace.
#include <string>

#include "app/records/json_writer.hpp"
#include "app/records/record.hpp"
#include "query_engine/engine.hpp"
#include "query_engine/shadow_validation.hpp"

namespace korvu::records {

template <>
struct Declare<ColumnInfo> {
    static constexpr auto record_decl() {
        return record<ColumnInfo>("ColumnInfo", field("name", &ColumnInfo::name),
                                  field("data_type", &ColumnInfo::data_type), field("nullable", &ColumnInfo::nullable),
                                  field("raw_data_type", &ColumnInfo::raw_data_type).defaulted().omit_when_absent(),
                                  field("normalized_type", &ColumnInfo::normalized_type).defaulted().omit_when_absent());
    }
};

template <>
struct Declare<TableInfo> {
    static constexpr auto record_decl() {
        return record<TableInfo>("TableInfo", field("name", &TableInfo::name), field("columns", &TableInfo::columns));
    }
};

template <>
struct Declare<SchemaInfo> {
    static constexpr auto record_decl() {
        return record<SchemaInfo>("SchemaInfo", field("tables", &SchemaInfo::tables),
                                  field("engine_kind", &SchemaInfo::engine_kind).defaulted().omit_when_absent());
    }
};

//! Cells are any JSON value and are written unchanged.
template <>
struct Declare<QueryResult> {
    static constexpr auto record_decl() {
        return record<QueryResult>("QueryResult", field("columns", &QueryResult::columns),
                                   field("rows", &QueryResult::rows), field("row_count", &QueryResult::row_count));
    }
};

//! Answer of `shadow_validate_sql`.
template <>
struct Declare<ShadowValidationReport> {
    static constexpr auto record_decl() {
        return record<ShadowValidationReport>(
            "ShadowValidationReport", field("validated_against_tables", &ShadowValidationReport::validated_against_tables),
            field("plan_summary", &ShadowValidationReport::plan_summary));
    }
};

inline std::string serialize_query_result(const QueryResult& r) { return to_text(r); }
inline std::string serialize_schema_info(const SchemaInfo& s) { return to_text(s); }
inline std::string serialize_schema_info_pretty(const SchemaInfo& s) { return to_json_text_pretty(encode(s)); }

}  // namespace korvu::records
