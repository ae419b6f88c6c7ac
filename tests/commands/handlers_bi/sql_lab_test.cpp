// SQL lab saved queries and the query job audit: identifiers the knowledge
// base gives out once, replacement by a positive id only, tags kept as
// compact text, bounded limits, and each saver reading back its own query
// while others write beside it.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/commands/handlers_bi/fixture.hpp"

namespace korvu::bi_commands {
namespace {

// Saves queries through the command, then reads them back by the identifier that was answered, by
// list or by direct count. The save helper wraps the payload and turns an answer that is not an
// integer into a test failure and -1, so the test can go on to its next check. The concurrent test
// calls the commands directly instead, because each thread counts its own failures. Audit rows are
// inserted by SQL, since only their listing is exercised.
class SqlLab : public BiCommands {
protected:
    std::int64_t save(Json payload) {
        auto id = value("sql_lab_save_query", {{"payload", std::move(payload)}});
        EXPECT_TRUE(id.is_number_integer()) << id.dump();
        return id.is_number_integer() ? id.get<std::int64_t>() : -1;
    }
    static Json query(const std::string& name, Json tags = Json::array()) {
        return {{"name", name}, {"tags", std::move(tags)}, {"sql", "SELECT '" + name + "'"}};
    }
};

TEST_F(SqlLab, IdentifiersAreNeverGivenOutTwice) {
    open_kb();
    const auto a = save(query("a"));
    const auto b = save(query("b"));
    EXPECT_GT(b, a);
    // b holds the highest id when it is deleted. A table that gave out the largest present id plus
    // one would hand the same number to c, so the next check needs ids that remember the highest
    // one ever given.
    value("sql_lab_delete_saved_query", {{"id", b}});
    const auto c = save(query("c"));
    EXPECT_GT(c, b);
    // A removed id cannot be saved to again, and the failure creates nothing.
    Json to_b = query("b again");
    to_b["id"] = b;
    EXPECT_EQ(error("sql_lab_save_query", {{"payload", to_b}}), fmt::format("Saved query id {} not found", b));
    // An id that was never given out must be refused with the same text as a removed one.
    to_b["id"] = 987654;
    EXPECT_EQ(error("sql_lab_save_query", {{"payload", to_b}}), "Saved query id 987654 not found");
    // a and c remain: b was deleted and the two refused saves inserted nothing.
    EXPECT_EQ(count("SELECT count(*) FROM sql_lab_saved_queries"), 2);
}

TEST_F(SqlLab, IdZeroNegativeOrNullCreatesAndTouchesNoOtherRow) {
    open_kb();
    const auto first = save(query("first"));
    std::int64_t last = first;
    // The last value is the negative of an existing id; if the sign were dropped, the save would
    // overwrite the first query.
    for (const Json& id : {Json(0), Json(-3), Json(nullptr), Json(-first)}) {
        Json p = query("new");
        p["id"] = id;
        const auto made = save(p);
        // Comparing with the latest id, not just the first, shows that the ids keep rising from
        // one creation to the next.
        EXPECT_GT(made, last) << id.dump();
        last = made;
    }
    EXPECT_EQ(value("sql_lab_get_saved_query", {{"id", first}})["name"], "first");
    // The first query plus the four created in the loop.
    EXPECT_EQ(count("SELECT count(*) FROM sql_lab_saved_queries"), 5);
}

TEST_F(SqlLab, SavingAgainReplacesTheTextsAndKeepsTheCreationTime) {
    open_kb();
    const auto id = save(query("draft", {"x"}));
    auto row = value("sql_lab_get_saved_query", {{"id", id}});
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"id", "name", "tags_json", "sql_text", "created_at_ms",
                                                      "updated_at_ms"}));
    EXPECT_EQ(row["created_at_ms"], row["updated_at_ms"]);
    // Only a count of milliseconds since 1970 can pass this bound today; the same moment in
    // seconds is a thousand times smaller.
    EXPECT_GT(row["created_at_ms"].get<std::int64_t>(), 1'600'000'000'000);
    // With both times set to 1, a kept creation time and a refreshed update time can be told apart
    // without waiting.
    exec("UPDATE sql_lab_saved_queries SET created_at_ms = 1, updated_at_ms = 1");
    // The array form of the payload: id, name, tags, sql.
    EXPECT_EQ(value("sql_lab_save_query", {{"payload", Json::array({id, "final", Json::array(), "SELECT 2"})}}), id);
    row = value("sql_lab_get_saved_query", {{"id", id}});
    EXPECT_EQ(row["name"], "final");
    // The first save stored the tag x, so an empty array replaces the old tags and does not mean
    // "leave them".
    EXPECT_EQ(row["tags_json"], "[]");
    EXPECT_EQ(row["sql_text"], "SELECT 2");
    EXPECT_EQ(row["created_at_ms"], 1);
    EXPECT_GT(row["updated_at_ms"].get<std::int64_t>(), 1'600'000'000'000);
    // No query has this id yet. Get and delete answer null for it, whereas a save to an unknown id
    // is an error.
    EXPECT_TRUE(value("sql_lab_get_saved_query", {{"id", id + 1}}).is_null());
    EXPECT_TRUE(value("sql_lab_delete_saved_query", {{"id", id + 1}}).is_null());
    EXPECT_EQ(count("SELECT count(*) FROM sql_lab_saved_queries"), 1);
}

TEST_F(SqlLab, TagsAreStoredAsCompactTextInTheGivenOrder) {
    open_kb();
    struct Case {
        Json tags;
        std::string stored;
    };
    // Order, duplicates, empty tags and padding all survive. Letters outside ASCII stay as they
    // are and the slash is not escaped, while quotes, backslashes and tabs are. In the last raw
    // string \t is two characters, the JSON escape, although the tag itself holds a real tab.
    const std::vector<Case> cases = {
        {Json::array(), "[]"},
        {{"b", "a", "b", ""}, R"(["b","a","b",""])"},
        {{"été", "東京", " padded "}, "[\"été\",\"東京\",\" padded \"]"},
        {{"say \"hi\"", "back\\slash", "tab\there", "/"}, R"(["say \"hi\"","back\\slash","tab\there","/"])"},
    };
    for (const auto& c : cases) {
        const auto id = save(query("t", c.tags));
        EXPECT_EQ(value("sql_lab_get_saved_query", {{"id", id}})["tags_json"], c.stored) << c.tags.dump();
    }
}

TEST_F(SqlLab, ListIsBoundedToOneToFiveHundred) {
    open_kb();
    EXPECT_EQ(value("sql_lab_list_saved_queries", Json::object()), Json::array());
    // 510 rows are more than the upper bound, so the clamp can show. Row i has both times equal to
    // i, which makes q510 the newest.
    fill(510, "INSERT INTO sql_lab_saved_queries (name, sql_text, created_at_ms, updated_at_ms) "
              "SELECT 'q' || i, 's', i, i FROM seq");
    struct Case {
        Json args;
        std::size_t want;
    };
    // Unlike the saved question list, this one does not hand 0 or a negative limit to SQLite: 0
    // and -5 become 1, and 1000 becomes 500. A null limit means the default of 100, just as a
    // missing one does.
    for (const auto& c : std::vector<Case>{{Json::object(), 100}, {{{"limit", nullptr}}, 100}, {{{"limit", 0}}, 1},
                                           {{{"limit", -5}}, 1}, {{{"limit", 7}}, 7}, {{{"limit", 1000}}, 500}})
        EXPECT_EQ(listed("sql_lab_list_saved_queries", c.args), c.want) << c.args.dump();
    EXPECT_EQ(value("sql_lab_list_saved_queries", {{"limit", 1}})[0]["name"], "q510");
}

// Eight savers, each reading its own query back by the id it was answered,
// while other threads write other tables through the same pool.
TEST_F(SqlLab, ConcurrentSaversAmidWritesEachGetTheirOwnIds) {
    open_kb();
    constexpr int kSavers = 8, kEach = 15;
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            // Runs until the savers have finished, so that their inserts meet other writes
            // throughout. The results are ignored because these calls only supply the load.
            for (int i = 0; !done.load(); ++i) {
                const std::string id = fmt::format("w{}_{}", w, i);
                call("upsert_saved_question",
                     {{"questionId", id}, {"title", id}, {"sqlText", "s"}, {"questionSpecJson", "{}"}});
                call("upsert_logical_view", {{"viewId", id}, {"name", id}, {"sqlDefinition", "SELECT 1"}});
            }
        });
    // Sized before the threads start, and each saver appends only to its own inner vector, so no
    // lock is needed.
    std::vector<std::vector<std::int64_t>> ids(kSavers);
    std::atomic<int> wrong{0};
    std::vector<std::thread> savers;
    for (int s = 0; s < kSavers; ++s)
        savers.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = fmt::format("s{}_{}", s, i);
                auto o = call("sql_lab_save_query", {{"payload", query(name)}});
                if (!o.ok) {
                    // fetch_add returns the count before adding, so only the first failure prints
                    // its text; later ones still raise the total checked at the end.
                    if (wrong.fetch_add(1) == 0) ADD_FAILURE() << name << ": " << o.text;
                    continue;
                }
                const auto id = Json::parse(o.text).get<std::int64_t>();
                ids[s].push_back(id);
                auto back = call("sql_lab_get_saved_query", {{"id", id}});
                // The name is compared because a wrongly answered id may well exist and belong to
                // another saver's row.
                if (!back.ok || Json::parse(back.text)["name"] != name)
                    if (wrong.fetch_add(1) == 0) ADD_FAILURE() << name << " read back " << back.text;
            }
        });
    for (auto& t : savers) t.join();
    // The writers loop until this flag is set, so joining them before it would never return. It is
    // set after the savers are joined to keep the load up to their last call.
    done = true;
    for (auto& t : writers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    std::set<std::int64_t> distinct;
    for (const auto& list : ids) distinct.insert(list.begin(), list.end());
    // The set collapses duplicates, so 8 savers with 15 queries each must leave 120 distinct ids.
    EXPECT_EQ(distinct.size(), std::size_t{kSavers * kEach});
    EXPECT_EQ(count("SELECT count(*) FROM sql_lab_saved_queries"), kSavers * kEach);
}

TEST_F(BiCommands, JobAuditListsTheNewestUnderAOneToThousandBound) {
    open_kb();
    EXPECT_EQ(value("list_query_job_audit", Json::object()), Json::array());
    fill(1005, "INSERT INTO query_job_audit (job_id, status, sql_preview, created_at_ms, started_at_ms, "
               "finished_at_ms, queue_wait_ms, execution_ms, total_duration_ms, error) "
               "SELECT 'j' || i, 'succeeded', 'SELECT ' || i, i, i + 1, i + 2, 1, 1, 2, NULL FROM seq");
    // Created at 5000, after j1005 at 1005, so this row must lead the list. The columns left out
    // stand for a job that has not started.
    exec("INSERT INTO query_job_audit (job_id, status, sql_preview, created_at_ms) VALUES ('fresh', 'queued', 's', 5000)");
    struct Case {
        Json args;
        std::size_t want;
    };
    // The same clamp as for saved queries but with a higher ceiling: 5000 becomes 1000, which the
    // 1006 rows present can show.
    for (const auto& c : std::vector<Case>{{Json::object(), 100}, {{{"limit", 0}}, 1}, {{{"limit", -5}}, 1},
                                           {{{"limit", 5000}}, 1000}, {{{"limit", 10}}, 10}})
        EXPECT_EQ(listed("list_query_job_audit", c.args), c.want) << c.args.dump();
    // The limit 0 is raised to 1, so there is an element to take.
    auto newest = value("list_query_job_audit", {{"limit", 0}})[0];
    EXPECT_EQ(keys_of(newest), (std::vector<std::string>{"job_id", "status", "sql_preview", "created_at_ms",
                                                         "started_at_ms", "finished_at_ms", "queue_wait_ms",
                                                         "execution_ms", "total_duration_ms", "error", "updated_at"}));
    EXPECT_EQ(newest["job_id"], "fresh");
    // Values not yet known come back as null under their keys, so a queued job has the same shape
    // as a finished one.
    for (const char* k : {"started_at_ms", "finished_at_ms", "queue_wait_ms", "execution_ms", "total_duration_ms",
                          "error"})
        EXPECT_TRUE(newest[k].is_null()) << k;
    EXPECT_EQ(value("list_query_job_audit", {{"limit", 2}})[1]["job_id"], "j1005");
}

}  // namespace
}  // namespace korvu::bi_commands
