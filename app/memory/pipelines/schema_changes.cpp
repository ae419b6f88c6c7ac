// Schema change requests.
#include "app/memory/pipelines/schema_changes.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace korvu {

namespace {

// Stores schema change requests and their one decision. A request is inserted as pending; approve
// and reject both go through decide, whose update matches pending rows only, and each write then
// returns the row as read back from the database. The column list is shared by the single read and
// the listing, so both fill SchemaChangeRequestRow from the same columns.
constexpr std::string_view kColumns =
    "request_id, pipeline_id, step_id, table_format, status, proposal_json, diff_summary_json, classification, "
    "blockers_json, created_at, resolved_at, resolved_by";

// The caller gives the error text, because a missing row means an unknown id after a decision but
// a lost row after an insert.
Result<SchemaChangeRequestRow> read_back(const KnowledgeBase& kb, std::string_view request_id,
                                         std::string_view missing) {
    auto row = KORVU_TRY(kb.get_schema_change_request(request_id));
    if (!row) return fail(std::string(missing));
    return std::move(*row);
}

// Both decisions are guarded by the pending status in the statement itself,
// so the first decision stands however often the request is decided again.
Result<SchemaChangeRequestRow> decide(const KnowledgeBase& kb, std::string_view request_id, std::string_view status,
                                      const std::optional<std::string>& resolved_by) {
    {
        // The inner block gives this connection back before read_back asks the knowledge base for
        // one of its own.
        auto conn = KORVU_TRY(kb.connection());
        // An unknown id and an already decided request both change no row and raise no error here.
        // read_back tells them apart: the first fails, the second returns the earlier decision as
        // a success, so a caller compares the returned status to see whether its own decision
        // landed.
        KORVU_TRY(conn->execute(
            "UPDATE schema_change_requests SET status = ?2, resolved_at = CURRENT_TIMESTAMP, resolved_by = ?3 "
            "WHERE request_id = ?1 AND status = 'pending'",
            request_id, status, resolved_by));
    }
    return read_back(kb, request_id, "request not found");
}

}  // namespace

Result<std::optional<SchemaChangeRequestRow>> KnowledgeBase::get_schema_change_request(
    std::string_view request_id) const {
    auto conn = KORVU_TRY(connection());
    return conn->query_optional<SchemaChangeRequestRow>(
        fmt::format("SELECT {} FROM schema_change_requests WHERE request_id = ?1", kColumns), request_id);
}

Result<SchemaChangeRequestRow> insert_schema_change_request(const KnowledgeBase& kb,
                                                            const NewSchemaChangeRequest& r) {
    {
        auto conn = KORVU_TRY(kb.connection());
        // The status is fixed in the SQL, so a request can't enter the table already decided.
        KORVU_TRY(conn->execute(
            "INSERT INTO schema_change_requests (request_id, pipeline_id, step_id, table_format, status, "
            "proposal_json, diff_summary_json, classification, blockers_json) "
            "VALUES (?1, ?2, ?3, ?4, 'pending', ?5, ?6, ?7, ?8)",
            r.request_id, r.pipeline_id, r.step_id, r.table_format, r.proposal_json, r.diff_summary_json,
            r.classification, r.blockers_json));
    }
    return read_back(kb, r.request_id, "schema change request missing after insert");
}

Result<SchemaChangeRequestRow> approve_schema_change(const KnowledgeBase& kb, std::string_view request_id,
                                                     const std::optional<std::string>& actor) {
    // Without an actor, resolved_by is stored as NULL; a rejection instead stores some text in
    // each case.
    return decide(kb, request_id, "approved", actor);
}

Result<SchemaChangeRequestRow> reject_schema_change(const KnowledgeBase& kb, std::string_view request_id,
                                                    const std::optional<std::string>& reason,
                                                    const std::optional<std::string>& actor) {
    // The reason has no column of its own; it is kept beside the actor.
    std::string resolved_by;
    // Actor "ops" with reason "too wide" gives "ops: too wide"; one alone is stored as it is. An
    // empty text still counts as given, since only the presence is tested.
    if (actor && reason) resolved_by = *actor + ": " + *reason;
    else if (actor) resolved_by = *actor;
    else if (reason) resolved_by = *reason;
    else resolved_by = "rejected";
    return decide(kb, request_id, "rejected", resolved_by);
}

Result<std::vector<SchemaChangeRequestRow>> list_schema_change_requests(const KnowledgeBase& kb,
                                                                        std::string_view pipeline_id,
                                                                        std::optional<std::int64_t> limit) {
    // No limit gives 100, 0 and negative values give 1, and 900 gives 500. The lower bound matters
    // because SQLite takes a negative LIMIT as no limit.
    const std::int64_t effective = std::clamp<std::int64_t>(limit.value_or(100), 1, 500);
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<SchemaChangeRequestRow>(
        fmt::format("SELECT {} FROM schema_change_requests WHERE pipeline_id = ?1 ORDER BY created_at DESC "
                    "LIMIT ?2",
                    kColumns),
        pipeline_id, effective);
}

}  // namespace korvu
