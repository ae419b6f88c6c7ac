// NL artifact drafts: seeding, outcomes, the newest of a kind, and the JSON form.
#include <algorithm>

#include "app/memory/payload_guard.hpp"
#include "app/memory/sqlite/row_json.hpp"
#include "app/memory/llm/drafts.hpp"

namespace korvu {

// Hands the whole row to the shared row helper, so the keys are not spelled out a second time
// here.
Json nl_artifact_draft_json(const NlArtifactDraftRow& row) { return rows_json::object(row, false); }

Result<void> insert_nl_draft_seed(const KnowledgeBase& kb, std::string_view draft_id, std::string_view kind,
                                  std::string_view intent, std::string_view generated_json,
                                  const std::optional<std::string>& warnings_json,
                                  const std::optional<std::string>& model) {
    // Both guards come before the insert, so a draft with either text too large leaves no row
    // behind.
    KORVU_TRY_VOID(check_kb_payload_size("nl_artifact_drafts.intent", intent.size()));
    KORVU_TRY_VOID(check_kb_payload_size("nl_artifact_drafts.generated_json", generated_json.size()));
    auto conn = KORVU_TRY(kb.connection());
    // A plain INSERT with no conflict clause, which is what makes a repeated draft_id an error.
    // The outcome is a literal, so a caller cannot seed a draft as already accepted.
    KORVU_TRY(conn->execute(
        "INSERT INTO nl_artifact_drafts (draft_id, kind, intent, generated_json, warnings_json, model, outcome) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'drafted')",
        draft_id, kind, intent, generated_json, warnings_json, model));
    return {};
}

Result<void> update_nl_draft_outcome(const KnowledgeBase& kb, std::string_view draft_id, std::string_view outcome) {
    // The comparison is exact, so "Accepted" or "edited " is refused before the database is
    // touched.
    if (outcome != "drafted" && outcome != "accepted" && outcome != "edited" && outcome != "rejected")
        return fail("outcome must be one of: drafted, accepted, edited, rejected");
    auto conn = KORVU_TRY(kb.connection());
    // The time is SQLite's UTC clock and is rewritten on each call, also when the outcome is the
    // same as before or goes back to "drafted".
    KORVU_TRY(conn->execute(
        "UPDATE nl_artifact_drafts SET outcome = ?1, outcome_at = datetime('now') WHERE draft_id = ?2", outcome,
        draft_id));
    return {};
}

Result<std::vector<NlArtifactDraftRow>> list_recent_nl_drafts(const KnowledgeBase& kb,
                                                              const std::optional<std::string>& kind,
                                                              std::int64_t limit) {
    // The home page's "last draft" reads every kind; a drafting box reads its own.
    static const std::string sql = "SELECT " + sqlite::column_list<NlArtifactDraftRow>() +
                                   " FROM nl_artifact_drafts WHERE (?1 IS NULL OR kind = ?1)"
                                   " ORDER BY created_at DESC LIMIT ?2";
    // The static query text above is built once, on the first call, and takes its columns from the
    // row type that reads them back.
    auto conn = KORVU_TRY(kb.connection());
    // The clamp turns 0 or -5 into 1 and 500 into 100. SQLite treats a negative LIMIT as no limit,
    // so an unclamped -5 would return the whole table.
    return conn->query<NlArtifactDraftRow>(sql, kind, std::clamp<std::int64_t>(limit, 1, 100));
}

}  // namespace korvu
