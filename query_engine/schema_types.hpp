#pragma once
#include "query_engine/engine.hpp"

namespace korvu {

//! Fills every column's raw type (its engine type when none was given) and
//! its normalised type, as schema signatures and the page expect them.
void normalize_schema_types(SchemaInfo& schema);

}  // namespace korvu
