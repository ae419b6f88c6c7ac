#pragma once
// Personal-data tags proposed for columns from their names alone: the scan
// reads no data and no database, and unreadable input gives no tags.
#include <string_view>

#include "app/records/workspace_forms.hpp"

namespace korvu::governance {

//! The columns of the schema listing (`{"tables":[{"name","columns":[{"name"}]}]}`)
//! whose lower-cased names meet a name rule, in table then column order. Every
//! column item of a named table is counted; tables without a name are skipped
//! with their columns.
PiiScanResult classify_pii_columns(std::string_view profile_key, std::string_view schema_json);

}  // namespace korvu::governance
