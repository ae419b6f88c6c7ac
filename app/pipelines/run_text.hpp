#pragma once
// Readers of a pipeline run's summary that the poll and the cancel share.
#include <optional>
#include <string>

#include "common/json.hpp"

namespace korvu {

//! `lease_key` when it is a JSON string.
std::optional<std::string> summary_lease_key(const Json& summary);
//! `run_target_kind` when it is a JSON string.
std::optional<std::string> summary_run_target_kind(const Json& summary);

}  // namespace korvu
