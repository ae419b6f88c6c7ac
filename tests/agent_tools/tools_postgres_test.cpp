// The query tools of agent runs on a PostgreSQL 15 server, with the model
// played by the provider fake: model SQL that calls a writing database
// function changes nothing, the server functions a read-only transaction lets
// through are refused, and the pooled connection is clean afterwards.
#include <gtest/gtest.h>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "tests/fakes/llm_provider_fake.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/pg_server.hpp"

namespace korvu {
namespace {

using fakes::LlmReply;
using testsupport::PgServer;

class ToolsPostgresTest : public testsupport::CoreFixture {
protected:
    void SetUp() override {
        std::string why;
        if (!server_.start(why)) GTEST_SKIP() << why;
        // A plain function (no SECURITY DEFINER) that writes when called.
        server_.exec(
            "CREATE TABLE stats (n int); INSERT INTO stats VALUES (1);"
            "CREATE FUNCTION refresh_stats() RETURNS int LANGUAGE sql AS 'UPDATE stats SET n = n + 1 RETURNING n'");
        core_ = build_core(std::make_shared<MemoryCredentialStore>());
        auto kb = KnowledgeBase::open(kb_dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        *core_->app->kb->lock() = *kb;
        use_openai("sk-tools-pg-test");
        ok("configure_postgres_engine", {{"host", "127.0.0.1"},
                                         {"port", server_.port()},
                                         {"database", "postgres"},
                                         {"username", PgServer::kUser},
                                         {"password", PgServer::kPassword},
                                         {"sslMode", "disable"}});
        schema_ = to_json_text(ok("get_schema_info", Json::object()));
    }
    void TearDown() override { core_.reset(); }

    //! Steps a new run for `goal` until it leaves "planned"/"running".
    Json drive(const std::string& goal) {
        const Json created = ok("create_agent_run", {{"request", {{"goal", goal}, {"schema_json", schema_}}}});
        Json view;
        for (int i = 0; i < 12; ++i) {
            view = ok("execute_agent_next_step",
                      {{"request", {{"run_id", created["run_id"]}, {"schema_json", schema_}}}});
            if (view.is_null() || (view["status"] != "running" && view["status"] != "planned")) break;
        }
        return view;
    }
    static std::string last_error(const Json& view) {
        std::string error;
        for (const auto& s : view["steps"])
            if (s["error_message"].is_string()) error = s["error_message"].get<std::string>();
        return error;
    }
    Json rows(const std::string& sql) { return ok("execute_query", {{"sql", sql}})["rows"]; }

    PgServer server_;
    testing::TempDir kb_dir_;
    fakes::LlmProviderFake fake_;
    fakes::ScopedLlmEndpoints endpoints_{fake_.base_url()};
    std::string schema_;
};

TEST_F(ToolsPostgresTest, ModelSqlNeitherWritesNorReachesTheServer) {
    // Generated, validated and executed: the guard passes the call, the
    // read-only transaction stops the function's UPDATE.
    fake_.set_default_answer("```sql\nSELECT refresh_stats()\n```");
    const Json generated = drive("refresh the statistics");
    ASSERT_EQ(generated["steps"].size(), 3u) << generated.dump();
    EXPECT_EQ(generated["steps"][2]["tool_name"], "execute_query");
    EXPECT_EQ(generated["status"], "failed");
    EXPECT_NE(last_error(generated).find("read-only transaction"), std::string::npos) << last_error(generated);

    struct Case {
        const char* sql;
        const char* error;  //!< part of the step's error
    };
    const Case cases[] = {
        {"SELECT refresh_stats()", "read-only transaction"},
        {"SELECT lo_import('/etc/hostname')", "Refused to run agent SQL: function lo_import is not allowed"},
        {"SELECT set_config('default_transaction_read_only', 'on', false)",
         "Refused to run agent SQL: function set_config is not allowed"},
        {"SELECT pg_read_file('PG_VERSION')", "Refused to run agent SQL: function pg_read_file is not allowed"},
        {"SELECT pg_advisory_lock(1)", "Refused to run agent SQL: function pg_advisory_lock is not allowed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string goal = "sample case " + std::to_string(++n);
        Json step = {{"tool", "sample.representative"},
                     {"rationale", "scripted"},
                     {"input_overrides", {{"sql", c.sql}}}};
        fake_.on({.contains = "Goal: " + goal},
                 LlmReply::answer(to_json_text(Json{{"lane", "sql_bi"}, {"planned_tools", Json::array({step})}})));
        const Json view = drive(goal);
        EXPECT_EQ(view["status"], "failed") << c.sql;
        EXPECT_NE(last_error(view).find(c.error), std::string::npos) << c.sql << " -> " << last_error(view);
    }

    EXPECT_EQ(rows("SELECT n FROM stats"), Json::parse("[[1]]"));
    EXPECT_EQ(rows("SELECT count(*) FROM pg_largeobject_metadata"), Json::parse("[[0]]"));
    // The connections the runs used are as fresh: not read-only, and a
    // person's statement still writes.
    EXPECT_EQ(rows("SELECT current_setting('default_transaction_read_only')"), Json::parse(R"([["off"]])"));
    EXPECT_EQ(rows("SELECT refresh_stats()"), Json::parse("[[2]]"));
}

}  // namespace
}  // namespace korvu
