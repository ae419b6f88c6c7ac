// Unified proposals and their revisions.
#include <fmt/format.h>

#include <algorithm>

#include "app/memory/payload_guard.hpp"
#include "app/memory/agents/proposals.hpp"

namespace korvu {

namespace {

// Runs the life of a proposal: it is queued with a first revision, decided once from "pending",
// and returned to "pending" by a new revision or by releasing a claimed approval. Races are
// settled in SQL, by a look-up inside the write transaction when queueing and by a status
// condition in the UPDATE when deciding, and the changed-row count tells the loser. The writers
// that answer a row read it back through get_unified_proposal after their write, so callers see
// stored values such as timestamps, not an echo of their input.
const std::string& proposal_columns() {
    static const std::string cols = sqlite::column_list<UnifiedProposalRow>();
    return cols;
}

// The comparison is exact and case-sensitive, so "Approved" or an empty text is refused. The
// conditional updates compare against these same lower-case spellings.
bool is_proposal_status(std::string_view status) {
    return status == "pending" || status == "approved" || status == "rejected";
}

// Why a conditional decision changed no row: the proposal is missing or was
// decided already.
Result<void> undecidable(sqlite::Connection& conn, std::int64_t proposal_id) {
    // The read uses the connection that ran the update, so inside a caller's transaction it sees
    // that transaction's state. Every path out of this function is a failure, which its callers
    // rely on.
    auto status = KORVU_TRY(conn.query_optional<std::string>(
        "SELECT status FROM unified_proposals WHERE proposal_id = ?1", proposal_id));
    if (!status) return fail("unified proposal missing after status update");
    return fail(fmt::format("unified proposal {} is already decided ({})", proposal_id, *status));
}

}  // namespace

Result<std::optional<UnifiedProposalRow>> get_unified_proposal(const KnowledgeBase& kb, std::int64_t proposal_id) {
    // The column list comes from the row type, so the SELECT and the mapping into
    // UnifiedProposalRow stay in step when a field is added. The text is built once, on the first
    // call.
    static const std::string sql = "SELECT " + proposal_columns() + " FROM unified_proposals WHERE proposal_id = ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<UnifiedProposalRow>(sql, proposal_id);
}

Result<std::vector<UnifiedProposalRow>> list_unified_proposals(const KnowledgeBase& kb,
                                                               const std::optional<std::string>& status,
                                                               const std::optional<std::string>& kind,
                                                               const std::optional<std::string>& risk_tier,
                                                               const std::optional<std::string>& owner,
                                                               std::int64_t limit) {
    // An absent filter binds NULL and so drops its condition; a present one,
    // the empty text included, must match exactly. created_at counts whole
    // seconds, so the id keeps proposals queued in one second newest first
    // instead of in whatever order the sort leaves ties.
    static const std::string sql = "SELECT " + proposal_columns() +
                                   " FROM unified_proposals WHERE 1=1"
                                   " AND (?1 IS NULL OR status = ?1)"
                                   " AND (?2 IS NULL OR kind = ?2)"
                                   " AND (?3 IS NULL OR risk_tier = ?3)"
                                   " AND (?4 IS NULL OR owner = ?4)"
                                   " ORDER BY priority DESC, created_at DESC, proposal_id DESC LIMIT ?5";
    // SQLite takes a negative LIMIT as no limit at all, so the raw value must not reach the query.
    // A limit of -1 or 0 becomes 1, and 5000 becomes 1000.
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 1000);
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<UnifiedProposalRow>(sql, status, kind, risk_tier, owner, clamped);
}

Result<UnifiedProposalRow> enqueue_unified_proposal(const KnowledgeBase& kb, const UnifiedProposalEnqueue& in) {
    // The size checks come before the connection is taken, so an oversized text is refused with
    // nothing written. The first one that fails decides the error.
    KORVU_TRY_VOID(check_kb_payload_size("unified_proposals.request_id", in.request_id.size()));
    KORVU_TRY_VOID(check_kb_payload_size("unified_proposals.kind", in.kind.size()));
    KORVU_TRY_VOID(check_kb_payload_size("unified_proposals.title", in.title.size()));
    KORVU_TRY_VOID(check_kb_payload_size("unified_proposals.before_json", in.before_json.size()));
    KORVU_TRY_VOID(check_kb_payload_size("unified_proposals.proposed_json", in.proposed_json.size()));
    KORVU_TRY_VOID(check_kb_payload_size("unified_proposals.after_preview_json", in.after_preview_json.size()));
    KORVU_TRY_VOID(check_kb_payload_size("unified_proposals.critic_reasons_json", in.critic_reasons_json.size()));
    KORVU_TRY_VOID(check_kb_payload_size("unified_proposals.cost_preview_json", in.cost_preview_json.size()));

    static const std::string existing_sql =
        "SELECT " + proposal_columns() + " FROM unified_proposals WHERE request_id = ?1 AND kind = ?2";
    // Set inside the transaction and read after it. It stays 0 when the pair was already queued,
    // and that path returns before using it.
    std::int64_t proposal_id = 0;
    auto conn = KORVU_TRY(kb.connection());
    // The look-up runs inside the write transaction, so two callers queueing
    // the same pair at once both get the one proposal instead of the second
    // failing on the pair's uniqueness.
    auto existing = KORVU_TRY(conn->transaction([&](sqlite::Connection& c) -> Result<std::optional<UnifiedProposalRow>> {
        auto found = KORVU_TRY(c.query_optional<UnifiedProposalRow>(existing_sql, in.request_id, in.kind));
        // Returning here ends the transaction with nothing written, and the stored proposal goes
        // back to the caller as it is.
        if (found) return found;
        KORVU_TRY(c.execute(
            "INSERT INTO unified_proposals (request_id, kind, title, risk_tier, priority, owner, source_tool, "
            "source_run_id, status, critic_reasons_json, cost_preview_json) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'pending', ?9, ?10)",
            in.request_id, in.kind, in.title, in.risk_tier, in.priority, in.owner, in.source_tool, in.source_run_id,
            in.critic_reasons_json, in.cost_preview_json));
        // The new id is looked up by the pair, which is unique and therefore names exactly the row
        // just inserted. The revision below needs it as its proposal_id.
        proposal_id = KORVU_TRY(c.query_one<std::int64_t>(
            "SELECT proposal_id FROM unified_proposals WHERE request_id = ?1 AND kind = ?2", in.request_id, in.kind));
        // The proposal row has to exist first, because the revision refers to it by foreign key.
        // Numbering starts at 1, and revise_unified_proposal counts on from the highest index
        // stored.
        KORVU_TRY(c.execute(
            "INSERT INTO unified_proposal_revisions (proposal_id, revision_index, before_json, proposed_json, "
            "after_preview_json) VALUES (?1, 1, ?2, ?3, ?4)",
            proposal_id, in.before_json, in.proposed_json, in.after_preview_json));
        // An empty answer means "newly inserted"; a filled one means the pair was already there.
        // The code after the transaction branches on this.
        return std::optional<UnifiedProposalRow>{};
    }));
    if (existing) return std::move(*existing);
    // Lets go of this handle before get_unified_proposal asks the knowledge base for its own, so
    // this function does not hold one while requesting another. The inner scopes in the functions
    // below serve the same purpose.
    conn = {};
    auto stored = KORVU_TRY(get_unified_proposal(kb, proposal_id));
    if (!stored) return fail("unified proposal missing after insert");
    return std::move(*stored);
}

Result<UnifiedProposalRow> set_unified_proposal_status(const KnowledgeBase& kb, std::int64_t proposal_id,
                                                       std::string_view status,
                                                       const std::optional<std::string>& decided_by,
                                                       const std::optional<std::string>& rejection_category,
                                                       const std::optional<std::string>& rejection_reason_text) {
    // "pending" passes this check too. The update then stores the decision fields given but leaves
    // the proposal open, so a later decision can still land.
    if (!is_proposal_status(status)) return fail("invalid unified proposal status");
    std::uint64_t changed = 0;
    {
        auto conn = KORVU_TRY(kb.connection());
        // Conditional on "pending": of two decisions racing for one proposal
        // exactly one lands, and a decided proposal is never decided again.
        changed = KORVU_TRY(conn->execute(
            "UPDATE unified_proposals SET status = ?2, decided_by = ?3, rejection_category = ?4, "
            "rejection_reason_text = ?5, updated_at = CURRENT_TIMESTAMP "
            "WHERE proposal_id = ?1 AND status = 'pending'",
            proposal_id, status, decided_by, rejection_category, rejection_reason_text));
    }
    // No changed row means the proposal is missing or no longer pending. undecidable always fails,
    // so the macro returns from here and the read below is reached only after a successful update.
    if (changed == 0) {
        auto conn = KORVU_TRY(kb.connection());
        KORVU_TRY_VOID(undecidable(*conn, proposal_id));
    }
    auto stored = KORVU_TRY(get_unified_proposal(kb, proposal_id));
    if (!stored) return fail("unified proposal missing after status update");
    return std::move(*stored);
}

Result<void> claim_unified_proposal_approval(sqlite::Connection& conn, std::int64_t proposal_id,
                                             const std::optional<std::string>& decided_by) {
    // Works on the connection passed in instead of taking one from the knowledge base; on another
    // connection the update would not be part of the caller's transaction and would survive its
    // rollback.
    auto changed = KORVU_TRY(conn.execute(
        "UPDATE unified_proposals SET status = 'approved', decided_by = ?2, rejection_category = NULL, "
        "rejection_reason_text = NULL, updated_at = CURRENT_TIMESTAMP "
        "WHERE proposal_id = ?1 AND status = 'pending'",
        proposal_id, decided_by));
    if (changed == 0) return undecidable(conn, proposal_id);
    return {};
}

Result<void> release_unified_proposal_claim(const KnowledgeBase& kb, std::int64_t proposal_id) {
    auto conn = KORVU_TRY(kb.connection());
    // Only an "approved" row matches, so a rejected proposal is not reopened by this. The changed
    // count is not looked at: releasing a missing or already pending proposal succeeds without
    // effect. The rejection fields need no reset, since claiming has set them to NULL.
    KORVU_TRY(conn->execute(
        "UPDATE unified_proposals SET status = 'pending', decided_by = NULL, updated_at = CURRENT_TIMESTAMP "
        "WHERE proposal_id = ?1 AND status = 'approved'",
        proposal_id));
    return {};
}

Result<std::optional<UnifiedProposalRevisionRow>> get_latest_unified_proposal_revision(const KnowledgeBase& kb,
                                                                                       std::int64_t proposal_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<UnifiedProposalRevisionRow>(
        "SELECT proposal_id, revision_index, before_json, proposed_json, after_preview_json, created_at "
        "FROM unified_proposal_revisions WHERE proposal_id = ?1 ORDER BY revision_index DESC LIMIT 1",
        proposal_id);
}

Result<std::vector<UnifiedProposalRevisionRow>> list_unified_proposal_revisions(const KnowledgeBase& kb,
                                                                               std::int64_t proposal_id) {
    // Ascending order gives the history as it was written, with the first queued content in front.
    static const std::string sql = "SELECT " + sqlite::column_list<UnifiedProposalRevisionRow>() +
                                   " FROM unified_proposal_revisions WHERE proposal_id = ?1 ORDER BY revision_index ASC";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<UnifiedProposalRevisionRow>(sql, proposal_id);
}

Result<UnifiedProposalRow> revise_unified_proposal(const KnowledgeBase& kb, std::int64_t proposal_id,
                                                   const UnifiedProposalRevision& r) {
    KORVU_TRY_VOID(check_kb_payload_size("unified_proposals.revise.before_json", r.before_json.size()));
    KORVU_TRY_VOID(check_kb_payload_size("unified_proposals.revise.proposed_json", r.proposed_json.size()));
    KORVU_TRY_VOID(check_kb_payload_size("unified_proposals.revise.after_preview_json", r.after_preview_json.size()));
    {
        auto conn = KORVU_TRY(kb.connection());
        // The new revision and the return to "pending" are seen together or
        // not at all; two revisers racing for one index fail on the key.
        KORVU_TRY_VOID(conn->transaction([&](sqlite::Connection& c) -> Result<void> {
            // MAX without GROUP BY yields one row even when nothing matches, so the SELECT always
            // supplies a row to insert. With revisions 1, 2 and 3 stored the new index is 4; with
            // none, MAX is NULL, COALESCE makes it 0 and the index is 1. An unknown proposal
            // therefore gets as far as the insert, where the foreign key stops it.
            KORVU_TRY(c.execute(
                "INSERT INTO unified_proposal_revisions (proposal_id, revision_index, before_json, proposed_json, "
                "after_preview_json) SELECT ?1, COALESCE(MAX(revision_index), 0) + 1, ?2, ?3, ?4 "
                "FROM unified_proposal_revisions WHERE proposal_id = ?1",
                proposal_id, r.before_json, r.proposed_json, r.after_preview_json));
            // There is no status condition here, unlike in the decisions: a revision reopens an
            // approved or rejected proposal as well. Old decision fields are cleared because they
            // judged the earlier content. Priority and created_at are untouched, so the proposal
            // keeps its place in the listing order.
            KORVU_TRY(c.execute(
                "UPDATE unified_proposals SET status = 'pending', critic_reasons_json = ?2, cost_preview_json = ?3, "
                "rejection_category = NULL, rejection_reason_text = NULL, decided_by = NULL, "
                "updated_at = CURRENT_TIMESTAMP WHERE proposal_id = ?1",
                proposal_id, r.critic_reasons_json, r.cost_preview_json));
            return {};
        }));
    }
    auto row = KORVU_TRY(get_unified_proposal(kb, proposal_id));
    if (!row) return fail("unified proposal missing after revise");
    return std::move(*row);
}

}  // namespace korvu
