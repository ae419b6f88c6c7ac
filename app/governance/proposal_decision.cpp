/*
 * Carries out a person's decision on a unified proposal and, for approvals, the effect that
 * belongs to the proposal's kind. A decision passes the revision check first; an approval then
 * loads the proposal, passes the role check and goes to one handler, while other statuses are
 * simply stored. The handlers share a Decision, which holds the inputs and reads the latest
 * revision again before its text is used. They refuse bad content before or together with the
 * approval, and write an evidence fact to the workspace memory last. Revising a proposal goes
 * through the same stored role.
 */
#include "app/governance/proposal_decision.hpp"

#include <fmt/format.h>

#include "app/execution/active_engine.hpp"
#include "app/governance/local_roles.hpp"
#include "app/memory/agents/proposals.hpp"
#include "app/memory/analytics/layout_snapshots.hpp"
#include "app/governance/dashboard_approval.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/workspaces/memory.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/outcome/outcome_apply.hpp"
#include "app/pipelines/dq_rules.hpp"
#include "app/records/json_text.hpp"
#include "common/json.hpp"
#include "app/util/time.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu {

namespace {

constexpr std::string_view kNoEngine = "No engine configured. Please configure a data source first.";

// Used by the early check and by the later read alike, so a person gets the same answer whichever
// of them notices the newer revision.
std::string revised_since(std::int64_t id, std::int64_t seen, std::int64_t latest) {
    return fmt::format("Unified proposal {} was revised since revision {}; review revision {} and decide again.", id,
                       seen, latest);
}

Result<LocalRole> active_local_role(const KnowledgeBase& kb, const std::string& workspace_id) {
    // A failed read ends the decision with its error; only a fact that is really absent reaches
    // role_or_owner_default as no value.
    auto fact = KORVU_TRY(get_workspace_memory_fact(kb, workspace_id, "governance", "local_rbac_role"));
    return local_role_of(role_or_owner_default(fact ? std::optional<std::string>(fact->value_text) : std::nullopt));
}

// A pending proposal is decided only on the revision the person saw. Missing
// and already decided proposals fall through to the answers that name them.
Result<void> check_decided_revision(const KnowledgeBase& kb, const UnifiedProposalDecisionInput& input) {
    auto proposal = KORVU_TRY(get_unified_proposal(kb, input.proposal_id));
    if (!proposal || proposal->status != "pending") return {};
    auto latest = get_latest_unified_proposal_revision(kb, input.proposal_id);
    if (!latest) return fail(latest.error().message());
    // A proposal without stored revisions counts as revision 0, so the decision must then name 0.
    const std::int64_t current = *latest ? (*latest)->revision_index : 0;
    // Leaving the revision out is refused even when just one exists, because the code cannot know
    // what the person was looking at.
    if (!input.revision_index)
        return fail(fmt::format("A decision on unified proposal {} must name the revision it decides; review "
                                "revision {} and decide again.",
                                input.proposal_id, current));
    if (*input.revision_index != current) return fail(revised_since(input.proposal_id, *input.revision_index, current));
    return {};
}

// What the approval handlers share. The first three members are references to the caller's
// arguments, so a Decision must not outlive the call that made it.
struct Decision {
    const KnowledgeBase& kb;
    const std::shared_ptr<QueryEngine>& engine;
    const UnifiedProposalDecisionInput& input;
    std::string workspace_id;
    // Filled only on the approval path, after the revision check; a handler for other statuses
    // must not read it.
    UnifiedProposalRow proposal;

    std::int64_t id() const { return input.proposal_id; }
    Json decided_by() const { return input.decided_by ? Json(*input.decided_by) : Json(nullptr); }

    // The revision the person decided, still the latest: a revision stored
    // since the check is not approved unseen.
    Result<UnifiedProposalRevisionRow> revision(std::string_view missing) const {
        auto latest = get_latest_unified_proposal_revision(kb, id());
        if (!latest) return fail(latest.error().message());
        if (!*latest) return fail(std::string(missing));
        // The input may lack a revision here only when the earlier check let the proposal through
        // as missing or no longer pending; the latest one is then returned without comparison.
        if (input.revision_index && *input.revision_index != (*latest)->revision_index)
            return fail(revised_since(id(), *input.revision_index, (*latest)->revision_index));
        return std::move(**latest);
    }

    Result<UnifiedProposalRow> approve() const {
        // Approvals pass on neither rejection category nor reason, even if the input carries them.
        return set_unified_proposal_status(kb, id(), "approved", input.decided_by, std::nullopt, std::nullopt);
    }

    //! Evidence objects start with the proposal id.
    Json evidence() const {
        Json e = Json::object();
        e["proposalId"] = id();
        return e;
    }

    // A lost outcome record never undoes or fails the approval it describes.
    void record(std::string_view scope, std::string_view key, std::string_view value, Json evidence) const {
        (void)upsert_workspace_memory_fact(kb, workspace_id, scope, key, value, input.decided_by,
                                           to_json_text(evidence), std::nullopt);
    }
};

Result<Json> parse_payload(std::string_view text, std::string_view kind) {
    auto parsed = records::parse_json_text(text);
    if (!parsed) return fail(fmt::format("{} proposed_json parse error: {}", kind, parsed.error()));
    return std::move(*parsed);
}

// Returns null for an absent key and for a value that is no object, but a member holding JSON null
// still counts as present. The pointer leads into the given object and is valid only as long as
// that object is unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string text_or(const Json& object, const char* key, std::string fallback) {
    const Json* v = member(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

Result<UnifiedProposalRow> approve_dashboard(const Decision& d) {
    auto revision = KORVU_TRY(d.revision("Unified proposal revision missing"));
    // This call returns the approved proposal row together with the snapshot, which is why the
    // handler has no approve() step of its own.
    auto approval = approve_layout_snapshot(d.kb, d.id(), revision, d.input.decided_by);
    if (!approval) return fail(approval.error().message());
    Json e = d.evidence();
    e["dashboardId"] = approval->dashboard_id;
    e["snapshotId"] = approval->snapshot_id;
    e["decidedBy"] = d.decided_by();
    d.record("outcome_artifacts", fmt::format("dashboard_spec:{}:{}", d.id(), approval->snapshot_id),
             "approved_dashboard_layout_snapshot", std::move(e));
    return std::move(approval->proposal);
}

// The mapping and gate handlers: validate, approve, keep the validator's report.
template <class Check>
Result<UnifiedProposalRow> approve_validated(const Decision& d, Check check, const char* id_key, const char* id_default,
                                             std::string_view scope, std::string_view value, bool timed_key) {
    // The validator runs on the revision's text before the approval, so content it refuses leaves
    // the status untouched.
    auto revision = KORVU_TRY(d.revision("Unified proposal revision missing"));
    auto report = check(revision.proposed_json);
    if (!report) return fail(report.error().message());
    const Json validated = report->to_json();
    auto row = KORVU_TRY(d.approve());
    // The id comes from the validator's report, not from the proposed text, with the default
    // standing in when it is absent or not a string.
    std::string key = text_or(validated, id_key, id_default);
    // With the time added, repeated approvals of one mapping get separate facts, such as
    // "orders:1700000000000". Gates go without it, so the same promotion id means the same key.
    if (timed_key) key = fmt::format("{}:{}", key, unix_millis_now());
    Json e = d.evidence();
    e["validated"] = validated;
    e["decidedBy"] = d.decided_by();
    d.record(scope, key, value, std::move(e));
    return row;
}

Result<UnifiedProposalRow> approve_dq_rule(const Decision& d) {
    auto revision = KORVU_TRY(d.revision("No revision found for dq_rule proposal"));
    const Json payload = KORVU_TRY(parse_payload(revision.proposed_json, "dq_rule"));
    // The rule may sit under "rule" or be the payload itself. Whatever "rule" holds is taken, so a
    // value that is no object leaves the id, name and severity at their defaults.
    const Json* nested = member(payload, "rule");
    const Json& rule = nested ? *nested : payload;
    std::string rule_id = fmt::format("rule_p{}", d.id());
    const Json* id = member(rule, "rule_id");
    // The second spelling is tried only when "rule_id" is absent. If "rule_id" is present but not
    // text, the generated id stays, for example "rule_p12" for proposal 12.
    if (!id) id = member(rule, "ruleId");
    if (id && id->is_string()) rule_id = id->get<std::string>();
    const std::string name = text_or(rule, "name", "Approved DQ rule");
    const std::string severity = text_or(rule, "severity", "medium");
    const Json* text = member(rule, "rule_json");
    // A textual "rule_json" is stored as it stands; otherwise the whole rule object, name and
    // severity included, is serialized.
    const std::string rule_text = text && text->is_string() ? text->get<std::string>() : to_json_text(rule);

    // The rule and the approval commit together: a refused rule leaves the
    // proposal pending, and a proposal approved meanwhile stores no rule.
    auto conn = KORVU_TRY(d.kb.connection());
    KORVU_TRY_VOID(conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        // The claim uses the transaction's own connection, as the rule's upsert does; a write
        // through the knowledge base would not be part of this transaction.
        KORVU_TRY_VOID(claim_unified_proposal_approval(c, d.id(), d.input.decided_by));
        auto stored = upsert_dq_rule(c, rule_id, name, rule_text, severity, validate_dq_rule_payload);
        if (!stored) return fail(fmt::format("dq_rule apply failed: {}", stored.error().message()));
        return {};
    }));
    // Gives up the connection handle before the calls below, which go through the knowledge base
    // themselves, so it is not held while they run.
    conn = {};
    // The transaction returns no row, so the approved proposal is read back for the answer.
    auto row = KORVU_TRY(get_unified_proposal(d.kb, d.id()));
    if (!row) return fail("unified proposal missing after status update");
    Json e = d.evidence();
    e["ruleId"] = rule_id;
    e["decidedBy"] = d.decided_by();
    d.record("dq_rules", fmt::format("{}:{}", rule_id, unix_millis_now()), "approved_dq_rule", std::move(e));
    return std::move(*row);
}

// The first candidate key present decides; a value that is not text means no SQL.
std::optional<std::string> patch_sql(const Json& payload) {
    // "patch" is searched before the payload, and "sql" before "sqlStatement".
    // `{"patch":{"title":"x"},"sql":"SELECT 1"}` gives SELECT 1, but
    // `{"patch":{"sql":5},"sql":"SELECT 1"}` gives nothing, since the number ends the search.
    const Json* patch = member(payload, "patch");
    const Json* scopes[] = {patch, &payload};
    for (const Json* scope : scopes) {
        if (!scope || !scope->is_object()) continue;
        for (const char* key : {"sql", "sqlStatement"}) {
            if (const Json* v = member(*scope, key)) {
                if (v->is_string()) return v->get<std::string>();
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

Result<UnifiedProposalRow> approve_sql_patch(const Decision& d) {
    auto revision = KORVU_TRY(d.revision("No revision found for sql_patch proposal"));
    const Json payload = KORVU_TRY(parse_payload(revision.proposed_json, "sql_patch"));
    const std::optional<std::string> sql = patch_sql(payload);
    if (sql) {
        // Refusals come before the claim, so a refused patch stays pending.
        if (!d.engine) return fail(std::string(kNoEngine));
        // Only SQL that passes the read-only check gets as far as the approval and the engine.
        if (auto checked = sql::check_read_only_query(*sql); !checked)
            return fail(fmt::format("sql_patch execution failed: {}", checked.error().message()));
    }
    // Claimed first: of two approvals only the one that claimed runs the SQL.
    auto row = KORVU_TRY(d.approve());
    if (sql) {
        auto ran = run_checked_system_query(d.engine, *sql);
        // The approval is already stored at this point, so a failed query has to give the claim
        // back. The result of the release is ignored, and the person sees the query's error.
        if (!ran) {
            (void)release_unified_proposal_claim(d.kb, d.id());
            return fail(fmt::format("sql_patch execution failed: {}", ran.error().message));
        }
    }
    Json e = d.evidence();
    // A patch without SQL is approved all the same; this flag and the fact's value tell the two
    // cases apart.
    e["executed"] = sql.has_value();
    e["decidedBy"] = d.decided_by();
    d.record("applied_patches", fmt::format("sql_patch:{}:{}", d.id(), unix_millis_now()),
             sql ? "executed_sql_patch" : "approved_sql_patch_no_sql", std::move(e));
    return row;
}

Result<UnifiedProposalRow> approve_governance_rule(const Decision& d) {
    auto revision = KORVU_TRY(d.revision("No revision found for governance_rule proposal"));
    // Parsed ahead of the approval so that malformed JSON leaves the proposal undecided.
    const Json payload = KORVU_TRY(parse_payload(revision.proposed_json, "governance_rule"));
    auto row = KORVU_TRY(d.approve());
    // Proposal id and time form the key, such as "policy_p12_1700000000000", which keeps the
    // policies of different proposals apart.
    const std::string key = fmt::format("policy_p{}_{}", d.id(), unix_millis_now());
    const Json* policy = member(payload, "policy");
    const Json* masking = member(payload, "maskingRules");
    Json e = d.evidence();
    // Without a "policy" member the whole payload is kept as the policy, and absent masking rules
    // are written as null.
    e["policy"] = policy ? *policy : payload;
    e["maskingRules"] = masking ? *masking : Json(nullptr);
    e["decidedBy"] = d.decided_by();
    e["activatedAt"] = unix_millis_now();
    d.record("governance_policies", key, "active_policy", std::move(e));
    return row;
}

// Approves without reading or applying the revision's text; the fact records just the kind and who
// decided.
Result<UnifiedProposalRow> approve_placeholder(const Decision& d) {
    auto row = KORVU_TRY(d.approve());
    Json e = d.evidence();
    e["kind"] = d.proposal.kind;
    e["decidedBy"] = d.decided_by();
    d.record("outcome_artifacts", fmt::format("{}:{}", d.proposal.kind, d.id()), "approved_phase4_outcome_placeholder",
             std::move(e));
    return row;
}

// Stores the input's status as given. It serves rejections, a return to pending, statuses the
// store may refuse, and approvals of kinds that have no handler.
Result<UnifiedProposalRow> set_status(const Decision& d) {
    auto row = KORVU_TRY(set_unified_proposal_status(d.kb, d.id(), d.input.status, d.input.decided_by,
                                                     d.input.rejection_category, d.input.rejection_reason_text));
    // Only a rejection leaves a fact, written after the status is stored. It names the queue where
    // approvals put the person, who is kept in the evidence instead, so Decision::record does not
    // fit here. The fact's value is the reason, or "rejected" without one.
    if (d.input.status == "rejected") {
        Json e = d.evidence();
        e["category"] = d.input.rejection_category ? Json(*d.input.rejection_category) : Json(nullptr);
        e["reason"] = d.input.rejection_reason_text ? Json(*d.input.rejection_reason_text) : Json(nullptr);
        e["decidedBy"] = d.decided_by();
        (void)upsert_workspace_memory_fact(d.kb, d.workspace_id, "proposal_rejections",
                                           fmt::format("proposal:{}:{}", d.id(), unix_millis_now()),
                                           d.input.rejection_reason_text.value_or("rejected"),
                                           std::string("unified_proposal_queue"), to_json_text(e), std::nullopt);
    }
    return row;
}

}  // namespace

Result<UnifiedProposalRow> decide_unified_proposal(const KnowledgeBase& kb, const std::shared_ptr<QueryEngine>& engine,
                                                   const UnifiedProposalDecisionInput& input) {
    auto workspace = get_active_workspace_id(kb);
    if (!workspace) return fail(workspace.error().message());
    // The proposal starts out empty and is filled in below, for approvals only.
    Decision d{kb, engine, input, std::move(*workspace), {}};
    // A status the store refuses is answered as such first.
    if (input.status == "approved" || input.status == "rejected" || input.status == "pending")
        KORVU_TRY_VOID(check_decided_revision(kb, input));
    // Every status but "approved" ends here, before the proposal is loaded for its kind or the
    // role is read.
    if (input.status != "approved") return set_status(d);

    auto proposal = KORVU_TRY(get_unified_proposal(kb, input.proposal_id));
    if (!proposal) return fail(fmt::format("Unified proposal not found: {}", input.proposal_id));
    d.proposal = std::move(*proposal);

    const LocalRole role = KORVU_TRY(active_local_role(kb, d.workspace_id));
    // The refusal depends on role and kind together, so it has to follow the loading of the
    // proposal; it comes before the handlers so that a refused approval writes nothing.
    if (auto refusal = approval_refusal(role, d.proposal.kind)) return fail(std::move(*refusal));

    const std::string& kind = d.proposal.kind;
    // A new kind that has an effect needs its own branch here; otherwise it falls to the last
    // line, which stores the approval without any evidence fact.
    if (kind == "dashboard_spec") return approve_dashboard(d);
    if (kind == "mapping_spec")
        return approve_validated(d, outcome::check_mapping_spec, "mapping_id", "mapping", "curation_mappings",
                                 "approved_mapping_spec_v1", true);
    if (kind == "dq_gate")
        return approve_validated(d, outcome::check_dq_gate_payload, "promotion_id", "promotion", "dq_gate_evidence",
                                 "approved_dq_gate", false);
    if (kind == "dq_rule") return approve_dq_rule(d);
    if (kind == "sql_patch") return approve_sql_patch(d);
    if (kind == "governance_rule") return approve_governance_rule(d);
    if (kind == "publish_embed" || kind == "lake_provision") return approve_placeholder(d);
    return set_status(d);
}

// Checks the role stored for the active workspace before passing the revision on, so a refused
// role changes nothing. The proposal's kind plays no part in this check, unlike in an approval.
Result<UnifiedProposalRow> revise_unified_proposal_as_local_role(const KnowledgeBase& kb, std::int64_t proposal_id,
                                                                 const UnifiedProposalRevision& revision) {
    auto workspace = get_active_workspace_id(kb);
    if (!workspace) return fail(workspace.error().message());
    if (auto refusal = revision_refusal(KORVU_TRY(active_local_role(kb, *workspace)))) return fail(std::move(*refusal));
    return revise_unified_proposal(kb, proposal_id, revision);
}

}  // namespace korvu
