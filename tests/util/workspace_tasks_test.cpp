/*
 * Runs the load and recompute tasks for a workspace on a thread pool, against an in-memory index
 * whose answers are readable text. Each test passes the callbacks from FakeIndex::ops() to a task,
 * waits with get(), and then looks at the result or at what the callbacks recorded in the index.
 * The layer is loaded first and the roots are computed from it; a failure in either step ends the
 * task with that failure, while dangling joins are merely listed in the report.
 */
#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch/runtime.hpp"
#include "app/util/workspace_tasks.hpp"

namespace korvu {
namespace {

// A small stand-in for the workspace index: layers live in a map keyed by
// root path, a root is a text naming what it was computed from, and the
// report lists joins whose target entity is not in the layer.
struct Join {
    std::string from, to;
};
struct Layer {
    std::vector<std::string> entities;
    std::vector<Join> joins;
};
struct Roots {
    std::string semantic_root;
    std::string workspace_root;
    friend bool operator==(const Roots&, const Roots&) = default;
};
struct Report {
    std::vector<std::string> issues;
};

// Shows bytes 0 and 31 in decimal, enough to tell the test digests apart: byte 0 set to 7 and the
// rest zero gives "7.0".
std::string hex_tail(const WorkspaceDigest& d) { return std::to_string(d[0]) + "." + std::to_string(d[31]); }

struct FakeIndex {
    std::map<std::string, Layer> layers;
    std::map<std::string, std::string> broken;  // root -> loader error text
    std::atomic<int> roots_calls{0};
    std::atomic<bool> fail_roots{false};
    // Written by the loader on a pool thread without a lock. Read it only after get() has
    // returned, which makes the worker's writes visible to the test.
    std::thread::id loader_thread;

    // The load and roots callbacks hold this index by pointer, so layers or flags changed after
    // ops() still take effect, and the index must stay alive while a task runs.
    SemanticWorkspaceIndex<Layer, Roots, Report> ops() {
        SemanticWorkspaceIndex<Layer, Roots, Report> ix;
        ix.load_semantic_layer = [this](const std::string& root) -> Result<Layer> {
            loader_thread = std::this_thread::get_id();
            if (auto b = broken.find(root); b != broken.end())
                return fail(Error("mapping values are not allowed here").context(b->second));
            auto it = layers.find(root);
            // The outer text already ends with its cause, so a message that also printed the cause
            // would show it twice; the tests expect the outer text alone.
            if (it == layers.end()) return fail(Error("No such file or directory").context("io error at " + root + "/entities: No such file or directory"));
            return it->second;
        };
        ix.compute_workspace_roots = [this](const Layer& l, const WorkspaceDigest& catalog,
                                            const WorkspaceDigest& meta) -> Result<Roots> {
            ++roots_calls;
            if (fail_roots) return fail(Error("hash overflow").context("roots: duplicate item"));
            std::string semantic;
            // Each name is closed by a semicolon: orders and customers give "orders;customers;".
            for (const auto& e : l.entities) semantic += e + ";";
            return Roots{semantic, semantic + "|" + hex_tail(catalog) + "|" + hex_tail(meta)};
        };
        ix.validate_semantic_layer = [](const Layer& l) {
            Report r;
            for (const auto& j : l.joins)
                if (std::find(l.entities.begin(), l.entities.end(), j.to) == l.entities.end())
                    r.issues.push_back(j.from + " -> " + j.to);
            return r;
        };
        return ix;
    }
};

class WorkspaceTasks : public ::testing::Test {
protected:
    void SetUp() override {
        index.layers["/ws/good"] = Layer{{"orders", "customers"}, {{"orders", "customers"}}};
        // One join points to a missing entity and one from orders to itself; only the first
        // belongs in the report.
        index.layers["/ws/dangling"] = Layer{{"orders"}, {{"orders", "customers"}, {"orders", "orders"}}};
        index.broken["/ws/bad-yaml"] = "yaml parse error at /ws/bad-yaml/entities/orders.yaml: mapping values are not allowed here";
    }
    // Declared before index and so destroyed after it: a task still running at the end of a test
    // would reach a dead index, so each test has to wait with get().
    Runtime pool{2, 8};
    FakeIndex index;
};

TEST_F(WorkspaceTasks, LoadFailuresEndWithTheLoaderTextAndNoRoots) {
    struct Case {
        std::string root;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/ws/none", "io error at /ws/none/entities: No such file or directory"},
        {"/ws/bad-yaml", "yaml parse error at /ws/bad-yaml/entities/orders.yaml: mapping values are not allowed here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        auto loaded = load_semantic_workspace_task(pool, index.ops(), c.root).get();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().chain_text(), c.error);  // the display text alone, no cause lines
        auto roots = recompute_workspace_roots_task(pool, index.ops(), c.root, kZeroWorkspaceDigest,
                                                    kZeroWorkspaceDigest).get();
        ASSERT_FALSE(roots);
        EXPECT_EQ(roots.error().chain_text(), c.error);
    }
    // Across both roots and both tasks, a failed load must stop the work before any roots are
    // computed.
    EXPECT_EQ(index.roots_calls, 0);
}

TEST_F(WorkspaceTasks, DanglingJoinsStillLoadAndShowInTheReport) {
    auto loaded = load_semantic_workspace_task(pool, index.ops(), "/ws/dangling").get();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->layer.entities, std::vector<std::string>{"orders"});
    EXPECT_EQ(loaded->roots.semantic_root, "orders;");
    EXPECT_EQ(loaded->validation.issues, std::vector<std::string>{"orders -> customers"});

    auto clean = load_semantic_workspace_task(pool, index.ops(), "/ws/good").get();
    ASSERT_TRUE(clean);
    EXPECT_TRUE(clean->validation.issues.empty());
}

TEST_F(WorkspaceTasks, RecomputingWithZeroDigestsMatchesTheLoadAndOtherDigestsAreUsed) {
    auto loaded = load_semantic_workspace_task(pool, index.ops(), "/ws/good").get();
    ASSERT_TRUE(loaded);
    // A plain load feeds zero digests into the workspace root, hence the two "0.0" parts;
    // recomputing with zero digests has to give the same roots.
    EXPECT_EQ(loaded->roots.workspace_root, "orders;customers;|0.0|0.0");

    auto zero = recompute_workspace_roots_task(pool, index.ops(), "/ws/good", kZeroWorkspaceDigest,
                                               kZeroWorkspaceDigest).get();
    ASSERT_TRUE(zero);
    EXPECT_EQ(*zero, loaded->roots);

    WorkspaceDigest catalog{};
    catalog[0] = 7;
    WorkspaceDigest meta{};
    meta[31] = 9;
    auto given = recompute_workspace_roots_task(pool, index.ops(), "/ws/good", catalog, meta).get();
    ASSERT_TRUE(given);
    // The semantic root comes from the entities alone, so other digests leave it as it was.
    EXPECT_EQ(given->semantic_root, loaded->roots.semantic_root);
    EXPECT_EQ(given->workspace_root, "orders;customers;|7.0|0.9");  // catalog root first, index meta second
}

TEST_F(WorkspaceTasks, RootFailuresEndWithTheirDisplayText) {
    index.fail_roots = true;
    auto loaded = load_semantic_workspace_task(pool, index.ops(), "/ws/good").get();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().chain_text(), "roots: duplicate item");
    auto roots = recompute_workspace_roots_task(pool, index.ops(), "/ws/good", kZeroWorkspaceDigest,
                                                kZeroWorkspaceDigest).get();
    ASSERT_FALSE(roots);
    EXPECT_EQ(roots.error().chain_text(), "roots: duplicate item");
}

TEST_F(WorkspaceTasks, WorkRunsOnAPoolWorkerAndAThrowReachesTheCaller) {
    auto loaded = load_semantic_workspace_task(pool, index.ops(), "/ws/good").get();
    ASSERT_TRUE(loaded);
    EXPECT_NE(index.loader_thread, std::this_thread::get_id());

    auto ops = index.ops();
    // This copy of the callbacks gets a loader that throws instead of returning an error. The
    // exception is not turned into a failed Result: it travels in the future, and get() throws it
    // in the test.
    ops.load_semantic_layer = [](const std::string&) -> Result<Layer> { throw std::runtime_error("disk gone"); };
    auto future = load_semantic_workspace_task(pool, ops, "/ws/good");
    EXPECT_THROW(future.get(), std::runtime_error);
}

}  // namespace
}  // namespace korvu
