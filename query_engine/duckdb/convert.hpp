#pragma once
// DuckDB results to QueryResult rows, and DuckDB types to the columnar (Arrow)
// descriptive names the schema listings and "Unsupported type: {}" texts use.
#include <duckdb.h>

#include <functional>
#include <string>

#include "query_engine/capped_result.hpp"
#include "query_engine/engine.hpp"

namespace korvu::duck {

struct ConvertOptions {
    //! The cloud-storage engine shows unsigned integers as unsupported types.
    bool unsigned_as_unsupported = false;
};

//! The Arrow descriptive form of a DuckDB logical type: Int64, Utf8,
//! Timestamp(Microsecond, None), Decimal128(10, 2), List(Int32) ...
std::string arrow_type_name(duckdb_logical_type type);

//! Appends every chunk of a materialised or streaming result to `out`.
//! Columns come from the result even when it has no chunk only if `out` is
//! empty and a chunk arrives; a result without chunks leaves everything empty.
void append_result(duckdb_result& result, QueryResult& out, const ConvertOptions& options);

//! One chunk's rows, converted by its own column types.
void append_chunk(duckdb_data_chunk chunk, QueryResult& out, const ConvertOptions& options);

//! Writes the rows of `result` into `writer` until a cap is met or the result
//! ends, fetching no chunk past that point (on a streaming result the rest of
//! the query never runs). Cells have the same forms as append_result's, as
//! text. False when `stopped` turned true before the end.
bool write_capped(duckdb_result& result, CappedAnswerWriter& writer, const ConvertOptions& options,
                  const std::function<bool()>& stopped);

}  // namespace korvu::duck
