#pragma once
// The BI area's own rows: saved questions, dashboard collections and the SQL
// lab's saved queries. Values are stored as given: nothing is trimmed,
// checked against another table or held to the payload guard.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/analytics/rows.hpp"
#include "app/memory/knowledge_base.hpp"
#include "common/result.hpp"

namespace korvu {

// --- Saved questions --------------------------------------------------------
struct SavedQuestionWrite {
    std::string question_id;
    std::string title;
    std::optional<std::string> dataset_id;
    std::optional<std::string> collection_id;
    std::string sql_text;
    std::string question_spec_json;
    std::optional<std::string> owner;
};
//! Replaces the whole row (an absent optional clears the stored value);
//! `created_at` stays from the first write. Answers the row as stored.
Result<SavedQuestionRow> upsert_saved_question(const KnowledgeBase& kb, const SavedQuestionWrite& question);
//! Most recently updated first, under SQLite's LIMIT (negative: all). With a
//! collection, only the questions stored with exactly that identifier.
Result<std::vector<SavedQuestionRow>> list_saved_questions(const KnowledgeBase& kb,
                                                           const std::optional<std::string>& collection_id,
                                                           std::int64_t limit);
Result<std::optional<SavedQuestionRow>> get_saved_question(const KnowledgeBase& kb, std::string_view question_id);
Result<bool> delete_saved_question(const KnowledgeBase& kb, std::string_view question_id);

// --- Dashboard collections ------------------------------------------------------
//! Replaces name, description and parent (absent ones cleared); `created_at`
//! stays from the first write. The parent is not looked up.
Result<DashboardCollectionRow> upsert_dashboard_collection(const KnowledgeBase& kb, std::string_view collection_id,
                                                           std::string_view name,
                                                           const std::optional<std::string>& description,
                                                           const std::optional<std::string>& parent_id);
//! Every collection, oldest first.
Result<std::vector<DashboardCollectionRow>> list_dashboard_collections(const KnowledgeBase& kb);
//! Children keep the deleted parent's id, questions their collection id.
Result<bool> delete_dashboard_collection(const KnowledgeBase& kb, std::string_view collection_id);

// --- SQL lab saved queries ----------------------------------------------------------
//! A positive `id` overwrites that query (its creation time stays) and fails
//! with "Saved query id {id} not found" when there is none; any other `id`
//! creates a query. Answers the query's id; `now_ms` is the save's clock value.
Result<std::int64_t> save_sql_lab_query(const KnowledgeBase& kb, std::optional<std::int64_t> id,
                                        std::string_view name, std::string_view tags_json, std::string_view sql,
                                        std::int64_t now_ms);
//! Most recently saved first; `limit` as given to LIMIT.
Result<std::vector<SqlLabSavedQueryRow>> list_sql_lab_saved_queries(const KnowledgeBase& kb, std::int64_t limit);
Result<std::optional<SqlLabSavedQueryRow>> get_sql_lab_saved_query(const KnowledgeBase& kb, std::int64_t id);
Result<void> delete_sql_lab_saved_query(const KnowledgeBase& kb, std::int64_t id);

}  // namespace korvu
