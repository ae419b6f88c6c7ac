#pragma once
// The rule-based insight catalog: from a stored data profile, a ranked list of
// ready-made analyses per table (row volume, a trend over time, a breakdown by
// a low-cardinality dimension). Deterministic apart from the build time; no
// model is asked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/forms_profile.hpp"
#include "common/result.hpp"

namespace korvu::records {

inline constexpr std::size_t kMaxInsightCandidates = 48;

//! The metric column of a table: the first column hinted metric, currency or
//! percentage whose name is not an identifier ("id", "*_id"), else the first
//! such column at all.
std::optional<std::string> pick_metric_column(const std::vector<ColumnProfile>& columns);

//! Fails only when the profile text does not read as a DataProfile; a schema
//! text that is not JSON leaves the engine kind out.
Result<InsightCatalog> insight_catalog_from_profiles(std::string_view schema_json, std::string_view schema_signature,
                                                     std::string_view profile_json);

//! UTC time in RFC 3339 with a "+00:00" offset and 0, 3, 6 or 9 fraction digits.
std::string rfc3339_utc(std::int64_t unix_nanos);

}  // namespace korvu::records
