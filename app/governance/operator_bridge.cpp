/*
 * Assembles the texts an agent run is made of from views of one proposal and its session: a goal
 * sentence chosen by the proposal's kind, a context document, a run identifier and a list of
 * planned steps. Stored JSON is parsed leniently throughout, so a damaged document changes the
 * wording or the shape of a value but does not stop the run. The plan builder takes the goal and
 * the context as finished text and embeds them in the arguments of its steps. Apart from the clock
 * and the random suffix in the one-argument identifier, results depend only on the arguments.
 */
#include "app/governance/operator_bridge.hpp"

#include <fmt/format.h>

#include "common/json.hpp"
#include "app/util/random.hpp"
#include "app/util/time.hpp"

namespace korvu {
namespace {

// A document as stored, or the raw text as a JSON string when it is not JSON.
Json document_or_text(std::string_view text) {
    Json parsed = parse_outside_json_or_discarded(text);
    // Text that is not JSON, such as `abc`, comes out just like the stored JSON string `"abc"`, so
    // a reader of the result cannot tell the two apart.
    if (parsed.is_discarded()) return Json(std::string(text));
    return parsed;
}

}  // namespace

std::optional<std::string> proposal_goal_for_kind(const OperatorProposalView& proposal, const PayloadParseWarning& warn) {
    std::string name = "dataset";
    if (auto payload = parse_outside_json(proposal.payload_json); !payload) {
        if (warn) warn(proposal, payload.error().message());
    } else if (payload->is_object()) {
        // The name replaces "dataset" only when it is a JSON string; a payload that is valid JSON
        // but no object keeps the default without a warning.
        auto it = payload->find("name");
        if (it != payload->end() && it->is_string()) name = it->get<std::string>();
    }
    const std::string_view kind = proposal.kind;
    if (kind == "profile")
        return fmt::format("Profile dataset metadata for {}, generate SQL checks, and propose quality diagnostics",
                           name);
    if (kind == "dq_stub") return "Expand approved data quality rule pack into executable validation plan and SQL checks";
    if (kind == "dag_stub") return "Validate and flesh out executable pipeline DAG topology from the approved proposal";
    if (kind == "finops_stub") return "Expand approved FinOps memo into dry-run cost diagnostics and optimization plan";
    if (kind == "semantic_stub")
        return "Expand approved semantic bindings into a coherent semantic model implementation plan";
    // Kinds are compared exactly, and an unlisted one has no goal, which the caller turns into a
    // failure.
    return std::nullopt;
}

std::string operator_bridge_payload(const OperatorSessionView& session, const OperatorProposalView& proposal) {
    Json out = Json::object();
    Json s = Json::object();
    s["session_id"] = std::string(session.session_id);
    s["schema_signature"] = std::string(session.schema_signature);
    // This is an integer member, so it is written as a number such as 1, not as true or false.
    s["require_approval"] = session.require_approval;
    out["operator_session"] = std::move(s);
    Json p = Json::object();
    p["proposal_id"] = proposal.id;
    p["kind"] = std::string(proposal.kind);
    p["title"] = std::string(proposal.title);
    p["payload"] = document_or_text(proposal.payload_json);
    p["evidence"] = document_or_text(proposal.evidence_json);
    out["proposal"] = std::move(p);
    out["constraints"] = document_or_text(session.constraints_json);
    return to_json_text(out);
}

std::string operator_run_id(std::int64_t proposal_id, std::int64_t unix_millis) {
    // A time before the epoch counts as 0, which keeps a minus sign out of the identifier:
    // proposal 7 at -5 gives "oprun_7_0".
    return fmt::format("oprun_{}_{}", proposal_id, unix_millis < 0 ? 0 : unix_millis);
}

std::string operator_run_id(std::int64_t proposal_id) {
    // Two bridges of one proposal in the same millisecond must not share a run.
    return operator_run_id(proposal_id, static_cast<std::int64_t>(unix_millis_now())) + "_" + random_hex(4);
}

std::vector<PlannedAgentStep> build_default_agent_plan(std::string_view goal, std::string_view schema_json,
                                                       std::string_view lane, bool decompose) {
    Json full = Json::object();
    full["goal"] = std::string(goal);
    // The schema goes in as a string, not as a nested document: `{"a":1}` is stored with its
    // quotes escaped, and whoever reads the step has to parse it a second time.
    full["schema_json"] = std::string(schema_json);
    full["lane"] = std::string(lane);
    const std::string full_text = to_json_text(full);
    if (decompose) {
        return {
            {1, "Generate decomposition plan", "decompose_analysis", full_text},
            {2, "Execute decomposition plan", "execute_decomposed_analysis", full_text},
        };
    }
    // Validation gets the schema without goal or lane, and execution gets an empty object, so
    // neither step's stored arguments hold any SQL.
    Json schema_only = Json::object();
    schema_only["schema_json"] = std::string(schema_json);
    return {
        {1, "Generate SQL", "generate_sql", full_text},
        {2, "Validate SQL", "validate_sql_plan", to_json_text(schema_only)},
        {3, "Execute query", "execute_query", "{}"},
    };
}

}  // namespace korvu
