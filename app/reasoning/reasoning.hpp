#pragma once
// Small pieces shared by the natural-language-to-SQL reasoning loop and its
// evaluation: repair classes and their instructions, and the extraction and
// comparison of SQL answers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace korvu {

enum class RepairClass {
    EmptySql,
    UnsafeWriteQuery,
    QueryTooLarge,
    MongodbSubsetViolation,
    SqlParseError,
    UnknownTableReference,
    UnknownColumnReference,
    CriticRevise,
    DryRunFailure,
    Unclassified,
};

//! "empty_sql", ..., "unclassified": the text stored in traces.
std::string_view repair_class_name(RepairClass c);
std::string_view repair_instruction(RepairClass c);
//! Only the validator's own codes (classes 0 to 6) map; anything else is unclassified.
RepairClass parse_validator_failure_class(const std::optional<std::string>& code);
//! "<instruction>\nValidator hint: <detail>", or the instruction alone.
std::string format_validator_feedback(RepairClass c, const std::optional<std::string>& detail);

enum class ReasoningOutcome { Success, ValidatorRejected, CriticRejected, DryRunRejected, Exhausted, Terminal };
std::string_view reasoning_outcome_name(ReasoningOutcome o);

std::string extract_eval_sql(std::string_view answer);
std::string normalize_eval_sql(std::string_view sql);
bool eval_sql_matches(std::string_view generated, std::string_view expected);

}  // namespace korvu
