// Saved questions and dashboard collections: whole-row replacement with the
// first creation time kept, the collection filter by presence, limits passed
// to SQLite unchanged, and references that are never followed.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/commands/handlers_bi/fixture.hpp"

namespace korvu::bi_commands {
namespace {

// Writes questions and collections through their upsert commands and reads them back by get, list
// or a direct count. Where time matters the tests do not wait: they rewrite the time columns by
// SQL, to this fixed past moment or to spaced dates, and then check what an upsert refreshes or
// how a list is ordered. Arguments come from one builder, and answers are reduced to sorted ids
// where their order is not under test.
constexpr const char* kOld = "2000-01-01 00:00:00";

// Starts from the four required arguments and lays extra over them key by key, so extra can add an
// optional or override a default. For example, "in_c1" with a collectionId gives five arguments
// and the title "T in_c1".
Json question(const std::string& id, Json extra = Json::object()) {
    Json args = {{"questionId", id}, {"title", "T " + id}, {"sqlText", "SELECT 1"}, {"questionSpecJson", "{}"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
    return args;
}

// Sorting drops the order of the answer, because rows written in quick succession may carry equal
// update times. Each row must hold text under the key, as a null there would throw.
std::vector<std::string> ids_of(const Json& rows, const char* key) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r[key].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(BiCommands, SavedQuestionUpsertReplacesTheWholeRowAndKeepsItsCreationTime) {
    open_kb();
    auto first = value("upsert_saved_question",
                       question("q1", {{"datasetId", "d"}, {"collectionId", "c"}, {"owner", "ann"}}));
    // Vectors are compared, so an added, missing or reordered key fails the check.
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"question_id", "title", "dataset_id", "collection_id",
                                                        "sql_text", "question_spec_json", "owner", "created_at",
                                                        "updated_at"}));
    // A first write must put the same time in both columns; two separate clock readings could fall
    // on either side of a tick.
    EXPECT_EQ(first["created_at"], first["updated_at"]);
    EXPECT_EQ(first["owner"], "ann");
    // An earlier first write, so a refreshed update time shows without waiting.
    exec(fmt::format("UPDATE saved_questions SET created_at = '{0}', updated_at = '{0}'", kOld));
    // Absent and null optionals alike clear what was stored.
    auto second = value("upsert_saved_question", {{"questionId", "q1"},
                                                  {"title", "renamed"},
                                                  {"datasetId", nullptr},
                                                  {"sqlText", "SELECT 2"},
                                                  {"questionSpecJson", "not json {"}});
    EXPECT_EQ(second["title"], "renamed");
    EXPECT_EQ(second["sql_text"], "SELECT 2");
    // The spec comes back unchanged although it is not JSON, so the command stores it without
    // parsing.
    EXPECT_EQ(second["question_spec_json"], "not json {");
    // All three held values after the first write. datasetId was then sent as null and the other
    // two were left out, so a merge with the old row would show here.
    for (const char* k : {"dataset_id", "collection_id", "owner"}) EXPECT_TRUE(second[k].is_null()) << k;
    EXPECT_EQ(second["created_at"], kOld);
    EXPECT_NE(second["updated_at"], kOld);
    // A separate read must equal the upsert's answer, which therefore describes the stored row,
    // kept creation time included, and is not an echo of the arguments.
    EXPECT_EQ(value("get_saved_question", {{"questionId", "q1"}}), second);
    // Empty texts are values like any other, the key included.
    auto empty = value("upsert_saved_question",
                       {{"questionId", ""}, {"title", ""}, {"sqlText", ""}, {"questionSpecJson", ""}, {"owner", ""}});
    EXPECT_EQ(empty["question_id"], "");
    EXPECT_EQ(empty["owner"], "");
    // Two rows: q1, replaced in place by its second upsert, and the one whose key is the empty
    // string.
    EXPECT_EQ(count("SELECT count(*) FROM saved_questions"), 2);
}

TEST_F(BiCommands, SavedQuestionListFiltersByPresenceAndPassesTheLimitUnchanged) {
    open_kb();
    value("upsert_saved_question", question("in_c1", {{"collectionId", "c1"}}));
    value("upsert_saved_question", question("in_empty", {{"collectionId", ""}}));
    value("upsert_saved_question", question("in_none"));
    const std::vector<std::string> all = {"in_c1", "in_empty", "in_none"};
    struct Case {
        Json args;
        std::vector<std::string> want;
    };
    // A null collectionId means no filter, while an empty one is a filter that matches only
    // in_empty. in_none has no collection and so appears only in unfiltered lists. SQLite reads
    // LIMIT 0 as no rows and a negative LIMIT as no bound, hence nothing for 0 and all three for
    // -1.
    const std::vector<Case> cases = {
        {Json::object(), all},
        {{{"collectionId", nullptr}}, all},
        {{{"collectionId", ""}}, {"in_empty"}},
        {{{"collectionId", "c1"}}, {"in_c1"}},
        {{{"collectionId", "nope"}}, {}},
        {{{"limit", 0}}, {}},
        {{{"limit", -1}}, all},
        {{{"limit", nullptr}}, all},
        {{{"collectionId", "c1"}, {"limit", 0}}, {}},
        {{{"collectionId", ""}, {"limit", -1}}, {"in_empty"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids_of(value("list_saved_questions", c.args), "question_id"), c.want) << c.args.dump();
    // A deleted collection's questions keep its id and are still found by it.
    value("upsert_dashboard_collection", {{"collectionId", "c1"}, {"name", "C"}});
    // in_c1 was saved under c1 before any such collection was stored, so neither creating nor
    // deleting the collection may touch the question.
    EXPECT_TRUE(value("delete_dashboard_collection", {{"collectionId", "c1"}}).is_null());
    EXPECT_EQ(ids_of(value("list_saved_questions", {{"collectionId", "c1"}}), "question_id"),
              std::vector<std::string>{"in_c1"});
    // Missing identifiers: null answers, nothing changes.
    EXPECT_TRUE(value("get_saved_question", {{"questionId", "nope"}}).is_null());
    EXPECT_TRUE(value("delete_saved_question", {{"questionId", "nope"}}).is_null());
    EXPECT_TRUE(value("delete_saved_question", {{"questionId", "in_none"}}).is_null());
    EXPECT_TRUE(value("get_saved_question", {{"questionId", "in_none"}}).is_null());
    // Three were saved and in_none was removed; deleting the unknown id cost no row.
    EXPECT_EQ(count("SELECT count(*) FROM saved_questions"), 2);
}

TEST_F(BiCommands, SavedQuestionListAnswersTheNewestTwoHundredByDefault) {
    open_kb();
    // Row i is dated i minutes after the start of 2001, so each update time is distinct and the
    // order is definite. Columns left out of the insert take the table's defaults.
    fill(205, "INSERT INTO saved_questions (question_id, title, sql_text, updated_at) "
              "SELECT 'q' || i, 't', 's', datetime('2001-01-01', '+' || i || ' minutes') FROM seq");
    auto rows = value("list_saved_questions", Json::object());
    ASSERT_EQ(rows.size(), 200u);
    EXPECT_EQ(rows.front()["question_id"], "q205");
    // Of 205 rows the newest 200 are q205 down to q6, which leaves out q1 to q5.
    EXPECT_EQ(rows.back()["question_id"], "q6");
    // A limit of -1 lifts the default as well, so all 205 rows come back.
    EXPECT_EQ(listed("list_saved_questions", {{"limit", -1}}), 205u);
}

TEST_F(BiCommands, CollectionUpsertReplacesTheWholeRowAndNeverFollowsAParent) {
    open_kb();
    auto first = value("upsert_dashboard_collection",
                       {{"collectionId", "c1"}, {"name", "Sales"}, {"description", "d"}, {"parentId", "root"}});
    EXPECT_EQ(keys_of(first),
              (std::vector<std::string>{"collection_id", "name", "description", "parent_id", "created_at"}));
    EXPECT_EQ(first["parent_id"], "root");  // no such collection: stored anyway
    exec(fmt::format("UPDATE dashboard_collections SET created_at = '{}'", kOld));
    // Only the name is given, so the description and parent stored by the first write must be
    // cleared.
    auto second = value("upsert_dashboard_collection", {{"collectionId", "c1"}, {"name", "Revenue"}});
    EXPECT_EQ(second["name"], "Revenue");
    EXPECT_TRUE(second["description"].is_null());
    EXPECT_TRUE(second["parent_id"].is_null());
    EXPECT_EQ(second["created_at"], kOld);
    // Its own parent, and a second collection of the same name.
    EXPECT_EQ(value("upsert_dashboard_collection", {{"collectionId", "c2"}, {"name", "Revenue"}, {"parentId", "c2"}})
                  ["parent_id"],
              "c2");
    // This row points at c1, and the deletion further down must leave it as it is.
    auto child = value("upsert_dashboard_collection", {{"collectionId", "c3"}, {"name", "Q1"}, {"parentId", "c1"}});
    // The rows were created as c1, c2, c3. Dating c3 to 2005 and c2 to 2010 makes the expected
    // order c1, c3, c2, which sorting by id or by insertion would not give.
    exec("UPDATE dashboard_collections SET created_at = '2010-01-01 00:00:00' WHERE collection_id = 'c2'");
    exec("UPDATE dashboard_collections SET created_at = '2005-01-01 00:00:00' WHERE collection_id = 'c3'");
    auto oldest_first = value("list_dashboard_collections", Json::object());
    ASSERT_EQ(oldest_first.size(), 3u);
    EXPECT_EQ(oldest_first[0]["collection_id"], "c1");
    EXPECT_EQ(oldest_first[1]["collection_id"], "c3");
    EXPECT_EQ(oldest_first[2]["collection_id"], "c2");
    // Deleting the parent leaves the child pointing at it.
    EXPECT_TRUE(value("delete_dashboard_collection", {{"collectionId", "c1"}}).is_null());
    EXPECT_TRUE(value("delete_dashboard_collection", {{"collectionId", "nope"}}).is_null());
    auto left = value("list_dashboard_collections", Json::object());
    // c3 and the self-parented c2 remain; the unknown id removed nothing.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["collection_id"], "c3");
    // The parent id is neither cleared nor cascaded, so whoever builds a tree from this list must
    // cope with a parent that is not in it.
    EXPECT_EQ(left[0]["parent_id"], "c1");
}

}  // namespace
}  // namespace korvu::bi_commands
