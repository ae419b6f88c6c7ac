// Operator-plane proposals with the stub refresh, and monitor specs.
#include "app/memory/payload_guard.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/operator/operator.hpp"
#include "app/memory/agents/runs.hpp"
#include "common/json.hpp"
#include "app/util/random.hpp"

namespace korvu {

namespace {

// The later phases of the operator plane, offered as placeholders until they
// produce real proposals.
struct PhaseStub {
    // Used twice per stub: as the kind of the proposal and as `kind` inside its evidence item.
    const char* kind;
    const char* title;
    // A plain function pointer, which the captureless lambdas below convert to. Each call builds a
    // fresh object, so no Json value lives in the table or is shared between refreshes.
    Json (*payload)();
};

// The refresh walks this table from top to bottom, so its order is the order in which the stubs
// are inserted. A new entry needs a kind, a title and a captureless payload builder; the loop
// picks it up without further changes.
const PhaseStub kPhaseStubs[] = {
    {"dag_stub", "Pipeline topology proposal (stub)",
     [] {
         Json p = Json::object();
         p["nodes"] = Json::array();
         p["edges"] = Json::array();
         p["notes"] = "Acyclic DAG validation will run server-side before apply.";
         return p;
     }},
    {"dq_stub", "Data quality rule pack (stub)",
     [] {
         Json p = Json::object();
         p["rules"] = Json::array();
         p["notes"] = "DQ JSON will align with existing upsert_dq_rule contracts.";
         return p;
     }},
    {"semantic_stub", "Semantic binding proposal (stub)",
     [] {
         Json p = Json::object();
         p["bindings"] = Json::array();
         p["notes"] = "Metric bindings reference semantic artifacts, not raw SQL.";
         return p;
     }},
    {"finops_stub", "FinOps dry-run memo (stub)",
     [] {
         Json p = Json::object();
         // Null keeps the key in the payload while saying that there is no estimate; a 0 would
         // read as a cost of nothing.
         p["estimatedCostUsd"] = nullptr;
         p["notes"] = "Cost proxy uses run-target metadata when configured.";
         return p;
     }},
};

// The first check that fails decides the error, in the order title, payload, evidence. Sizes are
// byte counts of the text, so a character outside ASCII counts more than once in UTF-8. Both the
// single insert and the refresh come through here.
Result<void> guard_proposal(std::string_view title, std::string_view payload_json, std::string_view evidence_json) {
    KORVU_TRY_VOID(check_kb_payload_size("operator_plane_proposals.title", title.size()));
    KORVU_TRY_VOID(check_kb_payload_size("operator_plane_proposals.payload_json", payload_json.size()));
    KORVU_TRY_VOID(check_kb_payload_size("operator_plane_proposals.evidence_json", evidence_json.size()));
    return {};
}

}  // namespace

Result<OperatorPlaneSessionRow> create_operator_plane_session(const KnowledgeBase& kb, std::string_view intent_text,
                                                              std::string_view constraints_json,
                                                              std::string_view schema_signature,
                                                              bool require_approval) {
    KORVU_TRY_VOID(check_kb_payload_size("operator_plane.intent_text", intent_text.size()));
    KORVU_TRY_VOID(check_kb_payload_size("operator_plane.constraints_json", constraints_json.size()));
    KORVU_TRY_VOID(check_kb_payload_size("operator_plane.schema_signature", schema_signature.size()));
    // The argument counts bytes: 16 bytes give 32 hex digits, and with the four characters of
    // "ops_" the id is 36 characters long.
    const std::string session_id = "ops_" + random_hex(16);
    {
        // The inner block ends this handle before the read-back below asks for a connection of its
        // own, so this function does not hold two at once.
        auto conn = KORVU_TRY(kb.connection());
        KORVU_TRY(conn->execute(
            "INSERT INTO operator_plane_sessions (session_id, intent_text, constraints_json, schema_signature, "
            "require_approval) VALUES (?1, ?2, ?3, ?4, ?5)",
            session_id, intent_text, constraints_json, schema_signature, std::int64_t{require_approval ? 1 : 0}));
    }
    // The read-back is a separate statement after the insert has taken effect. If it fails, the
    // caller gets an error although the session is stored, and calling again creates a second
    // session under a new id.
    auto row = KORVU_TRY(get_operator_plane_session(kb, session_id));
    // The getter reports a missing row as an empty optional, not as an error, so that case has to
    // be turned into a failure before the dereference below.
    if (!row) return fail("operator session missing after insert");
    return std::move(*row);
}

Result<void> insert_operator_plane_proposal(const KnowledgeBase& kb, std::string_view session_id,
                                            std::string_view kind, std::string_view title,
                                            std::string_view payload_json, std::string_view evidence_json) {
    // The guards run before a connection is taken, so an oversized proposal is refused without
    // touching the store.
    KORVU_TRY_VOID(guard_proposal(title, payload_json, evidence_json));
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO operator_plane_proposals (session_id, kind, title, payload_json, evidence_json, approval_status) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'pending')",
        session_id, kind, title, payload_json, evidence_json));
    return {};
}

Result<std::vector<OperatorPlaneProposalRow>> list_operator_plane_proposals(const KnowledgeBase& kb,
                                                                            std::string_view session_id) {
    // Ordering by `id` gives the order of insertion even where several proposals share one
    // timestamp, as those of a single refresh easily do.
    static const std::string sql = "SELECT " + sqlite::column_list<OperatorPlaneProposalRow>() +
                                   " FROM operator_plane_proposals WHERE session_id = ?1 ORDER BY id ASC";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<OperatorPlaneProposalRow>(sql, session_id);
}

// Works in three steps: build every proposal in memory, guard them all, then delete the old
// pending ones and insert the new. With 3 datasets and the stubs asked for, 3 + 4 = 7 proposals
// are written; with an empty catalog and the stubs it is 1 + 4 = 5.
Result<std::vector<OperatorPlaneProposalRow>> refresh_operator_plane_stub_proposals(const KnowledgeBase& kb,
                                                                                    std::string_view session_id,
                                                                                    bool include_phase_stubs) {
    // Owns its strings, because the payload texts are temporaries and must outlive the loop that
    // makes them until the insert.
    struct Generated {
        std::string kind, title, payload_json, evidence_json;
    };
    std::vector<Generated> generated;
    // The 200 also bounds the number of profile proposals: with 250 datasets, 50 get none. The
    // call comes before the delete, so a failed catalog read leaves the pending proposals in
    // place.
    auto datasets = KORVU_TRY(list_catalog_datasets(kb, std::nullopt, 200));
    if (datasets.empty()) {
        Json payload = Json::object();
        payload["hint"] = "no_catalog_rows";
        // There is no dataset to point to, so the evidence is an empty JSON array. The loop below
        // then has nothing to add.
        generated.push_back({"profile", "Register datasets in Connect", to_json_text(payload), "[]"});
    }
    for (const auto& d : datasets) {
        Json payload = Json::object();
        payload["action"] = "suggest_profile_job";
        payload["datasetId"] = d.dataset_id;
        payload["name"] = d.name;
        payload["layer"] = d.layer;
        Json evidence_item = Json::object();
        evidence_item["type"] = "catalog_dataset";
        evidence_item["datasetId"] = d.dataset_id;
        evidence_item["name"] = d.name;
        evidence_item["layer"] = d.layer;
        // The dataset name becomes part of the title, so a very long name can fail the title guard
        // and stop the whole refresh. The evidence is wrapped in an array of one item, which keeps
        // `evidence_json` a list here as well as in the hint.
        generated.push_back({"profile", "Profile dataset metadata: " + d.name, to_json_text(payload),
                             to_json_text(Json::array({evidence_item}))});
    }
    if (include_phase_stubs) {
        for (const auto& stub : kPhaseStubs) {
            Json evidence_item = Json::object();
            evidence_item["type"] = "control_plane_stub";
            evidence_item["kind"] = stub.kind;
            generated.push_back(
                {stub.kind, stub.title, to_json_text(stub.payload()), to_json_text(Json::array({evidence_item}))});
        }
    }
    // Every proposal passes its guards before the pending ones go, so an
    // oversized catalog entry leaves the session's proposals as they were.
    for (const auto& g : generated) KORVU_TRY_VOID(guard_proposal(g.title, g.payload_json, g.evidence_json));
    {
        auto conn = KORVU_TRY(kb.connection());
        // Only rows whose status is exactly 'pending' go; once a proposal has another status it
        // survives every refresh. The block ends this handle before the inserts below take
        // connections of their own.
        KORVU_TRY(conn->execute(
            "DELETE FROM operator_plane_proposals WHERE session_id = ?1 AND approval_status = 'pending'", session_id));
    }
    // Each call repeats the guard and commits by itself. If the third of seven inserts fails, two
    // new proposals stay, the old pending ones are gone, and a further refresh clears those two
    // and starts over.
    for (const auto& g : generated)
        KORVU_TRY_VOID(insert_operator_plane_proposal(kb, session_id, g.kind, g.title, g.payload_json, g.evidence_json));
    return list_operator_plane_proposals(kb, session_id);
}

Result<std::vector<MonitorSpecRow>> list_monitor_specs(const KnowledgeBase& kb,
                                                       const std::optional<std::string>& dataset_id) {
    auto conn = KORVU_TRY(kb.connection());
    // The listing without a dataset needs its own statement: binding a missing id to `dataset_id =
    // ?1` would compare with NULL and match no row.
    if (dataset_id)
        return conn->query<MonitorSpecRow>("SELECT * FROM monitor_specs WHERE dataset_id = ?1 ORDER BY updated_at DESC",
                                           *dataset_id);
    return conn->query<MonitorSpecRow>("SELECT * FROM monitor_specs ORDER BY updated_at DESC");
}

// Moving a proposal off 'pending' also protects it from the delete in the stub refresh; setting it
// back exposes it again. The number of changed rows is not reported, so an unknown `id` still
// answers success.
Result<void> set_operator_plane_proposal_status(const KnowledgeBase& kb, std::int64_t id, std::string_view status) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "UPDATE operator_plane_proposals SET approval_status = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
        status, id));
    return {};
}

// An empty optional means that no such proposal exists; an error means that the read itself
// failed. Callers have to tell the two apart, and the other single-row getters below work the same
// way.
Result<std::optional<OperatorPlaneProposalRow>> get_operator_plane_proposal(const KnowledgeBase& kb, std::int64_t id) {
    static const std::string sql =
        "SELECT " + sqlite::column_list<OperatorPlaneProposalRow>() + " FROM operator_plane_proposals WHERE id = ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<OperatorPlaneProposalRow>(sql, id);
}

Result<std::optional<OperatorPlaneSessionRow>> get_operator_plane_session(const KnowledgeBase& kb,
                                                                          std::string_view session_id) {
    static const std::string sql = "SELECT " + sqlite::column_list<OperatorPlaneSessionRow>() +
                                   " FROM operator_plane_sessions WHERE session_id = ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<OperatorPlaneSessionRow>(sql, session_id);
}

Result<std::optional<ProposalRunLinkRow>> get_operator_plane_proposal_run_link(const KnowledgeBase& kb,
                                                                               std::int64_t proposal_id) {
    // One row at most can match, since the upsert in `record_bridged_agent_run` relies on
    // `proposal_id` being unique in this table.
    static const std::string sql = "SELECT " + sqlite::column_list<ProposalRunLinkRow>() +
                                   " FROM operator_plane_proposal_run_links WHERE proposal_id = ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<ProposalRunLinkRow>(sql, proposal_id);
}

Result<BridgedRunLink> record_bridged_agent_run(const KnowledgeBase& kb, const BridgedAgentRun& run) {
    // Checked before the transaction opens, so an oversized run id costs no write lock. It is
    // checked even when the proposal turns out to be linked already.
    KORVU_TRY_VOID(check_kb_payload_size("operator_plane_proposal_run_links.run_id", run.run_id.size()));
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<BridgedRunLink> {
        // The write lock is held from here, so the link read below cannot be
        // overtaken by another bridge of the same proposal.
        auto linked = KORVU_TRY(c.query_optional<std::string>(
            "SELECT run_id FROM operator_plane_proposal_run_links WHERE proposal_id = ?1", run.proposal_id));
        // The run id passed in is dropped here. If proposal 7 is linked to "r1" and the caller
        // offers "r2", the answer is "r1" with `reused` true, so callers must go on with the id in
        // the answer.
        if (linked) return BridgedRunLink{std::move(*linked), true};
        // This insert and the ones after it take `c`, not `kb`, which keeps them inside this
        // transaction. A store function that takes its own connection would fall outside the
        // rollback.
        KORVU_TRY_VOID(insert_agent_run(c, run.run_id, run.goal, run.schema_signature, run.lane, false));
        // An empty plan is accepted and leaves a run without steps. The indexes are stored as the
        // caller numbered them, without a check for gaps.
        for (const auto& step : run.steps)
            KORVU_TRY_VOID(upsert_agent_step(c, run.run_id, step.step_index, step.title, step.tool_name,
                                             step.input_json, "pending", false));
        KORVU_TRY_VOID(insert_agent_event(c, run.run_id, std::nullopt, "operator_proposal_bridged",
                                          run.event_payload_json));
        // This row is what the lookup at the top of the transaction finds next time, so it is what
        // makes a repeated call answer the same run instead of creating another.
        KORVU_TRY(c.execute(
            "INSERT INTO operator_plane_proposal_run_links (proposal_id, run_id) VALUES (?1, ?2) "
            "ON CONFLICT(proposal_id) DO UPDATE SET run_id = excluded.run_id, updated_at = CURRENT_TIMESTAMP",
            run.proposal_id, run.run_id));
        return BridgedRunLink{run.run_id, false};
    });
}

}  // namespace korvu
