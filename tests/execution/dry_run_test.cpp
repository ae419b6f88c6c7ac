/*
 * Checks what a dry run reports for a query, depending on the engine held in the shared
 * application state. Each test creates its own AppState, stores an engine through the locked slot
 * and passes SQL with an empty JSON object to dry_run_for_engine. With the local files engine the
 * SQL itself is judged, while for the other kinds tried here the report follows from the kind
 * alone.
 */
#include <gtest/gtest.h>

#include "app/execution/active_engine.hpp"
#include "app/execution/dry_run.hpp"
#include "query_engine/local_files.hpp"
#include "tests/execution/fixtures.hpp"

namespace korvu {
namespace {

TEST(DryRunForEngine, EmbeddedEngineChecksOneReadOnlyStatement) {
    testing::TempDir dir;
    dir.write("t.csv", "a\n1\n");
    auto app = AppState::create();
    auto engine = LocalFilesEngine::create(dir.path().string());
    // The && keeps load_tables from being called on a failed create, and the fatal assert stops
    // the test before the result is dereferenced for the slot.
    ASSERT_TRUE(engine && (*engine)->load_tables());
    *app->engine->lock() = *engine;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"SELECT a FROM t;;", std::nullopt},
        {"WITH x AS (SELECT 1) SELECT * FROM x", std::nullopt},
        {"SELECT 1; SELECT 2", "Only a single SQL statement is allowed"},
        {"DELETE FROM t", "Only read-only SELECT/CTE queries are allowed"},
        // The statement count is checked before the statement kind.
        {"SELECT a FROM t; DELETE FROM t", "Only a single SQL statement is allowed"},
        {"DELETE FROM t; DROP TABLE t", "Only a single SQL statement is allowed"},
        {"SELECT 1; ", std::nullopt},  // a blank after the last ';' stops the trimming, not the check
        {";;", "SQL parser produced no statements"},
        {"-- nothing here", "SQL parser produced no statements"},
    };
    for (const auto& [sql, error] : cases) {
        auto report = dry_run_for_engine(*app, sql, "{}");
        // An empty expected error means ok must be true, so "SELECT 1; SELECT 2" has to give both
        // ok == false and its message.
        EXPECT_EQ(report.ok, !error) << sql;
        EXPECT_EQ(report.error, error) << sql;
        EXPECT_EQ(report.engine, kEmbeddedDryRunEngine);
        EXPECT_FALSE(report.estimated_bytes);
    }
    auto bad = dry_run_for_engine(*app, "SELEC 1", "{}");
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.error->starts_with("SQL syntax error: ")) << *bad.error;
}

TEST(DryRunForEngine, OtherKindsGetAFixedReport) {
    auto app = AppState::create();
    // No engine has been stored yet, and a report still comes back, with "unknown" in the place of
    // a kind.
    EXPECT_EQ(dry_run_for_engine(*app, "SELECT 1", "{}").engine, "unknown_no_dryrun");
    const std::pair<std::string_view, std::string> cases[] = {
        {"trino", "trino_explain_skipped"},
        {"postgresql", "postgresql_explain_skipped"},
        {"redshift", "redshift_explain_skipped"},
        {"rest_json", "rest_json_no_dryrun"},
        {"mongodb", "mongodb_no_dryrun"},
    };
    for (const auto& [kind, word] : cases) {
        auto engine = std::make_shared<testing::FakeEngine>();
        engine->kind = kind;
        *app->engine->lock() = engine;
        // The embedded engine refuses a DELETE, so ok without an error shows that the statement is
        // not judged for these kinds.
        auto report = dry_run_for_engine(*app, "DELETE FROM x", "{}");
        EXPECT_TRUE(report.ok);
        EXPECT_EQ(report.engine, word);
        EXPECT_FALSE(report.error);
    }
}

}  // namespace
}  // namespace korvu
