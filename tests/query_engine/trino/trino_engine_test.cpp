// The Trino engine against a loopback coordinator that speaks the statement protocol.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "query_engine/trino/trino_engine.hpp"
#include "trino_fake.hpp"

namespace korvu {
namespace {

using fakes::TrinoFake;

// Gives each test its own fake coordinator, so scripted answers and recorded statements don't
// carry over from one test to the next.
class TrinoEngineTest : public testing::Test {
protected:
    // Builds a new engine on every call, but all of them talk to the same fake, so its record
    // holds the statements of every engine made in the test, in order. No password is ever set
    // here.
    std::shared_ptr<TrinoEngine> engine(std::optional<std::string> user = std::nullopt, std::string catalog = "c",
                                        std::string schema = "s") {
        auto e = TrinoEngine::create({"127.0.0.1", static_cast<std::uint16_t>(fake_.port()), std::move(catalog),
                                      std::move(schema), std::move(user), std::nullopt});
        EXPECT_TRUE(e);
        return *e;
    }
    TrinoFake fake_;
};

TEST_F(TrinoEngineTest, PagesAreFollowedToTheEnd) {
    // The first page has no columns or data yet and must simply be followed. The second page fixes
    // the columns, and the names on the third are ignored.
    fake_.script("SELECT a, b FROM t",
                 {{{"stats", {{"state", "QUEUED"}}}},
                  {{"columns", {{{"name", "a"}, {"type", "integer"}}, {{"type", "varchar"}}}}, {"data", {{1, 2}, "text"}}},
                  {{"columns", {{{"name", "ignored"}}}}, {"data", {{3, nullptr, "extra"}}}}});
    auto r = engine()->execute_query("SELECT a, b FROM t");
    ASSERT_TRUE(r) << r.error().message();
    // The second column came without a name and is called "unknown".
    EXPECT_EQ(r->columns, (std::vector<std::string>{"a", "unknown"}));
    // The row that was a plain string becomes an empty row instead of vanishing, so it still
    // counts towards the 3. The last row keeps its third cell although there are only two columns.
    EXPECT_EQ(Json(r->rows), Json::parse(R"([[1,2],[],[3,null,"extra"]])"));
    EXPECT_EQ(r->row_count, 3u);
    const auto sent = fake_.statements();
    // Reading three pages must post the statement once; the later pages are fetched, not asked for
    // again.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].sql, "SELECT a, b FROM t");
    // The engine was made without a user, and this name is sent in its place.
    EXPECT_EQ(sent[0].user, "default");
    EXPECT_EQ(sent[0].catalog, "c");
    EXPECT_EQ(sent[0].schema, "s");
}

TEST_F(TrinoEngineTest, FailuresOfTheStatement) {
    // An answer that is a bare object, with no columns, data or error, is a successful empty
    // result.
    fake_.script("empty", {Json::object()});
    fake_.script("missing", {{{"httpStatus", 404}}});
    // The error arrives only on the second page, so every page has to be checked for one, not just
    // the first.
    fake_.script("later error", {{{"stats", Json::object()}}, {{"error", {{"message", "Table 'x' does not exist"}}}}});
    fake_.script("odd error", {{{"error", "boom"}}});
    auto empty = engine()->execute_query("empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->columns.empty());
    EXPECT_EQ(empty->row_count, 0u);
    struct Case {
        const char* sql;
        const char* error;
    };
    // An error object gives its message text. An error of another shape is shown as JSON, which is
    // why boom keeps its quotes. A statement the fake doesn't know comes back as an ordinary query
    // error.
    const Case cases[] = {
        {"missing", "Trino query failed: 404 Not Found"},
        {"later error", "Trino query failed: Table 'x' does not exist"},
        {"odd error", "Trino query failed: \"boom\""},
        {"never scripted", "Trino query failed: line 1:1: statement not scripted in the fake"},
    };
    for (const auto& c : cases) {
        auto r = engine()->execute_query(c.sql);
        ASSERT_FALSE(r) << c.sql;
        EXPECT_EQ(r.error().message(), c.error);
    }
    // A user name that would break the header line is never sent.
    const auto before = fake_.statements().size();
    // The same statement succeeded above under the default user, so only the line break in the
    // name can be the reason for this failure.
    auto broken = engine(std::string("ana\r\nX-Trino-User: root"))->execute_query("empty");
    ASSERT_FALSE(broken);
    EXPECT_EQ(fake_.statements().size(), before);
}

TEST_F(TrinoEngineTest, PasswordIsRefusedNotDropped) {
    // A password can't be sent over this connection, so creation fails with a message that says
    // why, rather than going on without it.
    auto e = TrinoEngine::create({"127.0.0.1", 8080, "c", "s", std::string("ana"), std::string("pw")});
    ASSERT_FALSE(e);
    EXPECT_NE(e.error().message().find("plain HTTP"), std::string::npos);
    // An empty password counts as none, and an empty user name is accepted as well.
    EXPECT_TRUE(TrinoEngine::create({"127.0.0.1", 8080, "c", "s", std::string(""), std::string("")}));
    EXPECT_EQ((*TrinoEngine::create({"h", 81, "", "", std::nullopt, std::nullopt}))->base_url(), "http://h:81");
}

TEST_F(TrinoEngineTest, ListingComparesCatalogAndSchemaAndSkipsOddRows) {
    // The script is keyed by the exact listing text the engine sends, so it is built with the same
    // function. Of the ten rows, four are skipped: the one with three cells, the two whose table
    // name is empty or a number, and the one with an empty column name. That leaves one column for
    // zeta and five for alpha.
    fake_.script(trino_listing_sql("c", "s"),
                 {{{"columns", Json::array({{{"name", "table_name"}}, {{"name", "column_name"}},
                                            {{"name", "data_type"}}, {{"name", "is_nullable"}}})},
                   {"data",
                    {{"zeta", "z1", "bigint", "YES"},
                     {"alpha", "a1", "varchar", "Yes"},
                     {"alpha", "a2", 5, "TRUE"},
                     {"alpha", "a3", "double", "NO"},
                     {"alpha", "a4", "date", ""},
                     {"alpha", "a5", "date", nullptr},
                     {"alpha", "short", "int"},
                     {"", "x", "int", "YES"},
                     {7, "x", "int", "YES"},
                     {"alpha", "", "int", "YES"}}}}});
    auto schema = engine()->fetch_schema();
    ASSERT_TRUE(schema) << schema.error().message();
    EXPECT_EQ(schema->engine_kind, "trino");
    ASSERT_EQ(schema->tables.size(), 2u);
    // Tables come out sorted by name: zeta was listed first but ends up second.
    EXPECT_EQ(schema->tables[0].name, "alpha");
    EXPECT_EQ(schema->tables[1].name, "zeta");
    std::vector<std::tuple<std::string, std::string, bool>> alpha;
    for (const auto& c : schema->tables[0].columns) alpha.emplace_back(c.name, c.data_type, c.nullable);
    // Columns keep the order of the listing. A type that isn't a string becomes "unknown", while
    // YES and TRUE in any case mean nullable; NO, an empty text and null do not.
    EXPECT_EQ(alpha, (std::vector<std::tuple<std::string, std::string, bool>>{{"a1", "varchar", true},
                                                                              {"a2", "unknown", true},
                                                                              {"a3", "double", false},
                                                                              {"a4", "date", false},
                                                                              {"a5", "date", false}}));
    // Arguments replace the configured catalog; quotes in names are doubled.
    (void)engine()->list_tables("d", "");
    (void)engine("ana", "o'brien", "s")->fetch_schema();
    // The last two listings have no script and fail, which doesn't matter: only the SQL they sent
    // is examined. The empty schema argument falls back to the configured "s".
    const auto sent = fake_.statements();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].sql.find("WHERE table_catalog = 'c' AND table_schema = 's'"), std::string::npos);
    EXPECT_NE(sent[1].sql.find("WHERE table_catalog = 'd' AND table_schema = 's'"), std::string::npos);
    EXPECT_NE(sent[2].sql.find("table_catalog = 'o''brien'"), std::string::npos) << sent[2].sql;
    EXPECT_EQ(sent[2].user, "ana");
}

TEST_F(TrinoEngineTest, CancelDeletesTheRunningStatement) {
    fake_.script_endless("SELECT slow()");
    auto trino = engine();
    // Declared before the future on purpose: locals are destroyed in reverse order and the
    // future's destructor waits for the task, so the token and the engine outlive the thread that
    // uses them by reference.
    CancelToken token;
    auto run = std::async(std::launch::async, [&] { return trino->execute_query_cancellable("SELECT slow()", token); });
    // Gives the statement time to reach the coordinator. Cancelled too early, there might be
    // nothing running to delete, and the check on deleted statements would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    token.cancel();
    auto r = run.get();
    ASSERT_FALSE(r);
    // Cancelling gives this message as it stands, without the "Trino query failed" prefix of other
    // errors.
    EXPECT_EQ(r.error().message(), kInterruptedMessage);
    const auto deleted = fake_.deleted();
    ASSERT_EQ(deleted.size(), 1u);
    // Only the start of the path is compared; what follows it is left open.
    EXPECT_TRUE(deleted[0].starts_with("/v1/statement/executing/q1/")) << deleted[0];
}

// The npm trino-client reads the fake's pages as the engine does: the fake speaks
// the protocol a real client expects, and the engine reads what that client reads.
TEST_F(TrinoEngineTest, OfficialClientReadsTheSameAnswer) {
    const std::string script = std::string(KORVU_FAKES_DIR) + "/trino_client_check.mjs";
    if (!std::filesystem::exists(std::string(KORVU_FAKES_DIR) + "/node_modules/trino-client"))
        GTEST_SKIP() << "npm trino-client is not installed in tests/fakes";
    fake_.script("SELECT a, b FROM t",
                 {{{"stats", {{"state", "QUEUED"}}}},
                  {{"columns", {{{"name", "a"}, {"type", "integer"}}, {{"name", "b"}, {"type", "varchar"}}}},
                   {"data", {{1, "x"}, {2, nullptr}}}},
                  {{"data", {{3, "z"}}}}});
    fake_.script("SELECT broken", {{{"stats", Json::object()}}, {{"error", {{"message", "Table 'x' does not exist"}}}}});
    for (const std::string sql : {"SELECT a, b FROM t", "SELECT broken"}) {
        // The SQL is put in single quotes for the shell, so queries added to this loop must not
        // contain a single quote themselves.
        const std::string cmd = "node " + script + " " + fake_.base_url() + " c s '" + sql + "'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        // pclose waits for the script to end. The script must exit with 0 even for the failing
        // query, which it reports as an "error" field in its JSON; any other exit stops the test
        // before the output is parsed.
        ASSERT_EQ(pclose(p), 0) << out;
        const Json client = Json::parse(out);
        auto ours = engine()->execute_query(sql);
        // For a failed query there are no rows to compare, so only the message is checked, with
        // the engine's own prefix added to the client's text.
        if (client.contains("error")) {
            ASSERT_FALSE(ours);
            EXPECT_EQ(ours.error().message(), "Trino query failed: " + client["error"].get<std::string>());
            continue;
        }
        ASSERT_TRUE(ours) << ours.error().message();
        EXPECT_EQ(Json(ours->columns), client["columns"]) << sql;
        EXPECT_EQ(Json(ours->rows), client["rows"]) << sql;
    }
}

}  // namespace
}  // namespace korvu
