// The SQLite layer: the row rule, binding, transactions and the pool.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "app/memory/payload_guard.hpp"
#include "app/memory/agents/rows.hpp"
#include "app/memory/sqlite/pool.hpp"
#include "common/json.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu {
namespace {

using sqlite::Connection;
using sqlite::Pool;

// Checks the SQLite wrapper at two levels: one connection, with its typed reads, binding,
// transactions and foreign keys, and the pool that lends connections, with its limit, waiting
// order, read lane and commit counters. A last group covers the size limit and the tag merging for
// stored text. Fixture tests share one connection to a file made for that test, while the pool
// tests open their own pool. A lent connection goes back when its PooledConnection is destroyed or
// replaced, so the scopes and assignments in the pool tests are steps of the test itself.
class SqliteLayer : public ::testing::Test {
protected:
    void SetUp() override {
        auto c = Connection::open(dir.path() / "t.db");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use conn
        // without checking it for null.
        ASSERT_TRUE(c) << c.error().message();
        conn = std::move(*c);
    }
    // Declared before conn on purpose of order: members are destroyed in reverse, so the
    // connection closes before its directory goes.
    korvu::testing::TempDir dir;
    std::unique_ptr<Connection> conn;
};

// One field of each kind, fed with each storage class: what reads and what
// fails, and that every failure names the column.
TEST_F(SqliteLayer, RowRuleByKindAndStorageClass) {
    struct Case {
        const char* value_sql;  // the SELECT expression giving the value
        const char* kind;
        bool ok;
        std::string expect;  // the value read, as text, or a part of the error
    };
    // NULL reads as the empty value in a plain field ("", 0 or 0.0) and as no value in an optional
    // one. Numbers are not converted either way: 1.0 is refused as an integer and 3 as a real. The
    // CAST row has storage class TEXT, so it passes the type check and fails only because the byte
    // ff is not valid UTF-8.
    const Case cases[] = {
        {"'abc'", "text", true, "abc"},
        {"NULL", "text", true, ""},
        {"42", "text", false, "mismatched types; expected TEXT, found INTEGER"},
        {"1.5", "text", false, "found REAL"},
        {"x'00ff'", "text", false, "found BLOB"},
        {"CAST(x'ff' AS TEXT)", "text", false, "invalid utf-8"},
        {"NULL", "optional text", true, "<none>"},
        {"'x'", "optional text", true, "x"},
        {"7", "optional text", false, "expected TEXT, found INTEGER"},
        {"42", "integer", true, "42"},
        {"NULL", "integer", true, "0"},
        {"1.0", "integer", false, "expected INTEGER, found REAL"},
        {"'42'", "integer", false, "expected INTEGER, found TEXT"},
        {"NULL", "optional integer", true, "<none>"},
        {"-9223372036854775808", "optional integer", true, "-9223372036854775808"},
        {"2.5", "real", true, "2.500000"},
        {"NULL", "real", true, "0.000000"},
        {"3", "real", false, "expected REAL, found INTEGER"},
        {"NULL", "optional real", true, "<none>"},
        {"'1.5'", "optional real", false, "expected REAL, found TEXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " <- " + c.value_sql);
        // The alias gives each expression a known column name that the failure cases can look for
        // in the message.
        std::string sql = std::string("SELECT ") + c.value_sql + " AS the_col";
        // KORVU_TRY returns from the enclosing function on an error, so the reads sit in a lambda
        // that returns a Result; the failure then arrives in r instead of leaving the test.
        // std::to_string prints six decimals, hence "2.500000" for 2.5.
        auto read = [&]() -> Result<std::string> {
            std::string k = c.kind;
            if (k == "text") return conn->query_one<std::string>(sql);
            if (k == "optional text") {
                auto v = KORVU_TRY(conn->query_one<std::optional<std::string>>(sql));
                return v ? *v : std::string("<none>");
            }
            if (k == "integer") return std::to_string(KORVU_TRY(conn->query_one<std::int64_t>(sql)));
            if (k == "optional integer") {
                auto v = KORVU_TRY(conn->query_one<std::optional<std::int64_t>>(sql));
                return v ? std::to_string(*v) : std::string("<none>");
            }
            if (k == "real") return std::to_string(KORVU_TRY(conn->query_one<double>(sql)));
            // What remains is "optional real". A misspelt kind in the table would also end up
            // here.
            auto v = KORVU_TRY(conn->query_one<std::optional<double>>(sql));
            return v ? std::to_string(*v) : std::string("<none>");
        };
        auto r = read();
        if (c.ok) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(*r, c.expect);
        } else {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().message().find(c.expect), std::string::npos) << r.error().message();
            EXPECT_NE(r.error().message().find("the_col"), std::string::npos) << r.error().message();
        }
    }
}

TEST_F(SqliteLayer, RowTypeReadsByNameNotPosition) {
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TABLE agent_events (id INTEGER PRIMARY KEY, run_id TEXT, step_index INTEGER, event_type TEXT, "
        "payload_json TEXT, created_at TEXT)"));
    // Both std::nullopt and nullptr bind as NULL. The first is read back below as an empty
    // optional, the second as an empty string, because the field types differ.
    ASSERT_TRUE(conn->execute(
        "INSERT INTO agent_events (run_id, step_index, event_type, payload_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        "r1", std::nullopt, "started", "{}", nullptr));
    // Columns in another order than the fields: read by name all the same.
    auto row = conn->query_one<AgentEventRow>(
        "SELECT created_at, payload_json, event_type, step_index, run_id FROM agent_events");
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(row->run_id, "r1");
    EXPECT_FALSE(row->step_index.has_value());
    EXPECT_EQ(row->event_type, "started");
    EXPECT_EQ(row->created_at, "");  // NULL in a text field

    // A missing column fails with its name; no partial record.
    auto missing = conn->query<AgentEventRow>("SELECT run_id, step_index, payload_json, created_at FROM agent_events");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("event_type"), std::string::npos);
    // The match is exact: another letter case is another column.
    auto cased = conn->query<AgentEventRow>(
        "SELECT run_id AS RUN_ID, step_index, event_type, payload_json, created_at FROM agent_events");
    // SQLite itself ignores letter case in column names, so this strictness comes from the row
    // reader: RUN_ID does not fill the field run_id.
    ASSERT_FALSE(cased);
    EXPECT_NE(cased.error().message().find("run_id"), std::string::npos);
}

TEST_F(SqliteLayer, BindsEveryParameterKind) {
    // Columns without a declared type have no affinity, so typeof reports the storage class that
    // was bound and not a converted one.
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (a, b, c, d, e, f)"));
    std::optional<std::string> none;
    std::optional<std::int64_t> some = 5;
    auto n = conn->execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)", std::string("s"), 3, true, 0.25, none, some);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 1u);
    auto types = conn->query_one<std::string>(
        "SELECT typeof(a)||typeof(b)||typeof(c)||typeof(d)||typeof(e)||typeof(f) FROM t");
    ASSERT_TRUE(types);
    // One name per column in order: true is stored as an integer, the empty optional as null, and
    // the filled optional like its content.
    EXPECT_EQ(*types, "textintegerintegerrealnullinteger");
    // The second statement makes the call fail instead of being dropped silently. Texts with
    // several statements go through execute_batch.
    EXPECT_FALSE(conn->execute("SELECT 1; SELECT 2"));  // one statement per call
}

TEST_F(SqliteLayer, EmptyTextStaysTextWhateverItsPointer) {
    // NOT NULL makes the insert itself fail if either empty text is bound as NULL, which is what
    // SQLite does with a null text pointer.
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE e (a TEXT NOT NULL, b TEXT NOT NULL)"));
    // A default string_view has no pointer at all; it must not turn into NULL.
    auto n = conn->execute("INSERT INTO e VALUES (?1, ?2)", std::string_view(), std::string());
    ASSERT_TRUE(n) << n.error().message();
    auto types = conn->query_one<std::string>("SELECT typeof(a)||'/'||typeof(b)||'/'||length(a) FROM e");
    ASSERT_TRUE(types);
    EXPECT_EQ(*types, "text/text/0");
}

TEST_F(SqliteLayer, TransactionCommitsOrRollsBack) {
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (v INTEGER)"));
    // The body reports its outcome by its return value: success commits, an error rolls back. An
    // exception also rolls back and still reaches the caller, as the third call shows.
    auto ok = conn->transaction([](Connection& c) -> Result<void> {
        KORVU_TRY(c.execute("INSERT INTO t VALUES (1)"));
        return {};
    });
    ASSERT_TRUE(ok);
    auto failed = conn->transaction([](Connection& c) -> Result<void> {
        KORVU_TRY(c.execute("INSERT INTO t VALUES (2)"));
        return fail("stop");
    });
    EXPECT_FALSE(failed);
    EXPECT_THROW((void)conn->transaction([](Connection& c) -> Result<void> {
        (void)c.execute("INSERT INTO t VALUES (3)");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    // Autocommit is off while a transaction is open, so this shows that the one left by the
    // exception was ended.
    EXPECT_TRUE(conn->autocommit());
    EXPECT_EQ(*conn->query_one<std::int64_t>("SELECT group_concat(v) + 0 FROM t"), 1);
}

// The write lock is taken at BEGIN, before the body writes anything: another
// writer is refused at once while the transaction only reads.
TEST_F(SqliteLayer, TransactionTakesWriteLockUpFront) {
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t (v INTEGER)"));
    auto other = Connection::open(dir.path() / "t.db");
    ASSERT_TRUE(other);
    // With no busy timeout the other connection fails at once. Otherwise it would wait for a lock
    // held by this very thread, which cannot let go while it waits.
    sqlite3_busy_timeout((*other)->raw(), 0);
    auto r = conn->transaction([&](Connection& c) -> Result<void> {
        // The body has only read so far. After a plain BEGIN no write lock would be held at this
        // point, so the refusal below depends on how the transaction begins.
        KORVU_TRY(c.query<std::int64_t>("SELECT v FROM t"));
        auto w = (*other)->execute("INSERT INTO t VALUES (9)");
        // ASSERT macros need a function that returns void, and this lambda returns a Result, hence
        // EXPECT and the explicit check before the error is read.
        EXPECT_FALSE(w);
        if (!w) EXPECT_NE(w.error().message().find("locked"), std::string::npos) << w.error().message();
        return {};
    });
    EXPECT_TRUE(r);
}

TEST_F(SqliteLayer, ConnectionEnforcesForeignKeys) {
    // SQLite normally leaves foreign keys unenforced until each connection switches them on, so
    // this guards a setting made when the connection is opened.
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TABLE p (id TEXT PRIMARY KEY); "
        "CREATE TABLE c (pid TEXT REFERENCES p(id) ON DELETE CASCADE)"));
    auto orphan = conn->execute("INSERT INTO c VALUES ('nope')");
    ASSERT_FALSE(orphan);
    EXPECT_NE(orphan.error().message().find("FOREIGN KEY"), std::string::npos);
}

TEST(SqlitePool, AtMostMaxConnectionsAndTimeout) {
    korvu::testing::TempDir dir;
    sqlite::PoolOptions options;
    options.max_connections = 2;
    // Short enough that the refused third borrower fails quickly, yet well above the 20 ms after
    // which the thread further down gives its connection back.
    options.acquire_timeout = std::chrono::milliseconds(100);
    auto pool = Pool::open(dir.path() / "p.db", options);
    ASSERT_TRUE(pool);
    auto a = (*pool)->acquire();
    auto b = (*pool)->acquire();
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*pool)->open_connections(), 2u);
    // Both connections are out, so this call waits the full 100 ms and then fails instead of
    // opening a third.
    auto c = (*pool)->acquire();
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().message().find("timed out"), std::string::npos);

    // A connection given back is handed to the waiter.
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Replacing the held value with an empty one destroys the old PooledConnection, and that
        // gives the connection back.
        a = sqlite::PooledConnection();
    });
    auto d = (*pool)->acquire();
    giver.join();
    EXPECT_TRUE(d);
    // Still 2: the waiter received the returned connection, and no new one was opened for it.
    EXPECT_EQ((*pool)->open_connections(), 2u);
}

TEST(SqlitePool, ConnectionLeftInTransactionIsRolledBackOnReturn) {
    korvu::testing::TempDir dir;
    auto pool = Pool::open(dir.path() / "p.db");
    ASSERT_TRUE(pool);
    {
        auto c = (*pool)->acquire();
        // The table is created before BEGIN and so is committed on its own. Only the insert is
        // undone on return, which is why the count below finds the table and yields 0.
        ASSERT_TRUE((*c)->execute_batch("CREATE TABLE t (v INTEGER); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"));
    }
    auto c = (*pool)->acquire();
    ASSERT_TRUE(c);
    EXPECT_TRUE((*c)->autocommit());
    EXPECT_EQ(*(*c)->query_one<std::int64_t>("SELECT COUNT(*) FROM t"), 0);
}

// Reads run beside a writer's open transaction and see the last commit; a
// read connection refuses to write.
TEST(SqlitePool, ReadLaneRunsBesideAWriterAndRefusesWrites) {
    korvu::testing::TempDir dir;
    auto pool = Pool::open(dir.path() / "p.db");
    ASSERT_TRUE(pool);
    auto writer = (*pool)->acquire();
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->execute_batch("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)"));
    ASSERT_TRUE((*writer)->execute_batch("BEGIN IMMEDIATE; INSERT INTO t VALUES (2)"));
    auto reader = (*pool)->acquire_read();
    ASSERT_TRUE(reader);
    // The second row is not committed yet, so the count is 1. The same reader counts 2 after the
    // COMMIT, so it does not hold on to an old view between statements.
    EXPECT_EQ(*(*reader)->query_one<std::int64_t>("SELECT COUNT(*) FROM t"), 1);
    auto refused = (*reader)->execute("INSERT INTO t VALUES (3)");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("readonly"), std::string::npos) << refused.error().message();
    ASSERT_TRUE((*writer)->execute_batch("COMMIT"));
    EXPECT_EQ(*(*reader)->query_one<std::int64_t>("SELECT COUNT(*) FROM t"), 2);
}

// A watched table's counter moves with each commit that changed one of its
// rows, and with nothing else.
TEST(SqlitePool, WatchedTableCountsCommitsOfItsRows) {
    korvu::testing::TempDir dir;
    sqlite::PoolOptions options;
    // Watching goes by name and is set when the pool opens, before the table exists.
    options.watched_tables = {"w"};
    auto pool = Pool::open(dir.path() / "p.db", options);
    ASSERT_TRUE(pool);
    auto conn = (*pool)->acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch("CREATE TABLE w (v INTEGER); CREATE TABLE other (v INTEGER)"));
    auto gen = [&] { return (*pool)->table_generation("w"); };
    // Asking for a table that is not watched gives 0 and not an error.
    EXPECT_EQ((*pool)->table_generation("other"), 0u);  // not watched
    struct Case {
        const char* what;
        const char* sql;
        bool moves;
    };
    // The cases run in order on the same tables and build on each other: the delete finds its row
    // only because the committed transaction before it inserted 6. The test asks whether the
    // counter changed, not by how much, so the two inserts in one transaction need not count as
    // one or two.
    const Case cases[] = {
        {"insert", "INSERT INTO w VALUES (1)", true},
        {"update", "UPDATE w SET v = 2", true},
        {"update of no row", "UPDATE w SET v = 3 WHERE v = 99", false},
        {"another table", "INSERT INTO other VALUES (1)", false},
        {"read", "SELECT * FROM w", false},
        {"rolled back", "BEGIN IMMEDIATE; INSERT INTO w VALUES (5); ROLLBACK", false},
        {"committed transaction", "BEGIN IMMEDIATE; INSERT INTO w VALUES (6); INSERT INTO w VALUES (7); COMMIT", true},
        {"delete", "DELETE FROM w WHERE v = 6", true},
    };
    for (const auto& c : cases) {
        const auto before = gen();
        ASSERT_TRUE((*conn)->execute_batch(c.sql)) << c.what;
        EXPECT_EQ(gen() != before, c.moves) << c.what;
    }
    // A commit on another connection of the pool counts the same.
    auto second = (*pool)->acquire();
    ASSERT_TRUE(second);
    const auto before = gen();
    ASSERT_TRUE((*second)->execute("INSERT INTO w VALUES (8)"));
    EXPECT_NE(gen(), before);
}

// Borrowers that wait are served in arrival order, one connection given back
// each.
TEST(SqlitePool, WaitersAreServedInArrivalOrder) {
    korvu::testing::TempDir dir;
    sqlite::PoolOptions options;
    // With a single connection, everyone who asks while it is held has to queue.
    options.max_connections = 1;
    auto pool = Pool::open(dir.path() / "p.db", options);
    ASSERT_TRUE(pool);
    auto held = (*pool)->acquire();
    ASSERT_TRUE(held);
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            // Declared before the lock, so it is destroyed after it: each thread records its
            // number while it still holds the only connection. The recorded order is therefore the
            // order in which the connection was handed out.
            auto c = (*pool)->acquire();
            EXPECT_TRUE(c);
            std::lock_guard lock(mu);
            order.push_back(i);
        });
        // Gives thread i time to reach acquire before thread i + 1 starts. The first waiter queues
        // for about 120 ms in all, so the default acquire timeout has to be longer than that.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // queued before the next
    }
    // Starts the chain: the first waiter gets the connection, and each one passes it on when its
    // thread function ends.
    held = sqlite::PooledConnection();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ((*pool)->open_connections(), 1u);
}

TEST(PayloadGuard, LimitIsInclusive) {
    // 262144 is 256 times 1024. Exactly that many bytes pass and one more fails, with both numbers
    // in the message.
    EXPECT_TRUE(check_kb_payload_size("agent_runs.goal", 262144));
    auto over = check_kb_payload_size("agent_runs.goal", 262145);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              "KB metadata contract violation: 'agent_runs.goal' payload is 262145 bytes (limit 262144 bytes)");
}

TEST(PayloadGuard, MeasuresBytesNotCharacters) {
    // The check receives a size and not the text, so callers have to pass the byte count, which is
    // what size() gives for a string.
    EXPECT_TRUE(check_kb_payload_size("t.c", std::string(262144, 'a').size()));
    EXPECT_TRUE(check_kb_payload_size("t.c", std::string_view("").size()));
    auto over = check_kb_payload_size("t.c", std::string(262145, 'a').size());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "KB metadata contract violation: 't.c' payload is 262145 bytes (limit 262144 bytes)");
    std::string three_byte;
    // The euro sign takes three bytes in UTF-8, so 100000 characters become 300000 bytes. A count
    // of characters would stay under the limit and wrongly pass.
    for (int i = 0; i < 100000; ++i) three_byte += "€";
    auto wide = check_kb_payload_size("agent_steps.input_json", three_byte.size());
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().message(),
              "KB metadata contract violation: 'agent_steps.input_json' payload is 300000 bytes (limit 262144 bytes)");
}

TEST(PayloadGuard, MergesTagsInFirstSeenOrder) {
    // Tags of the first list keep their order, and unseen ones from the second follow. Items that
    // are not strings are dropped, and text that is not a JSON array counts as an empty list: in
    // the third case 1, null, {} and the second "a" go, and the object adds nothing. Trailing text
    // spoils a whole list, so the last case keeps only its second side. Letter case and spaces
    // count as differences, and an empty tag is kept.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {R"(["a","b"])", R"(["b","c"])", R"(["a","b","c"])"},
        {R"(["b","c"])", R"(["a","b"])", R"(["b","c","a"])"},
        {R"(["a",1,null,"a",{}])", R"({"x":"y"})", R"(["a"])"},
        {R"(["A"])", R"(["a"," a"])", R"(["A","a"," a"])"},
        {"nope", "[x", "[]"},
        {"", R"(["x"])", R"(["x"])"},
        {R"([""])", "[]", R"([""])"},
        {R"(["a"] trailing)", R"(["é"])", R"(["é"])"},
    };
    for (const auto& [a, b, want] : cases) EXPECT_EQ(merge_tags_json(a, b).value(), want) << a << " + " << b;

    Json big = Json::array();
    // The names with their quotes alone take 288890 bytes, already over the limit before commas
    // and brackets are added.
    for (int i = 0; i < 30000; ++i) big.push_back("tag" + std::to_string(i));
    // The size check is part of the merge, so callers get an error instead of a list too large to
    // store. The message names the column, although the caller passes only the two texts.
    auto over = merge_tags_json(to_json_text(big), "[]");
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().message().find("'catalog_datasets.tags_json'"), std::string::npos);
}

}  // namespace
}  // namespace korvu
