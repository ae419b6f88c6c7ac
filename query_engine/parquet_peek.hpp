#pragma once
#include <cstdint>
#include <string>

#include "query_engine/engine.hpp"

namespace korvu {

//! The first rows (1 to 100,000) of a local Parquet file, or of the ".parquet"
//! files of a folder, through a private session.
Result<QueryResult> peek_parquet_file(const std::string& path, std::uint64_t limit);

}  // namespace korvu
