// The BI area's assets as the page keeps and reads them: saved questions,
// dashboard collections, logical views, the SQL lab's saved queries and the
// audit trail of query jobs. Values are stored as sent; nothing here runs or
// checks the SQL or follows a reference.
#include <optional>
#include <string>
#include <vector>

#include "app/commands/handlers.hpp"
#include "app/commands/jobs_frame.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/query_forms.hpp"
#include "app/memory/analytics/bi_assets.hpp"
#include "app/memory/execution/execution.hpp"
#include "app/records/row_forms.hpp"
#include "app/records/workbench_forms.hpp"
#include "common/json.hpp"
#include "app/util/query_limits.hpp"

namespace korvu {

namespace {

using jobs::limit_arg;
using jobs::listing;

// --- Saved questions ----------------------------------------------------------

Result<Json> upsert_saved_question_cmd(Context& ctx, const Args& args) {
    SavedQuestionWrite q;
    q.question_id = KORVU_TRY(args.required<std::string>("questionId"));
    q.title = KORVU_TRY(args.required<std::string>("title"));
    q.dataset_id = KORVU_TRY(args.optional<std::string>("datasetId"));
    q.collection_id = KORVU_TRY(args.optional<std::string>("collectionId"));
    q.sql_text = KORVU_TRY(args.required<std::string>("sqlText"));
    q.question_spec_json = KORVU_TRY(args.required<std::string>("questionSpecJson"));
    q.owner = KORVU_TRY(args.optional<std::string>("owner"));
    // All arguments are read by now, so a call that lacks a title or the SQL text fails before the
    // knowledge base is asked for. The other commands here that take arguments keep the same
    // order.
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(upsert_saved_question(*kb, q)));
}

// Presence alone picks the filter: "" lists the questions stored with an
// empty collection id, never those without one.
Result<Json> list_saved_questions_cmd(Context& ctx, const Args& args) {
    auto collection_id = KORVU_TRY(args.optional<std::string>("collectionId"));
    auto limit = KORVU_TRY(limit_arg(args, 200));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(list_saved_questions(*kb, collection_id, limit)));
}

Result<Json> get_saved_question_cmd(Context& ctx, const Args& args) {
    // The lookup result is encoded as it comes back, so what an unknown id answers is settled by
    // get_saved_question and the encoder, not by this command.
    auto question_id = KORVU_TRY(args.required<std::string>("questionId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(get_saved_question(*kb, question_id)));
}

// --- Dashboard collections ------------------------------------------------------

Result<Json> upsert_dashboard_collection_cmd(Context& ctx, const Args& args) {
    auto collection_id = KORVU_TRY(args.required<std::string>("collectionId"));
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto description = KORVU_TRY(args.optional<std::string>("description"));
    auto parent_id = KORVU_TRY(args.optional<std::string>("parentId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    // Description and parent id are two optional texts side by side, so swapping them would still
    // compile and would store each under the other's meaning. Keep this order in step with the
    // function's parameters.
    return records::encode(KORVU_TRY(upsert_dashboard_collection(*kb, collection_id, name, description, parent_id)));
}

Result<Json> list_dashboard_collections_cmd(Context& ctx, const Args&) {
    // No argument is read, not even a limit, so the page gets the list just as
    // list_dashboard_collections returns it.
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(list_dashboard_collections(*kb)));
}

// --- Logical views ----------------------------------------------------------------

Result<Json> upsert_logical_view_cmd(Context& ctx, const Args& args) {
    auto view_id = KORVU_TRY(args.required<std::string>("viewId"));
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto dataset_id = KORVU_TRY(args.optional<std::string>("datasetId"));
    auto sql_definition = KORVU_TRY(args.required<std::string>("sqlDefinition"));
    auto description = KORVU_TRY(args.optional<std::string>("description"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    // The five values go by position, and two of them are optional texts: the dataset id third,
    // the description last. Exchanging those two would compile without complaint.
    return records::encode(KORVU_TRY(upsert_logical_view(*kb, view_id, name, dataset_id, sql_definition, description)));
}

// --- SQL lab saved queries ------------------------------------------------------------

// Tags are kept as the compact JSON text of the array, in the order sent,
// repeats and empty strings included.
std::string tags_json_text(const std::vector<std::string>& tags) {
    // Starting from an explicit array makes an empty tag list come out as [] instead of null. The
    // tags "etl", "" and "etl" become ["etl","","etl"].
    Json array = Json::array();
    for (const auto& tag : tags) array.push_back(tag);
    return to_json_text(array);
}

Result<Json> sql_lab_save_query_cmd(Context& ctx, const Args& args) {
    auto payload = KORVU_TRY(args.required<SqlLabSavePayload>("payload"));
    // The store takes the tags as one string, so the list is turned into text here, before the
    // save. A reader of the stored row has to parse that text to get the tags back.
    const std::string tags = tags_json_text(payload.tags);
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    // The save time comes from this process's clock at the moment of the call, never from the
    // payload. The save's result is wrapped directly as a JSON value instead of going through the
    // record encoder, unlike the other writes above.
    return Json(KORVU_TRY(save_sql_lab_query(*kb, payload.id, payload.name, tags, payload.sql, now_unix_ms())));
}

Result<Json> sql_lab_get_saved_query_cmd(Context& ctx, const Args& args) {
    // Saved lab queries are keyed by a 64-bit integer, while questions, collections and views use
    // text ids. The delete registered for these queries reads its key with the same integer type,
    // and the two must stay alike.
    auto id = KORVU_TRY(args.required<std::int64_t>("id"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(get_sql_lab_saved_query(*kb, id)));
}

// --- Shared shapes --------------------------------------------------------------------

// A delete by one key that answers null whether or not a row went.
template <class Key, auto Delete>
CommandBody deleting(const char* key) {
    // The closure keeps only the pointer to the argument name, not a copy of its characters, so
    // the name must live as long as the registered command. The string literals passed at
    // registration do. The delete function is a template argument, so it is fixed at compile time
    // and needs no capture.
    return [key](Context& ctx, const Args& args) -> Result<Json> {
        // Key decides how the argument is read: with std::string the id must arrive as text, with
        // std::int64_t as a number.
        auto id = KORVU_TRY(args.required<Key>(key));
        auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
        // Only the success value is dropped here. An error from the delete still leaves through
        // the macro and reaches the page as a failure, so null means that the delete ran without
        // error.
        KORVU_TRY_VOID(Delete(*kb, id));
        return Json(nullptr);
    };
}

}  // namespace

void register_bi_commands(CommandTable& table) {
    // The first text of each entry is the name a caller sends, so renaming one breaks callers even
    // though everything still compiles.
    table.add_async("upsert_saved_question", upsert_saved_question_cmd);
    table.add_async("list_saved_questions", list_saved_questions_cmd);
    table.add_async("get_saved_question", get_saved_question_cmd);
    table.add_async("delete_saved_question", deleting<std::string, delete_saved_question>("questionId"));
    table.add_async("upsert_dashboard_collection", upsert_dashboard_collection_cmd);
    table.add_async("list_dashboard_collections", list_dashboard_collections_cmd);
    table.add_async("delete_dashboard_collection", deleting<std::string, delete_dashboard_collection>("collectionId"));
    table.add_async("upsert_logical_view", upsert_logical_view_cmd);
    // This list, the saved lab queries and the job audit share the listing shape and differ just
    // in the function and the figures handed to it, so a change to that shape reaches all three
    // commands.
    table.add_async("list_logical_views", listing<list_logical_views>(200));
    table.add_async("delete_logical_view", deleting<std::string, delete_logical_view>("viewId"));
    table.add_async("sql_lab_save_query", sql_lab_save_query_cmd);
    table.add_async("sql_lab_list_saved_queries", listing<list_sql_lab_saved_queries>(100, 1, 500));
    table.add_async("sql_lab_get_saved_query", sql_lab_get_saved_query_cmd);
    table.add_async("sql_lab_delete_saved_query", deleting<std::int64_t, delete_sql_lab_saved_query>("id"));
    table.add_async("list_query_job_audit", listing<list_query_job_audit>(100, 1, 1000));
}

}  // namespace korvu
