// What every BI command shares: arguments decoded first and in order, the
// not-initialized text before the knowledge base opens, nothing written by a
// refused call, and Home's two reads.
#include <string>
#include <vector>

#include "tests/commands/handlers_bi/fixture.hpp"

namespace korvu::bi_commands {
namespace {

// Drives the BI commands from two tables, one of calls that decode and one of calls that must be
// refused, and runs both tables before and after open_kb(). A good call must fail with one fixed
// text while the knowledge base is closed and succeed once it is open. A bad call must give the
// same error in both states. Row counts over the writable tables then show that neither the early
// calls nor the refused ones left anything behind.
struct Named {
    const char* command;
    Json args;
};

// The arguments must all decode, or the closed pass would meet an argument error in place of the
// not-initialized text. The spec "{" and the definition "not sql" are kept malformed on purpose of
// the check: the upserts take them as plain text. The list is built on first use and shared by
// reference afterwards.
const std::vector<Named>& every_command() {
    static const std::vector<Named> all = {
        {"upsert_saved_question", {{"questionId", "q"}, {"title", "t"}, {"sqlText", "s"}, {"questionSpecJson", "{"}}},
        {"list_saved_questions", Json::object()},
        {"get_saved_question", {{"questionId", "q"}}},
        {"delete_saved_question", {{"questionId", "q"}}},
        {"upsert_dashboard_collection", {{"collectionId", "c"}, {"name", "n"}}},
        {"list_dashboard_collections", Json::object()},
        {"delete_dashboard_collection", {{"collectionId", "c"}}},
        {"upsert_logical_view", {{"viewId", "v"}, {"name", "n"}, {"sqlDefinition", "not sql"}}},
        {"list_logical_views", Json::object()},
        {"delete_logical_view", {{"viewId", "v"}}},
        {"sql_lab_save_query", {{"payload", {{"name", "n"}, {"tags", Json::array()}, {"sql", "s"}}}}},
        {"sql_lab_list_saved_queries", Json::object()},
        {"sql_lab_get_saved_query", {{"id", 1}}},
        {"sql_lab_delete_saved_query", {{"id", 1}}},
        {"list_query_job_audit", Json::object()},
    };
    return all;
}

// The tables that the upsert and save commands fill. query_job_audit is not among them because the
// only command used on it here is a list.
const char* const kTables[] = {"saved_questions", "dashboard_collections", "logical_views", "sql_lab_saved_queries"};

TEST_F(BiCommands, EveryCommandWaitsForTheKnowledgeBaseThenAnswers) {
    // Guards the table itself, since an entry dropped from it would quietly narrow both loops
    // below.
    ASSERT_EQ(every_command().size(), 15u);
    for (const auto& c : every_command()) EXPECT_EQ(error(c.command, c.args), "Database not initialized") << c.command;
    open_kb();
    // Zero rows right after the open show that no call made while closed was kept and applied
    // later.
    for (const char* table : kTables) EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {}", table)), 0) << table;
    // Runs in table order on one knowledge base, so each delete follows the upsert of the same
    // key. Only success is checked here, not the content of the answer.
    for (const auto& c : every_command()) {
        auto o = call(c.command, c.args);
        EXPECT_TRUE(o.ok) << c.command << ": " << o.text;
    }
}

// The two reads the Home page makes as soon as it shows.
TEST_F(BiCommands, HomeReadsAnswerListsOnAFreshKnowledgeBase) {
    open_kb();
    EXPECT_EQ(value("list_dashboard_collections", Json::object()), Json::array());
    // An empty table must answer an empty array, not null, with a limit or without one.
    EXPECT_EQ(value("list_saved_questions", {{"limit", 40}}), Json::array());
    value("upsert_saved_question", {{"questionId", "q"}, {"title", "t"}, {"sqlText", "s"}, {"questionSpecJson", "{}"}});
    value("upsert_dashboard_collection", {{"collectionId", "c"}, {"name", "n"}});
    EXPECT_EQ(listed("list_saved_questions", {{"limit", 40}}), 1u);
    EXPECT_EQ(listed("list_dashboard_collections", Json::object()), 1u);
}

TEST_F(BiCommands, FirstBadArgumentAnswersAndNothingIsWritten) {
    struct Case {
        const char* command;
        Json args;
        std::string key;  // the argument the error names
    };
    const Json payload = {{"name", "n"}, {"tags", Json::array()}, {"sql", "s"}};
    // Copies the good payload and sets a single field, so a refusal can come only from that field.
    // The shared payload stays unchanged for the next case.
    auto with = [&](const char* k, Json v) {
        Json p = payload;
        p[k] = std::move(v);
        return Json{{"payload", p}};
    };
    // Cases with several faults settle the order: title 1 and sqlText 2 without a questionId must
    // name questionId. For the integers, 1e20 is whole but too large for 64 bits,
    // 18446744073709551615 is 2^64 - 1, and 9223372036854775808 is 2^63, one past the signed
    // maximum. A fault inside the payload is reported under payload, not under the inner field.
    const std::vector<Case> cases = {
        {"upsert_saved_question", {{"title", 1}, {"sqlText", 2}}, "questionId"},
        {"upsert_saved_question", {{"questionId", "q"}, {"title", 1}, {"sqlText", 2}}, "title"},
        {"upsert_saved_question",
         {{"questionId", "q"}, {"title", "t"}, {"datasetId", 5}, {"collectionId", 6}, {"sqlText", "s"}},
         "datasetId"},
        {"upsert_saved_question", {{"questionId", "q"}, {"title", "t"}, {"sqlText", "s"}}, "questionSpecJson"},
        {"upsert_saved_question",
         {{"questionId", "q"}, {"title", "t"}, {"sqlText", "s"}, {"questionSpecJson", "{}"}, {"owner", false}},
         "owner"},
        {"list_saved_questions", {{"collectionId", 3}, {"limit", "x"}}, "collectionId"},
        {"list_saved_questions", {{"limit", 2.5}}, "limit"},
        {"list_saved_questions", {{"limit", 1e20}}, "limit"},
        {"get_saved_question", Json::object(), "questionId"},
        {"upsert_dashboard_collection", {{"collectionId", "c"}, {"name", "n"}, {"parentId", 1}}, "parentId"},
        {"delete_dashboard_collection", {{"collectionId", Json::array()}}, "collectionId"},
        {"upsert_logical_view", {{"viewId", "v"}, {"name", "n"}, {"description", "d"}}, "sqlDefinition"},
        {"list_logical_views", {{"limit", "10"}}, "limit"},
        {"sql_lab_save_query", Json::object(), "payload"},
        {"sql_lab_save_query", with("tags", Json::array({"a", 1})), "payload"},
        {"sql_lab_save_query", with("id", 1.5), "payload"},
        {"sql_lab_save_query", with("id", 18446744073709551615ull), "payload"},
        {"sql_lab_save_query", {{"payload", {{"name", "n"}, {"sql", "s"}}}}, "payload"},
        {"sql_lab_list_saved_queries", {{"limit", true}}, "limit"},
        {"sql_lab_get_saved_query", {{"id", "1"}}, "id"},
        {"sql_lab_delete_saved_query", {{"id", 9223372036854775808ull}}, "id"},
        {"list_query_job_audit", {{"limit", 2.5}}, "limit"},
    };
    // Before and after the open: arguments come before the handle.
    for (bool open : {false, true}) {
        if (open) open_kb();
        for (const auto& c : cases) {
            const std::string want = fmt::format("invalid args `{}` for command `{}`: ", c.key, c.command);
            // rfind from position 0 can match only at the start, so 0 means the error begins with
            // the wanted prefix. The decoder's own detail after the colon is left unchecked.
            EXPECT_EQ(error(c.command, c.args).rfind(want, 0), 0u) << c.command << " " << c.args.dump();
        }
    }
    // Counted after the open round, when a write would have been possible.
    for (const char* table : kTables) EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {}", table)), 0) << table;
}

}  // namespace
}  // namespace korvu::bi_commands
