#pragma once
// Data-quality rules suggested from one table's column profile, and the rule
// document an accepted suggestion becomes in the rule store.
#include <string>
#include <string_view>
#include <vector>

#include "app/records/forms_profile.hpp"
#include "app/records/pipeline_forms.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! At most one suggestion per column and kind (not_null, unique, between,
//! accepted_values, regex), by confidence, then column, then kind.
std::vector<DqRuleSuggestionDraft> suggest_dq_rules(std::string_view dataset_id, const records::TableProfile& table);

//! The lowered type name contains one of the numeric words ("int" included,
//! so INTERVAL counts).
bool is_numeric_type_name(std::string_view data_type);

//! "suggest_{table slug}_{column slug}_{kind}_{8 hex}", the hex digits from
//! SHA-256 of dataset, table and column: suggestions of two datasets, or of
//! two columns whose slugs meet, keep rows of their own.
std::string dq_suggestion_id(std::string_view dataset_id, std::string_view table, std::string_view column,
                             std::string_view kind);

//! {"scope": table, "expectations": [expectation]} as compact JSON.
std::string dq_rule_json_for_expectation(std::string_view table, const Json& expectation);

//! The ten-key compact form kept as `draft_json`.
Json to_value_dq_rule_suggestion(const DqRuleSuggestionDraft& draft);

//! The rule-store document for an accepted suggestion: not_null and unique as
//! `checks`; between and accepted_values as an `assertion_sql` over
//! "{{data_sql}}" that selects the violating rows. Regex rules and payloads
//! that are not one expectation are refused.
Result<std::string> dq_rule_document_for_suggestion(const DqRuleSuggestionDraft& draft);

}  // namespace korvu
