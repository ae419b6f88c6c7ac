#pragma once
// The node settings of a normalised pipeline spec: what would make the run or
// the compiled script fail is refused with one message, what would only
// surprise the author comes back as warnings.
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! The warnings of the spec's `nodes`, in the order found, or the first
//! refusal (the warnings gathered before it are dropped). Reads nothing else
//! of the spec; a value of the wrong JSON type counts as absent.
Result<std::vector<std::string>> parse_pipeline_config(const Json& spec);

}  // namespace korvu
