#pragma once
// The JSON form of an engine's schema as analysis code hands it on (the
// Python payload) and reads it back (profiling's schema text).
#include <string_view>

#include "app/util/json.hpp"
#include "app/util/result.hpp"
#include "query_engine/engine.hpp"

namespace korvu::analytics {

//! {tables: [{name, columns: [{name, data_type, nullable, raw_data_type,
//! normalized_type}]}], engine_kind}; engine_kind left out when absent.
Json schema_info_to_json(const SchemaInfo& schema);

//! Reads a schema from a whole JSON text: `tables` required, `engine_kind`
//! optional; each column needs name, data_type and nullable. Errors are the
//! decoding layer's texts.
Result<SchemaInfo> read_schema_info(std::string_view text);

//! Fills every column's raw_data_type (from data_type when absent) and its
//! normalized_type from the raw type.
void normalize_schema_types(SchemaInfo& schema);

}  // namespace korvu::analytics
