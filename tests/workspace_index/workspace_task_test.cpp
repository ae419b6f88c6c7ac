// The two blocking workspace tasks run with the index's operations: a load
// answers layer, roots and findings; failures are the loader's display text;
// recomputing with zero digests gives the roots the load computed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/memory/test_dir.hpp"
#include "workspace_index/semantic_workspace.hpp"

namespace korvu::index {
namespace {

namespace fs = std::filesystem;

// Supplies the spawn call the tasks need, with a detached thread for each job. Nothing joins these
// threads, so a test waits for its outcome through get() on what the task returns.
struct ThreadPool {
    void spawn(std::function<void()> f) { std::thread(std::move(f)).detach(); }
};

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// directory and pool.
class WorkspaceTask : public ::testing::Test {
protected:
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((dir.path() / rel).parent_path());
        std::ofstream(dir.path() / rel) << text;
    }
    testing::TempDir dir;
    ThreadPool pool;
};

TEST_F(WorkspaceTask, LoadAnswersTheLayerRootsAndFindings) {
    // The join to an undeclared entity is a finding, not a load failure: the load still succeeds
    // and carries the error in its validation. As the entity has no attributes, its left key is
    // not checked and there is exactly one issue.
    write("semantic/entities/orders.yaml",
          "name: orders\ncanonical_table: o\nprimary_key: id\njoins:\n  - to: ghost\n    on: {left: a, right: b}\n"
          "    cardinality: one_to_one\n");
    auto loaded = load_semantic_workspace_task(pool, semantic_workspace_index(), dir.path().string()).get();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->layer.entities.size(), 1u);
    ASSERT_EQ(loaded->validation.issues.size(), 1u);
    EXPECT_EQ(loaded->validation.issues[0].code, "join.dangling_target");

    // The load takes no digests, so its roots can match only if it used zero ones too.
    auto again = recompute_workspace_roots_task(pool, semantic_workspace_index(), dir.path().string(),
                                                kZeroWorkspaceDigest, kZeroWorkspaceDigest).get();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, loaded->roots);

    // The loaded value is moved from here, so this must stay after its last use; the check of the
    // root below reads the recomputed one instead.
    const std::string answer = records::to_text(to_answer(std::move(*loaded)));
    EXPECT_TRUE(answer.starts_with(R"({"snapshot":{"workspace":{"entities":{"orders":{"name":"orders",)")) << answer;
    EXPECT_NE(answer.find(R"("root":{"semantic_root":")" + root_to_hex(again->semantic_root)), std::string::npos);
    EXPECT_NE(answer.find(R"("validation":{"issues":[{"severity":"error","kind":"entity","name":"orders",)"),
              std::string::npos);
}

TEST_F(WorkspaceTask, FailuresAreTheLoaderText) {
    // The bracket opens a YAML list that is not closed, so parsing fails. Only the start of the
    // message, up to the path, is checked, which leaves the parser's own wording free to change.
    write("semantic/metrics/m.yaml", "name: [\n");
    auto loaded = load_semantic_workspace_task(pool, semantic_workspace_index(), dir.path().string()).get();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().message().starts_with("yaml parse error at " + (dir.path() / "semantic/metrics/m.yaml").string() + ": "))
        << loaded.error().message();
    auto roots = recompute_workspace_roots_task(pool, semantic_workspace_index(), dir.path().string(),
                                                kZeroWorkspaceDigest, kZeroWorkspaceDigest).get();
    ASSERT_FALSE(roots);
    // Both tasks must report the same failure with the same text.
    EXPECT_EQ(roots.error().message(), loaded.error().message());
}

}  // namespace
}  // namespace korvu::index
