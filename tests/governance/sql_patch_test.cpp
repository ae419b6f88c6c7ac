// Approved SQL patches on the embedded engine: only one read-only query runs;
// anything that would write or read outside the data is refused before the
// proposal is claimed, and leaves files and proposal as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/execution/active_engine.hpp"
#include "query_engine/local_files.hpp"
#include "tests/governance/decisions_fixture.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;

// Gives each test a data directory with one small CSV file, installs a local-files engine over it
// as the active engine, and decides SQL patches through the inherited `enqueue`, `approve` and
// `refuse`. The base set-up runs before the engine is put into `app_`. A refusal is checked from
// several sides: the error text, the proposal's status, the recorded facts and, through `listing`,
// the files themselves.
class SqlPatch : public testsupport::DecisionFixture {
protected:
    void SetUp() override {
        DecisionFixture::SetUp();
        fs::create_directories(data_);
        std::ofstream(data_ / "events.csv") << "id,amount\n1,2\n2,4\n";
        auto e = LocalFilesEngine::create(data_.string());
        ASSERT_TRUE(e);
        ASSERT_TRUE((*e)->load_tables());
        set_active_engine(*app_, *e);
    }
    // Joins the name and content of each file, so an added, removed or altered file changes the
    // string.
    std::string listing() {
        std::ostringstream out;
        for (const auto& entry : fs::directory_iterator(data_)) {
            std::ifstream in(entry.path());
            out << entry.path().filename().string() << ":" << in.rdbuf() << ";";
        }
        return out.str();
    }
    fs::path data_ = dir_.path() / "data";
};

TEST_F(SqlPatch, WritingOrOutsideReadingTextIsRefused) {
    const std::string before = listing();
    const std::string target = (data_ / "out.csv").string();
    // The COPY would create out.csv inside the data directory, which `listing` would show. The
    // last text only reads, but holds two statements.
    const std::string texts[] = {
        "DELETE FROM events",
        "COPY events TO '" + target + "'",
        "SELECT * FROM read_text('/etc/hostname')",
        "SELECT 1; SELECT 2",
    };
    for (const auto& sql : texts) {
        SCOPED_TRACE(sql);
        const auto id = enqueue("sql_patch", Json({{"patch", {{"sql", sql}}}}).dump());
        EXPECT_TRUE(refuse(id).starts_with("sql_patch execution failed: "));
        EXPECT_EQ(status_of(id), "pending");
    }
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(facts("applied_patches"), 0);
}

TEST_F(SqlPatch, ReadOnlyQueryRunsAndIsRecorded) {
    // The query is found under "sqlStatement" too, not just under "sql" as in the failing-query
    // test.
    const auto id = enqueue("sql_patch", R"({"sqlStatement":"SELECT SUM(amount) FROM events"})");
    EXPECT_EQ(approve(id)["status"], "approved");
    EXPECT_EQ(scalar<std::string>("SELECT value_text FROM workspace_memory_facts WHERE scope = 'applied_patches'"),
              "executed_sql_patch");
}

TEST_F(SqlPatch, AFailingQueryHandsTheApprovalBack) {
    const auto id = enqueue("sql_patch", R"({"sql":"SELECT no_such_column FROM events"})");
    EXPECT_TRUE(refuse(id).starts_with("sql_patch execution failed: ")) ;
    EXPECT_EQ(status_of(id), "pending");
    // No decider may remain on the proposal, or it would look decided while still pending.
    EXPECT_TRUE(scalar<std::optional<std::string>>(
                    "SELECT decided_by FROM unified_proposals WHERE proposal_id = " + std::to_string(id))
                    .has_value() == false);
    EXPECT_EQ(facts("applied_patches"), 0);
}

}  // namespace
}  // namespace korvu
