#pragma once
// Checks of specs handed over by other parts: the dataset and connection
// identifiers of a pipeline spec, as validation issues, and whether a
// semantic-layer bundle is usable for version-2 validation. Pure.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/agent_forms.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

void push_spec_error(std::vector<ValidationIssue>& issues, std::string_view code, std::optional<std::string> path,
                     std::string message);
void push_spec_issue(std::vector<ValidationIssue>& issues, std::string_view code, std::optional<std::string> path,
                     std::string message);

//! Error issues for bad `source_dataset_ids`, `target_dataset_id` and
//! `default_connection_id`, in that order; a spec that is not an object has none.
std::vector<ValidationIssue> validate_spec_dataset_ids(const Json& spec);

//! {"ok", "issues" (texts), "version"}; "invalid bundle json: ..." for text
//! that is not JSON.
Result<Json> check_semantic_layer_bundle_v2(std::string_view bundle_json);

}  // namespace korvu
