#pragma once
// Column profiling: one bounded sample per table through the engine, and per
// column the share of nulls, distinct values, a numeric summary, the most
// frequent values and role hints; time-like and identifier-like columns are
// named per table.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/forms_profile.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "query_engine/engine.hpp"

namespace korvu::analytics {

struct ProfilingOptions {
    std::uint64_t max_tables = 12;
    std::uint64_t max_columns_per_table = 24;
    std::uint64_t sample_rows = 1000;
};

// The profile records are the stored data-profile records: one type, one JSON
// form, whether a profile is answered here or stored and read back later.
using records::ColumnProfile;
using records::DataProfile;
using records::IdCandidateProfile;
using records::NumericSummary;
using records::TableProfile;
using records::TimeColumnProfile;
using TopValue = records::ProfileTopValue;

//! Role hints that a column's name and type alone suggest, sorted, unique.
std::vector<std::string> infer_column_role(std::string_view name, std::string_view data_type);

//! Backticks for "bigquery", double quotes otherwise; the quote character is
//! removed from the identifier, never doubled.
std::string quote_identifier_for_engine(const std::optional<std::string>& engine_kind, std::string_view identifier);

//! The text value of the top-level `engine_kind` member, else none.
std::optional<std::string> engine_kind_from_config_json(std::string_view text);

//! Profiles the schema's first tables through `engine`. Fails only when the
//! schema text cannot be read; a failing table is noted and skipped over.
Result<DataProfile> profile_columns(std::string_view schema_json, std::string_view schema_signature,
                                    QueryEngine& engine, const ProfilingOptions& options = {});

Json data_profile_to_json(const DataProfile& profile);

}  // namespace korvu::analytics
