#pragma once
// Reading an engine's schema back from JSON text (profiling's schema text).
#include <string_view>

#include "common/result.hpp"
#include "query_engine/engine.hpp"

namespace korvu::analytics {

//! Reads a schema from a whole JSON text: `tables` required, `engine_kind`
//! optional; each column needs name, data_type and nullable. Errors are the
//! decoding layer's texts.
Result<SchemaInfo> read_schema_info(std::string_view text);

}  // namespace korvu::analytics
