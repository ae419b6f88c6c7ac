#pragma once
// Reading of data contracts in the Open Data Contract Standard v3: validation
// against our profile of the standard and against the schema of our own
// `korvudb_` extension properties, the contract's identity and extension
// values, the texts that the contract diff compares, and the
// text a contract is embedded by.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/util/contract_terms.hpp"
#include "common/json.hpp"
#include "app/util/json_schema.hpp"
#include "common/result.hpp"

namespace korvu {

struct ParsedOdcsContract {
    std::string id;
    std::string name;
    std::string version;
    std::string status;       //!< "draft" when the document has none
    std::string dataset_uri;  //!< empty when the extension is absent or not a string
    std::optional<ConsumptionThreshold> consumption_threshold;
    std::optional<DriftPolicy> drift_policy;
    std::optional<VisualizationHint> visualization;
    Json document;
};

//! The validation failure of a contract text; `message()` is its display text.
struct OdcsValidationError {
    enum class Kind { Parse, OdcsInvalid, ExtInvalid, MissingExtension };
    Kind kind;
    std::string detail;
    std::string message() const;
};

//! Either a validation failure or one of the plain "ODCS contract missing" texts.
using OdcsParseError = std::variant<OdcsValidationError, Error>;

//! The display text of either kind of failure.
std::string odcs_error_text(const OdcsParseError& error);

//! A fixed ODCS schema compiled with its draft, or why it could not be
//! ("ODCS schema parse failed: …", "ODCS schema compile failed: …", and
//! "ext schema …" for the extension schema).
using OdcsSchema = std::expected<CompiledJsonSchema, std::string>;
//! Our profile of ODCS v3 contracts, made on first use and kept.
const OdcsSchema& odcs_v3_schema();
//! The schema of the object of a contract's `korvudb_` custom properties.
const OdcsSchema& odcs_ext_schema();

//! Validates and reads a contract; `require_extension` demands a non-empty
//! `korvudb_dataset_uri`.
std::expected<ParsedOdcsContract, OdcsParseError> parse_odcs_contract(std::string_view text, bool require_extension);

//! The `korvudb_` entries of `customProperties` as one object, in first-seen
//! order; a later entry of the same name replaces the value in place.
Json extension_custom_properties(const Json& document);

std::optional<DriftPolicy> drift_policy_from_value(const Json& value);
std::optional<ConsumptionThreshold> consumption_threshold_from_value(const Json& value);
std::optional<VisualizationHint> visualization_hint_from_value(const Json& value);

//! {"on_breaking":..,"on_compatible":..}, none without a policy.
std::optional<std::string> drift_policy_to_json(const ParsedOdcsContract& contract);
//! All four members always present, absent ones as null; none without a threshold.
std::optional<std::string> consumption_threshold_to_json(const ParsedOdcsContract& contract);

//! "<name> <dataset_id> [domain=<domain>] [purpose] [usage] [limitations]"; the
//! document parts only when the stored text is JSON.
std::string contract_embedding_text(std::string_view name, std::string_view dataset_id, std::string_view odcs_json);

}  // namespace korvu
