#pragma once
// Avro object-container files become in-memory tables: DuckDB has no built-in
// Avro reader and extensions are never installed, so libavro reads the file.
#include <string>

#include "query_engine/duckdb/session.hpp"

namespace korvu::qe {

//! Creates table `name` in `session` holding every record of the Avro file.
Result<void> register_avro_table(duck::Session& session, const std::string& name, const std::string& path);

}  // namespace korvu::qe
