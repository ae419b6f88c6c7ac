#pragma once
// The four JSON Schema documents a drafted answer must satisfy ("contracts"),
// and the checks of a model's answer against them. The same document text is
// pasted into the drafting prompts and used for validation, so the model sees
// exactly the schema it is checked against.
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu::llm {

//! The document of "wrangle_patch_v1", "mapping_spec_v1", "dq_rule_v1" or
//! "pipeline_spec_v2" (exact, case-sensitive); nothing for any other name.
std::optional<std::string_view> nl_contract_document(std::string_view contract);

//! Checks an answer (JSON text) against a contract: the parsed value, or
//! "unknown NL contract id: {}", "response was not valid JSON: {}", or at most
//! eight violation messages joined by "; ".
Result<Json> validate_structured_output(std::string_view contract, std::string_view answer);

//! The JSON value found in a model's answer (see `parse_llm_json_object`),
//! checked against the contract; the first error met, unchanged.
Result<Json> parse_structured_llm_output(std::string_view answer, std::string_view contract);

}  // namespace korvu::llm
