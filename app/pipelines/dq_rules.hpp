#pragma once
// The one form of a data-quality rule document: the validator that turns what
// a user, a proposal or a suggestion supplies into it, and the reader that
// turns a stored document back into a typed rule body for execution.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace korvu {

//! One check of a rule in "checks" mode.
struct DqCheckSpec {
    std::string id;
    std::string expectation;  //!< lower case; may be empty in a stored document
    std::optional<std::string> column;
    std::optional<std::int64_t> min_value;
    std::optional<std::int64_t> max_value;

    bool operator==(const DqCheckSpec&) const = default;
};

struct DqChecks {
    std::vector<DqCheckSpec> checks;
};

struct DqSqlAssertion {
    std::string sql;
    //! Whether the validator found the assertion to be a single read-only
    //! query; none for documents written before it recorded that. The executor
    //! runs only assertions that are (and checks again before running).
    std::optional<bool> read_only;
};

using DqRuleBody = std::variant<DqChecks, DqSqlAssertion>;

//! The document's key that records the read-only finding of an SQL assertion.
inline constexpr const char* kDqAssertionReadOnlyKey = "assertion_read_only";

//! The normalized rule document (two-space indented JSON) for `payload`: bare
//! SQL starting with SELECT, or a JSON object with a non-empty `assertion_sql`
//! or a non-empty `checks` array. Errors carry the user-facing message alone.
Result<std::string> validate_dq_rule_payload(std::string_view payload);

//! The rule body of a stored rule document.
Result<DqRuleBody> parse_dq_rule_checks(std::string_view stored);

}  // namespace korvu
