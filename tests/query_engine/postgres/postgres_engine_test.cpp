// The PostgreSQL engine against a real PostgreSQL 15 server: value conversion,
// the pool, SSL modes on a server without TLS, cancelling, read-only runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "query_engine/postgres/postgres_engine.hpp"
#include "tests/support/pg_server.hpp"

namespace korvu {
namespace {

using testsupport::PgServer;

class PostgresEngineTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!server_.start(why)) GTEST_SKIP() << why;
    }
    PostgresConnectionSettings settings(std::string ssl_mode = "disable") const {
        return {"127.0.0.1", static_cast<std::uint16_t>(server_.port()), "postgres", PgServer::kUser,
                PgServer::kPassword, std::move(ssl_mode)};
    }
    std::shared_ptr<PostgresEngine> engine() {
        auto e = PostgresEngine::connect(settings());
        EXPECT_TRUE(e) << e.error().message();
        return e ? *e : nullptr;
    }
    PgServer server_;
};

TEST_F(PostgresEngineTest, ValuesConvertByColumnType) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    struct Case {
        const char* sql;
        std::vector<std::string> columns;
        Json row;
    };
    const Case cases[] = {
        {"SELECT 1::int AS a, 2.5::real AS b, 3::numeric AS c, true AS d", {"a", "b", "c", "d"},
         Json::array({1, 2.5, 3.0, true})},
        {"SELECT 'NaN'::float8 AS n, 'Infinity'::float8 AS i, NULL::bigint AS z, '-Infinity'::numeric AS m",
         {"n", "i", "z", "m"}, Json::array({nullptr, nullptr, nullptr, nullptr})},
        {"SELECT (-9223372036854775807 - 1)::int8 AS lo, 32767::int2 AS s, false AS f", {"lo", "s", "f"},
         Json::array({INT64_MIN, 32767, false})},
        // Outside the numeric and boolean types every value answers its text form.
        {"SELECT '2024-03-01 10:11:12.5+02'::timestamptz AT TIME ZONE 'UTC' AS ts, "
         "'0f6b1c1e-3f0a-4c2e-9d38-5b1c1f0a2e11'::uuid AS u, '{\"k\": [1, 2]}'::jsonb AS j, 'x'::varchar AS v",
         {"ts", "u", "j", "v"},
         Json::array({"2024-03-01T08:11:12.5", "0f6b1c1e-3f0a-4c2e-9d38-5b1c1f0a2e11", "{\"k\": [1, 2]}", "x"})},
        {"SELECT '2024-03-01'::date AS d, '10:11:12'::time AS t, ARRAY[1,2] AS a, 'ab'::char(4) AS c",
         {"d", "t", "a", "c"}, Json::array({"2024-03-01", "10:11:12", "{1,2}", "ab  "})},
        {"SELECT 1 AS x, 2 AS x", {"x", "x"}, Json::array({1, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto r = pg->execute_query(c.sql);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->columns, c.columns);
        ASSERT_EQ(r->row_count, 1u);
        EXPECT_EQ(Json(r->rows[0]), c.row);
    }
}

TEST_F(PostgresEngineTest, TimestampWithZoneKeepsItsOffset) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    // The pool may hand the next statement another connection, so zone and value go together.
    auto z = pg->execute_query(
        "SELECT x FROM (SELECT set_config('TimeZone', 'Asia/Kolkata', false)) s, "
        "LATERAL (SELECT '2024-03-01 00:00:00+00'::timestamptz AS x) v");
    ASSERT_TRUE(z) << z.error().message();
    EXPECT_EQ(z->rows.at(0).at(0), "2024-03-01T05:30:00+05:30");
    auto utc = pg->execute_query(
        "SELECT x FROM (SELECT set_config('TimeZone', 'UTC', false)) s, "
        "LATERAL (SELECT '2024-03-01 00:00:00+00'::timestamptz AS x) v");
    ASSERT_TRUE(utc) << utc.error().message();
    EXPECT_EQ(utc->rows.at(0).at(0), "2024-03-01T00:00:00+00:00");
}

TEST_F(PostgresEngineTest, StatementsWithoutRowsAndRefusedTexts) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    for (const char* sql : {"CREATE TABLE t (id int)", "INSERT INTO t VALUES (1)", "SELECT id FROM t WHERE id > 5"}) {
        auto r = pg->execute_query(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
        EXPECT_TRUE(r->columns.empty()) << sql;
        EXPECT_EQ(r->row_count, 0u) << sql;
    }
    auto two = pg->execute_query("SELECT 1; SELECT 2");
    ASSERT_FALSE(two);
    EXPECT_NE(two.error().message().find("cannot insert multiple commands into a prepared statement"),
              std::string::npos)
        << two.error().message();
    // A NUL would cut the statement short in the client: refused, not truncated.
    auto nul = pg->execute_query(std::string_view("SELECT 1\0; DROP TABLE t", 24));
    EXPECT_FALSE(nul);
    EXPECT_TRUE(pg->execute_query("SELECT id FROM t")) << "the table is still there";
    auto missing = pg->execute_query("SELECT * FROM no_such_table");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("relation \"no_such_table\" does not exist"), std::string::npos);
}

TEST_F(PostgresEngineTest, SchemaListsPublicOnlyInOrdinalOrder) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    auto empty = pg->fetch_schema();
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->tables.empty());
    EXPECT_FALSE(empty->engine_kind);
    server_.exec(
        "CREATE TABLE orders (id bigint NOT NULL, note text, placed timestamp);"
        "CREATE VIEW big_orders AS SELECT id FROM orders;"
        "CREATE SCHEMA other; CREATE TABLE other.hidden (x int);"
        "CREATE EXTENSION citext; CREATE TABLE people (name citext);"
        "INSERT INTO people VALUES ('Ana')");
    auto schema = pg->fetch_schema();
    ASSERT_TRUE(schema) << schema.error().message();
    std::map<std::string, std::vector<std::tuple<std::string, std::string, bool>>> got;
    for (const auto& t : schema->tables)
        for (const auto& c : t.columns) got[t.name].emplace_back(c.name, c.data_type, c.nullable);
    using Col = std::tuple<std::string, std::string, bool>;
    EXPECT_EQ(got["orders"], (std::vector<Col>{{"id", "bigint", false},
                                               {"note", "text", true},
                                               {"placed", "timestamp without time zone", true}}));
    EXPECT_EQ(got["big_orders"], (std::vector<Col>{{"id", "bigint", true}}));
    EXPECT_EQ(got.count("hidden"), 0u);
    EXPECT_EQ(got.size(), 3u);
    // A type the engine has no OID for in advance still answers its text.
    auto people = pg->execute_query("SELECT name FROM people");
    ASSERT_TRUE(people) << people.error().message();
    EXPECT_EQ(people->rows.at(0).at(0), "Ana");
}

TEST_F(PostgresEngineTest, SslModesOnAServerWithoutTls) {
    struct Case {
        const char* mode;
        bool connects;
    };
    const Case cases[] = {{"disable", true}, {"PREFER", true}, {"allow", true}, {"", true},
                          {"bogus", true},   {"require", false}, {"Verify_Full", false}, {"verify-ca", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto e = PostgresEngine::connect(settings(c.mode));
        EXPECT_EQ(bool(e), c.connects) << (e ? "" : e.error().message());
        if (!e) {
            EXPECT_NE(e.error().message().find("SSL"), std::string::npos) << e.error().message();
        }
    }
    auto bad = PostgresEngine::connect({"127.0.0.1", static_cast<std::uint16_t>(server_.port()), "postgres",
                                        PgServer::kUser, "wrong-password", "disable"});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("password authentication failed"), std::string::npos);
    auto nodb = PostgresEngine::connect({"127.0.0.1", static_cast<std::uint16_t>(server_.port()), "no_such_db",
                                         PgServer::kUser, PgServer::kPassword, "disable"});
    ASSERT_FALSE(nodb);
    EXPECT_NE(nodb.error().message().find("\"no_such_db\" does not exist"), std::string::npos);
}

TEST_F(PostgresEngineTest, SixStatementsShareFiveConnections) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    std::vector<std::future<Result<QueryResult>>> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back(std::async(std::launch::async, [&] {
            return pg->execute_query("SELECT pg_backend_pid() AS pid FROM pg_sleep(0.4)");
        }));
    std::set<std::int64_t> pids;
    for (auto& f : runs) {
        auto r = f.get();
        ASSERT_TRUE(r) << r.error().message();
        pids.insert(r->rows.at(0).at(0).get<std::int64_t>());
    }
    EXPECT_EQ(pids.size(), 5u) << "five at once, the sixth waits for a free one";
}

TEST_F(PostgresEngineTest, CancelStopsTheRunningStatementOnly) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    CancelToken token;
    auto run = std::async(std::launch::async, [&] { return pg->execute_query_cancellable("SELECT pg_sleep(30)", token); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    token.cancel();
    auto r = run.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kInterruptedMessage);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The connection went back healthy.
    auto after = pg->execute_query("SELECT 7 AS n");
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->rows.at(0).at(0), 7);
    CancelToken early;
    early.cancel();
    auto refused = pg->execute_capped("SELECT 1", ResultCaps{}, early);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), kInterruptedMessage);
}

TEST_F(PostgresEngineTest, ReadOnlyRunRefusesWrites) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    server_.exec("CREATE TABLE kept (id int); INSERT INTO kept VALUES (1)");
    CancelToken token;
    const char* writes[] = {"INSERT INTO kept VALUES (2)", "DELETE FROM kept", "CREATE TABLE made (x int)",
                            "WITH d AS (DELETE FROM kept RETURNING id) SELECT * FROM d"};
    for (const char* sql : writes) {
        auto r = pg->execute_read_only(sql, token);
        ASSERT_FALSE(r) << sql;
        EXPECT_NE(r.error().message().find("read-only transaction"), std::string::npos) << r.error().message();
    }
    auto read = pg->execute_read_only("SELECT count(*) AS n FROM kept", token);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->rows.at(0).at(0), 1);
    // Through the engine interface, system SQL gets the same protection.
    QueryEngine& any = *pg;
    auto system = any.execute_system_query("INSERT INTO kept VALUES (9)", token);
    ASSERT_FALSE(system);
    EXPECT_NE(system.error().message().find("read-only transaction"), std::string::npos);
    // The connection left the transaction: a normal statement writes again.
    ASSERT_TRUE(pg->execute_query("INSERT INTO kept VALUES (3)"));
    EXPECT_EQ(pg->execute_query("SELECT count(*) FROM kept")->rows.at(0).at(0), 2);
}

// SQL no person wrote, on the capped path the tools and jobs take: a database
// function that writes fails, and what the statement did to its session (a
// setting, a session lock) does not reach the next user of the connection.
TEST_F(PostgresEngineTest, ReadOnlyCappedRunLeavesDataAndSessionAsTheyWere) {
    server_.exec(
        "CREATE TABLE stats (n int); INSERT INTO stats VALUES (1);"
        "CREATE FUNCTION refresh_stats() RETURNS int LANGUAGE sql AS 'UPDATE stats SET n = n + 1 RETURNING n'");
    // One connection: whatever the pool hands out next is the one the run used.
    auto pg = engine();
    ASSERT_TRUE(pg);
    CancelToken token;
    const ResultCaps caps{10, 1'000'000};
    QueryEngine& any = *pg;
    struct Case {
        const char* sql;
        const char* error;  //!< part of the server's refusal; null: the statement runs
    };
    const Case cases[] = {
        {"SELECT refresh_stats()", "read-only transaction"},
        // READ ONLY lets this one through (the model-SQL check refuses it); the rollback undoes it.
        {"SELECT lo_import('/etc/hostname')", nullptr},
        {"SELECT set_config('default_transaction_read_only', 'off', false)", nullptr},
        {"SELECT set_config('work_mem', '77MB', false)", nullptr},
        {"SELECT pg_advisory_lock(4242)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto r = any.execute_system_capped(c.sql, caps, token);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
        } else {
            EXPECT_TRUE(r) << r.error().message();
        }
    }
    auto n = pg->execute_query("SELECT n FROM stats");
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->rows.at(0).at(0), 1);
    auto session = pg->execute_query(
        "SELECT current_setting('default_transaction_read_only'), current_setting('work_mem'), "
        "current_setting('DateStyle'), (SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'), "
        "(SELECT count(*) FROM pg_largeobject_metadata)");
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_EQ(Json(session->rows.at(0)), Json::array({"off", "4MB", "ISO, MDY", 0, 0}));
    // The plain path still writes, on the same pool.
    ASSERT_TRUE(pg->execute_query("SELECT refresh_stats()"));
    EXPECT_EQ(pg->execute_query("SELECT n FROM stats")->rows.at(0).at(0), 2);

    // The answer is the same as the plain capped path's.
    const char* read = "SELECT g FROM generate_series(1, 30) g";
    auto held = any.execute_system_capped(read, caps, token);
    auto plain = pg->execute_capped(read, caps, token);
    ASSERT_TRUE(held && plain);
    EXPECT_EQ(held->json, plain->json);
    EXPECT_TRUE(held->truncated);

    // Redshift has no DISCARD: its connection is closed after the run instead.
    auto rs = RedshiftEngine::connect(settings());
    ASSERT_TRUE(rs) << rs.error().message();
    ASSERT_TRUE((*rs)->execute_system_capped("SELECT set_config('work_mem', '77MB', false), pg_advisory_lock(7)",
                                             caps, token));
    auto after = (*rs)->execute_query(
        "SELECT current_setting('work_mem'), (SELECT count(*) FROM pg_locks WHERE locktype = 'advisory')");
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(Json(after->rows.at(0)), Json::array({"4MB", 0}));
}

TEST_F(PostgresEngineTest, CappedAnswerMatchesTheWholeAnswer) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    const char* sql =
        "SELECT g AS id, g * 0.5::float8 AS half, 'r' || g AS label, g % 2 = 0 AS even, NULL::int AS none, "
        "'2024-01-01 00:00:00'::timestamp + g * interval '1 second' AS at FROM generate_series(1, 50) g";
    CancelToken token;
    auto capped = pg->execute_capped(sql, ResultCaps{20, 1'000'000}, token);
    ASSERT_TRUE(capped) << capped.error().message();
    auto whole = pg->execute_query(sql);
    ASSERT_TRUE(whole);
    auto expected = cap_query_result(*whole, ResultCaps{20, 1'000'000});
    EXPECT_EQ(capped->json, expected.json);
    EXPECT_TRUE(capped->truncated);
    auto none = pg->execute_capped("SELECT 1 AS a WHERE false", ResultCaps{}, token);
    ASSERT_TRUE(none);
    EXPECT_EQ(Json::parse(none->json)["columns"], Json::array());
}

// A result larger than the cap is read only up to the cap: the statement is
// stopped there, so rows past it are never produced for the answer. Here the
// rows past the first 2,000 would fail the statement: a reader that fetched
// the whole result first would answer that error instead of the kept rows.
TEST_F(PostgresEngineTest, ResultsLargerThanTheCapStopAtTheCap) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    const char* sql = "SELECT g, 'row ' || g AS label, CASE WHEN g <= 2000 THEN g ELSE 1 / (g - g) END AS v "
                      "FROM generate_series(1, 5000000) g";
    for (const ResultCaps caps : {ResultCaps{100, 1'000'000}, ResultCaps{100'000, 400}}) {
        CancelToken token;
        auto capped = pg->execute_capped(sql, caps, token);
        ASSERT_TRUE(capped) << capped.error().message();
        EXPECT_TRUE(capped->truncated);
        EXPECT_LE(capped->row_count, 100u);
        EXPECT_GT(capped->row_count, 0u);
        auto read_only = pg->execute_capped_read_only(sql, caps, token);
        ASSERT_TRUE(read_only) << read_only.error().message();
        EXPECT_EQ(read_only->json, capped->json);
    }
    // The connection is clean for the next statement after the stop.
    auto next = pg->execute_query("SELECT 1 AS one");
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->rows.at(0).at(0), 1);
    // An error before the cap is still the statement's error.
    CancelToken token;
    auto failed = pg->execute_capped("SELECT 1 / (g - g) FROM generate_series(1, 10) g", ResultCaps{100, 1'000'000}, token);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("division by zero"), std::string::npos) << failed.error().message();
}

// The capped answer of each kind of text equals its whole answer cut at the
// cap, whether the server could stop at the cap itself (a query, with a
// trailing semicolon or comment, a sorted one, duplicate column names) or the
// text is no query a FROM clause takes and runs as written (a data-modifying
// WITH, SELECT INTO, SHOW). On the read-only road the second kind still gets
// its own answer or its own error, not an aborted transaction.
TEST_F(PostgresEngineTest, CappedTextsOfEveryKindAnswerAsWritten) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    ASSERT_TRUE(pg->execute_query("CREATE TABLE capped_kinds AS SELECT generate_series(1, 30) AS id"));
    struct Case {
        const char* sql;
        bool read_only_refuses;  // the statement writes: the read-only road answers an error
    };
    const Case cases[] = {
        {"SELECT id FROM capped_kinds ORDER BY id DESC", false},
        {"  select id, id AS id FROM capped_kinds ORDER BY id;  \n", false},
        {"SELECT id FROM capped_kinds ORDER BY id -- newest last", false},
        {"/* kinds */ (SELECT id FROM capped_kinds WHERE id < 5) UNION ALL (SELECT 100) ORDER BY 1", false},
        {"VALUES (3), (1), (2)", false},
        {"TABLE capped_kinds", false},
        {"WITH moved AS (UPDATE capped_kinds SET id = id WHERE id <= 12 RETURNING id) SELECT id FROM moved ORDER BY id", true},
        {"SELECT id INTO capped_copy FROM capped_kinds", true},
        {"SHOW search_path", false},
    };
    const ResultCaps caps{10, 1'000'000};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        CancelToken token;
        auto read_only = pg->execute_capped_read_only(c.sql, caps, token);
        EXPECT_EQ(!read_only, c.read_only_refuses) << (read_only ? read_only->json : read_only.error().message());
        if (!read_only) {
            EXPECT_NE(read_only.error().message().find("read-only transaction"), std::string::npos)
                << read_only.error().message();
        }
        auto capped = pg->execute_capped(c.sql, caps, token);
        ASSERT_TRUE(capped) << capped.error().message();
        ASSERT_TRUE(pg->execute_query("DROP TABLE IF EXISTS capped_copy"));
        auto whole = pg->execute_query(c.sql);
        ASSERT_TRUE(whole) << whole.error().message();
        ASSERT_TRUE(pg->execute_query("DROP TABLE IF EXISTS capped_copy"));
        EXPECT_EQ(capped->json, cap_query_result(*whole, caps).json);
        if (read_only) {
            EXPECT_EQ(read_only->json, capped->json);
        }
    }
    // A statement that fails as it runs fails once: it is not run a second time.
    ASSERT_TRUE(pg->execute_query("CREATE SEQUENCE capped_calls"));
    CancelToken token;
    auto failed = pg->execute_capped("SELECT CASE WHEN nextval('capped_calls') > 0 THEN 1 / 0 END AS v", caps, token);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("division by zero"), std::string::npos) << failed.error().message();
    auto calls = pg->execute_query("SELECT last_value FROM capped_calls");
    ASSERT_TRUE(calls) << calls.error().message();
    EXPECT_EQ(calls->rows.at(0).at(0), 1);
    // A name the server does not know answers the server's own words for the text as written.
    auto unknown = pg->execute_capped_read_only("SELECT nope FROM capped_kinds", caps, token);
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message().find("column \"nope\" does not exist"), std::string::npos) << unknown.error().message();
}

// A text cell longer than the byte cap is measured from libpq's length and
// refused before it is copied; the answer is the whole answer capped: at the
// cap, one byte past it, and with escapes only an exact measure tells apart.
TEST_F(PostgresEngineTest, LongTextCellsEndTheCappedAnswer) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    const struct {
        const char* sql;
        std::uint64_t kept;
    } cases[] = {
        {"SELECT repeat('x', 96) AS s", 1},  // ["x…x"]: exactly 100 bytes
        {"SELECT repeat('x', 97) AS s", 0},
        {"SELECT repeat(chr(1), 16) AS s", 1},  // 16 × \u0001: 100 bytes
        {"SELECT repeat(chr(1), 17) AS s", 0},  // fits unescaped, not escaped
        {"SELECT g AS id, CASE WHEN g = 3 THEN repeat('y', 100000) ELSE 'ok' END AS s "
         "FROM generate_series(1, 5) g ORDER BY g", 2},
    };
    for (const auto& c : cases) {
        const ResultCaps caps{100, 100};
        CancelToken token;
        auto capped = pg->execute_capped(c.sql, caps, token);
        ASSERT_TRUE(capped) << c.sql << ": " << capped.error().message();
        auto whole = pg->execute_query(c.sql);
        ASSERT_TRUE(whole) << c.sql;
        EXPECT_EQ(capped->json, cap_query_result(*whole, caps).json) << c.sql;
        EXPECT_EQ(capped->row_count, c.kept) << c.sql;
        EXPECT_EQ(capped->truncated, c.kept < whole->rows.size()) << c.sql;
    }
}

// Cells of every type the writer tells apart, pinned to the bytes the answer
// had before the writer wrote straight from libpq's text: numbers in every
// form the server prints (signed zero, trailing zeros, more digits than a
// double keeps, exponents, values past a double's range), NULLs of each
// kind, timestamps of every shape and texts that need escapes.
TEST_F(PostgresEngineTest, CappedCellsKeepTheirBytes) {
    auto pg = engine();
    ASSERT_TRUE(pg);
    const struct {
        const char* sql;
        const char* row;
    } cases[] = {
        {"SELECT 0::int2, '-32768'::int2, 2147483647::int4, '-2147483648'::int4, 9223372036854775807::int8, NULL::int4",
         R"x([0,-32768,2147483647,-2147483648,9223372036854775807,null])x"},
        {"SELECT 0::float8, '-0'::float8, 0.5::float8, -1.25::float8, 250::float8, 0.1::float8, 1e15::float8, "
         "1e16::float8, 123456789012345678::float8, 1e-5::float8, 1.5e-6::float8, 1e300::float8, 5e-324::float8, "
         "0.1::float8 + 0.2::float8, 'NaN'::float8, '-Infinity'::float8, NULL::float8",
         R"x([0.0,-0.0,0.5,-1.25,250.0,0.1,1000000000000000.0,1e+16,1.2345678901234568e+17,0.00001,1.5e-6,1e+300,5e-324,0.30000000000000004,null,null,null])x"},
        {"SELECT 1.5::float4, 0.1::float4, 3.4028235e38::float4, '-0'::float4, 16777217::float4",
         R"x([1.5,0.1,3.4028235e+38,-0.0,16777216.0])x"},
        {"SELECT 0::numeric, 0.000::numeric, -0.0::numeric, 12.3400::numeric, 007.50::numeric, -0.00001234::numeric, "
         "0.000001234::numeric, 1234567890123456::numeric, 12345678901234567::numeric, "
         "0.123456789012345678::numeric, 9999999999999999.5::numeric, 100000000000000000000::numeric, "
         "('1' || repeat('0', 400))::numeric, 'NaN'::numeric, NULL::numeric",
         R"x([0.0,0.0,0.0,12.34,7.5,-0.00001234,1.234e-6,1234567890123456.0,1.2345678901234568e+16,0.12345678901234568,1e+16,1e+20,null,null,null])x"},
        {"SELECT true, false, NULL::bool",
         R"x([true,false,null])x"},
        {"SELECT '2024-01-02 03:04:05'::timestamp, '2024-01-02 03:04:05.123456'::timestamp, "
         "'infinity'::timestamp, '-infinity'::timestamp, '0044-03-15 12:00:00 BC'::timestamp, "
         "'12345-01-01 00:00:00'::timestamp, NULL::timestamp",
         R"x(["2024-01-02T03:04:05","2024-01-02T03:04:05.123456","infinity","-infinity","0044-03-15 (BC) 12:00:00","12345-01-01 00:00:00",null])x"},
        // Dates before year 1 carry the era as the local engine writes it.
        {"SELECT '0044-03-15 BC'::date, 'infinity'::date, '-infinity'::date, "
         "'0001-12-31 23:00:00+00 BC'::timestamptz AT TIME ZONE 'UTC', "
         "x FROM (SELECT set_config('TimeZone', 'UTC', false)) s, LATERAL (VALUES ('0001-12-31 23:00:00+00 BC'::timestamptz)) v(x)",
         R"x(["0044-03-15 (BC)","infinity","-infinity","0001-12-31 (BC) 23:00:00","0001-12-31 (BC) 23:00:00+00:00"])x"},
        {"SELECT x FROM (SELECT set_config('TimeZone', 'Asia/Kolkata', false)) s, LATERAL (VALUES "
         "('2024-03-01 00:00:00.25+00'::timestamptz), ('infinity'::timestamptz), ('1900-01-01 00:00:00+00'::timestamptz), "
         "(NULL::timestamptz)) v(x)",
         R"x(["2024-03-01T05:30:00.25+05:30"],["infinity"],["1900-01-01T05:21:10+05:21:10"],[null])x"},
        {"SELECT ''::text, 'quote \" back \\ slash'::text, E'tab\\tnew\\nline\\x01'::text, 'héllo ☃ 😀'::text, "
         "'x'::varchar, 'ab'::char(4), NULL::text",
         R"x(["","quote \" back \\ slash","tab\tnew\nline\u0001","héllo ☃ 😀","x","ab  ",null])x"},
        {"SELECT '2024-03-01'::date, '10:11:12.5'::time, '10:11:12+02'::timetz, '1 day 02:03:04'::interval, "
         "'0f6b1c1e-3f0a-4c2e-9d38-5b1c1f0a2e11'::uuid, '{\"k\": [1, 2]}'::jsonb, ARRAY[1,NULL,3], "
         "'\\x00ff'::bytea, 12.5::money, '192.168.0.1/24'::inet, 'a'::\"char\", 1::oid",
         R"x(["2024-03-01","10:11:12.5","10:11:12+02","1 day 02:03:04","0f6b1c1e-3f0a-4c2e-9d38-5b1c1f0a2e11","{\"k\": [1, 2]}","{1,NULL,3}","\\x00ff","$12.50","192.168.0.1/24","a","1"])x"},
    };
    for (const auto& c : cases) {
        CancelToken token;
        auto capped = pg->execute_capped(c.sql, ResultCaps{}, token);
        ASSERT_TRUE(capped) << c.sql << ": " << capped.error().message();
        const auto& json = capped->json;
        const auto from = json.find("\"rows\":[") + 8;
        const std::string row = json.substr(from, json.find("],\"row_count\"") - from);
        EXPECT_EQ(row, c.row) << c.sql;
        auto whole = pg->execute_query(c.sql);
        ASSERT_TRUE(whole) << c.sql;
        EXPECT_EQ(json, cap_query_result(*whole, ResultCaps{}).json) << c.sql;
    }
}

TEST_F(PostgresEngineTest, RedshiftEngineDiffersOnlyInKind) {
    auto rs = RedshiftEngine::connect(settings());
    ASSERT_TRUE(rs) << rs.error().message();
    EXPECT_EQ((*rs)->engine_kind_name(), "redshift");
    EXPECT_EQ(engine()->engine_kind_name(), "postgresql");
    EXPECT_EQ((*rs)->execute_query("SELECT 2 AS n")->rows.at(0).at(0), 2);
}

}  // namespace
}  // namespace korvu
