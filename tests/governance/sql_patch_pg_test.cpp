// Approved SQL patches on a real PostgreSQL 15 server run inside a READ ONLY
// transaction: a query that passes the syntax check but would write is
// stopped by the server, and the proposal stays pending.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "app/execution/active_engine.hpp"
#include "query_engine/postgres/postgres_engine.hpp"
#include "tests/governance/decisions_fixture.hpp"
#include "tests/support/pg_server.hpp"

namespace korvu {
namespace {

using testsupport::PgServer;

class PgSqlPatch : public testsupport::DecisionFixture {
protected:
    void SetUp() override {
        std::string why;
        if (!server_.start(why)) GTEST_SKIP() << why;
        server_.exec("CREATE TABLE t (id int); INSERT INTO t VALUES (1), (2); CREATE SEQUENCE s;");
        auto engine = PostgresEngine::connect({"127.0.0.1", static_cast<std::uint16_t>(server_.port()), "postgres",
                                               PgServer::kUser, PgServer::kPassword, "disable"});
        ASSERT_TRUE(engine) << engine.error().message();
        DecisionFixture::SetUp();
        *app_->engine->lock() = *engine;
    }
    PgServer server_;
};

TEST_F(PgSqlPatch, RunsReadOnly) {
    const auto writes = enqueue("sql_patch", R"j({"sql":"SELECT nextval('s')"})j");
    const std::string refused = refuse(writes);
    EXPECT_TRUE(refused.starts_with("sql_patch execution failed: ")) << refused;
    EXPECT_NE(refused.find("read-only transaction"), std::string::npos) << refused;
    EXPECT_EQ(status_of(writes), "pending");

    const auto server_file = enqueue("sql_patch", R"j({"sql":"SELECT pg_read_file('/etc/hostname')"})j");
    EXPECT_TRUE(refuse(server_file).starts_with("sql_patch execution failed: "));

    const auto reads = enqueue("sql_patch", R"({"sql":"SELECT COUNT(*) FROM t"})");
    EXPECT_EQ(approve(reads)["status"], "approved");
    EXPECT_EQ(facts("applied_patches"), 1);
    // The refused nextval never advanced the sequence.
    PGconn* conn = PQconnectdb(server_.conninfo().c_str());
    PGresult* r = PQexec(conn, "SELECT last_value, is_called FROM s");
    EXPECT_STREQ(PQgetvalue(r, 0, 1), "f");
    PQclear(r);
    PQfinish(conn);
}

}  // namespace
}  // namespace korvu
