#pragma once
// Engine type names mapped to one small vocabulary, and the pieces of a column
// scan for sketches: the query, which columns to skip, the text of a value, and
// the hash that says whether a stored sketch is still current.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace korvu {

//! One of "int", "float", "decimal", "bool", "datetime", "date", "time",
//! "duration", "binary", "json", "array", "struct", "string", "unknown".
//! Callers set a column's raw_data_type to its raw_data_type-or-data_type and its
//! normalized_type to this function of that raw type.
std::string normalized_type_name(std::string_view raw_type);

//! A column name as a SQL identifier: inner double quotes doubled, then quoted.
std::string quote_sql_identifier(std::string_view name);
//! A text as a SQL string literal: inner single quotes doubled, then quoted.
std::string quote_sql_literal(std::string_view text);

//! "SELECT <cols> FROM <table_ref> LIMIT <n>"; `table_ref` must already be quoted
//! (see quote_table_reference); no columns select "*".
std::string build_column_scan_query(std::string_view table_ref, const std::vector<std::string>& columns,
                                    std::uint64_t limit);

//! Quotes each dot-separated part of a plain table reference ("db.t" gives
//! "\"db\".\"t\""). A reference that already starts with a double quote is
//! returned as it is.
std::string quote_table_reference(std::string_view table_ref);

//! True for types the scan skips (blob, bytea, binary, geometry, raw, ...).
bool is_binary_column_type(std::string_view type_name);

//! The text that a sketch counts for one cell; no value for null.
std::optional<std::string> scan_value_to_text(const Json& value);
//! The same text without a copy: a string cell's own bytes, or a number or
//! structure written into `scratch` (valid until `scratch` is next used).
std::optional<std::string_view> scan_value_text(const Json& value, std::string& scratch);

using Blake3Digest = std::array<std::uint8_t, 32>;

Blake3Digest blake3_digest(std::string_view bytes);
std::string blake3_hex(std::string_view bytes);

//! BLAKE3 of "kind|table_ref|column|column_type|row_limit".
Blake3Digest column_sketch_source_hash(std::string_view sketch_kind, std::string_view table_ref,
                                       std::string_view column_name, std::string_view column_type,
                                       std::uint64_t row_limit);

}  // namespace korvu
