#pragma once
// The pieces from which an approved operator-plane proposal becomes an agent
// run: the run's goal, its JSON payload, its identifier and its default plan.
// Pure helpers: nothing here touches the knowledge base. They read only the
// row members named below, so the bridge hands them over as plain views; the
// plan's steps are the store's own type.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/operator/operator.hpp"

namespace korvu {

//! The operator session members the bridge reads.
struct OperatorSessionView {
    std::string_view session_id;
    std::string_view constraints_json;
    std::string_view schema_signature;
    std::int64_t require_approval = 0;
};

//! The operator proposal members the bridge reads.
struct OperatorProposalView {
    std::int64_t id = 0;
    std::string_view kind;
    std::string_view title;
    std::string_view payload_json;
    std::string_view evidence_json;
};

//! Called when a proposal's payload is not JSON; the caller logs the warning
//! (with the proposal id, the kind and this error text).
using PayloadParseWarning = std::function<void(const OperatorProposalView& proposal, std::string_view error)>;

inline constexpr std::string_view kProposalPayloadWarning =
    "proposal_goal_for_kind: payload_json failed to parse — operator goal will use generic fallback";

//! The goal text of the run for the proposal's kind, none for a kind without
//! one. The payload is read for every kind, so an unreadable payload warns
//! even when the kind's goal does not use it.
std::optional<std::string> proposal_goal_for_kind(const OperatorProposalView& proposal,
                                                  const PayloadParseWarning& warn = {});

//! {operator_session, proposal, constraints} as compact JSON; a stored text
//! that is not JSON travels as a JSON string.
std::string operator_bridge_payload(const OperatorSessionView& session, const OperatorProposalView& proposal);

//! "oprun_<proposal id>_<unix millis now>_<8 random hex digits>".
std::string operator_run_id(std::int64_t proposal_id);
//! "oprun_<proposal id>_<unix millis>".
std::string operator_run_id(std::int64_t proposal_id, std::int64_t unix_millis);

std::vector<PlannedAgentStep> build_default_agent_plan(std::string_view goal, std::string_view schema_json,
                                                       std::string_view lane, bool decompose);

}  // namespace korvu
