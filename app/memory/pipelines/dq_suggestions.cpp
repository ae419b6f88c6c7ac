// Suggested data-quality rules.
#include "app/memory/pipelines/dq_suggestions.hpp"

#include <fmt/format.h>

namespace korvu {

namespace {
// An SQL expression, so it is formatted into the statement text; bound as a parameter it would be
// stored as a plain string. SQLite evaluates it in UTC at each execution, even though the
// statements that hold it are built only once.
constexpr const char* kNow = "strftime('%Y-%m-%dT%H:%M:%SZ','now')";
}

// accept_dq_rule_suggestion fails with this text when the row exists but has left pending: id s1,
// once dismissed, gives "suggestion s1 is already dismissed — can't accept".
std::string dq_suggestion_not_pending_message(std::string_view id, std::string_view status) {
    return fmt::format("suggestion {} is already {} \u2014 can't accept", id, status);
}

// The conflict branch leaves out status and accepted_rule_id, so an accepted suggestion that is
// written again gets new content but cannot be accepted a second time.
Result<void> upsert_dq_rule_suggestion(const KnowledgeBase& kb, const DqRuleSuggestionWrite& s) {
    static const std::string sql = fmt::format(
        "INSERT INTO dq_rule_suggestions (id, dataset_id, table_name, column_name, expectation, draft_json, "
        "confidence, rationale, status, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'pending', {0}) "
        "ON CONFLICT(id) DO UPDATE SET dataset_id = excluded.dataset_id, table_name = excluded.table_name, "
        "column_name = excluded.column_name, expectation = excluded.expectation, draft_json = excluded.draft_json, "
        "confidence = excluded.confidence, rationale = excluded.rationale, updated_at = {0}",
        kNow);
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(sql, s.id, s.dataset_id, s.table_name, s.column_name, s.expectation, s.draft_json,
                            s.confidence, s.rationale));
    return {};
}

Result<std::vector<DqRuleSuggestionRow>> list_dq_rule_suggestions(const KnowledgeBase& kb,
                                                                  const std::optional<std::string>& dataset_id,
                                                                  const std::optional<std::string>& status,
                                                                  std::int64_t limit) {
    // An absent filter binds NULL and its "IS NULL" half lets every row through; a present but
    // empty string is still compared, and matches only empty values.
    static const std::string sql = "SELECT " + sqlite::column_list<DqRuleSuggestionRow>() +
                                   " FROM dq_rule_suggestions WHERE (?1 IS NULL OR dataset_id = ?1) "
                                   "AND (?2 IS NULL OR status = ?2) ORDER BY confidence DESC, created_at DESC LIMIT ?3";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<DqRuleSuggestionRow>(sql, dataset_id, status, limit);
}

Result<DqRuleRow> accept_dq_rule_suggestion(const KnowledgeBase& kb, std::string_view id, std::string_view rule_id,
                                            std::string_view name, std::string_view rule_json,
                                            std::string_view severity, DqRuleValidator validate) {
    static const std::string accept = fmt::format(
        "UPDATE dq_rule_suggestions SET status = 'accepted', accepted_rule_id = ?2, updated_at = {} "
        "WHERE id = ?1 AND status = 'pending'",
        kNow);
    auto conn = KORVU_TRY(kb.connection());
    // The rule is written first because the suggestion records the stored rule's id. Any error
    // returned from the lambda undoes both writes.
    return conn->transaction([&](sqlite::Connection& c) -> Result<DqRuleRow> {
        auto rule = KORVU_TRY(upsert_dq_rule(c, rule_id, name, rule_json, severity, validate));
        // The status test sits inside the UPDATE, so checking and marking are one step. Zero
        // changed rows means the id is unknown or already decided, and the SELECT below tells the
        // two apart.
        if (KORVU_TRY(c.execute(accept, id, rule.rule_id)) == 0) {
            // Accepted or dismissed meanwhile: the rule goes with the rollback.
            auto now = KORVU_TRY(c.query_optional<std::string>("SELECT status FROM dq_rule_suggestions WHERE id = ?1", id));
            if (!now) return fail(fmt::format("suggestion {} not found", id));
            return fail(dq_suggestion_not_pending_message(id, *now));
        }
        return rule;
    });
}

Result<bool> dismiss_dq_rule_suggestion(const KnowledgeBase& kb, std::string_view id) {
    static const std::string sql = fmt::format(
        "UPDATE dq_rule_suggestions SET status = 'dismissed', updated_at = {} WHERE id = ?1 AND status = 'pending'",
        kNow);
    auto conn = KORVU_TRY(kb.connection());
    // An unknown id and a suggestion already accepted or dismissed both change no row and answer
    // false, without an error.
    return KORVU_TRY(conn->execute(sql, id)) != 0;
}

}  // namespace korvu
