// The DAG check and the level schedule, directly and from spec text.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/pipelines/dag.hpp"
#include "app/records/value_forms.hpp"
#include "tests/pipelines/refusal_table.hpp"

namespace korvu {
namespace {

using Ids = std::vector<std::string>;
using Edges = std::vector<PipelineEdge>;
using Levels = std::vector<std::vector<std::string>>;

// Exercises the graph functions at three layers: build_dag_graph, then dag_levels and
// validate_dag_structure on ids and edges, then schedule_pipeline_dag on JSON text. Expected
// values are mostly spelled out in tables; a randomised test checks the edge-order property of the
// levels instead. The chain helpers build ids n0, n1 and so on and link neighbours, so a chain of
// n ids has depth n, which the depth-limit tests rely on. The last tests read the depth limit from
// a spec and write a schedule as JSON.
Ids chain_ids(std::size_t n) {
    Ids ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back("n" + std::to_string(i));
    return ids;
}

// The index starts at 1, so zero or one id gives no edges and size() - 1 is never computed on an
// empty list.
Edges chain_edges(const Ids& ids) {
    Edges edges;
    for (std::size_t i = 1; i < ids.size(); ++i) edges.push_back({ids[i - 1], ids[i]});
    return edges;
}

// The expected figures are the report's own counters: node_count includes edge ends that were not
// declared, and level_count is 0 in the rows with errors, even where max_depth is known.
struct Shape {
    const char* name;
    Ids ids;
    Edges edges;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::uint64_t node_count, edge_count, max_depth, level_count;
};

TEST(DagStructure, ReportsWhatTheGraphHolds) {
    const std::string disconnected = "multiple nodes with no edges (disconnected DAG)";
    // Worked row: ids {a} with edge a->b count as 2 nodes of depth 2, but the unknown end b is an
    // error, so level_count is 0. A cycle sets max_depth to 0 as well. Several nodes without edges
    // give a warning and stay valid, while one edge is enough to silence that warning.
    const std::vector<Shape> cases = {
        {"empty", {}, {}, {}, {}, 0, 0, 0, 0},
        {"one node", {"a"}, {}, {}, {}, 1, 0, 1, 1},
        {"two nodes, no edges", {"a", "b"}, {}, {}, {disconnected}, 2, 0, 1, 1},
        {"edges and unconnected parts: no warning", {"a", "b", "c"}, {{"a", "b"}}, {}, {}, 3, 1, 2, 2},
        {"undeclared end", {"a"}, {{"a", "b"}}, {"edge references unknown node (to): b"}, {}, 2, 1, 2, 0},
        {"both ends undeclared, from first",
         {},
         {{"x", "y"}},
         {"edge references unknown node (from): x", "edge references unknown node (to): y"},
         {},
         2, 1, 2, 0},
        {"self edge", {"a"}, {{"a", "a"}}, {"cycle detected in pipeline DAG"}, {}, 1, 1, 0, 0},
        {"undeclared end before the cycle",
         {"a", "b"},
         {{"a", "b"}, {"b", "a"}, {"b", "z"}},
         {"edge references unknown node (to): z", "cycle detected in pipeline DAG"},
         {},
         3, 3, 0, 0},
        {"fan out", {"a", "b", "c"}, {{"a", "b"}, {"a", "c"}}, {}, {}, 3, 2, 2, 2},
        {"repeated edge", {"a", "b"}, {{"a", "b"}, {"a", "b"}}, {}, {}, 2, 2, 2, 2},
        {"chain of 64", chain_ids(64), chain_edges(chain_ids(64)), {}, {}, 64, 63, 64, 64},
        {"chain of 65", chain_ids(65), chain_edges(chain_ids(65)), {"DAG depth 65 exceeds limit 64"}, {}, 65, 64, 65, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No limit is passed, so the default of 64 applies: the chain of 64 passes and the chain
        // of 65 fails.
        auto r = validate_dag_structure(c.ids, c.edges, std::nullopt);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.valid, c.errors.empty());
        EXPECT_EQ(r.warnings, c.warnings);
        EXPECT_EQ(r.node_count, c.node_count);
        EXPECT_EQ(r.edge_count, c.edge_count);
        EXPECT_EQ(r.max_depth, c.max_depth);
        EXPECT_EQ(r.level_count, c.level_count);
    }
}

TEST(DagStructure, LevelsFollowTheEdges) {
    // b and c wait for a alone, so they share the second level.
    EXPECT_EQ(*dag_levels({"a", "b", "c"}, {{"a", "b"}, {"a", "c"}}), (Levels{{"a"}, {"b", "c"}}));
    EXPECT_EQ(*dag_levels({"a", "b"}, {{"a", "b"}, {"a", "b"}}), (Levels{{"a"}, {"b"}}));
    EXPECT_EQ(*dag_levels({}, {}), Levels{});
    // A cycle gives no value at all, unlike the empty graph above, which gives an empty list of
    // levels.
    EXPECT_FALSE(dag_levels({"a", "b"}, {{"a", "b"}, {"b", "a"}}));
}

TEST(DagStructure, DepthLimitIsCappedAt256) {
    const Ids ids = chain_ids(257);
    // The requested 300 is cut to 256, and the message shows it: a depth of 257 is refused though
    // it is below 300.
    EXPECT_EQ(validate_dag_structure(ids, chain_edges(ids), 300).errors,
              std::vector<std::string>{"DAG depth 257 exceeds limit 256"});
    const Ids ok = chain_ids(256);
    EXPECT_TRUE(validate_dag_structure(ok, chain_edges(ok), 300).valid);
    // A limit below 64 is honoured when passed directly; schedule_pipeline_dag, tested further
    // down, raises a small one to 64.
    EXPECT_EQ(validate_dag_structure(chain_ids(9), chain_edges(chain_ids(9)), 8).errors,
              std::vector<std::string>{"DAG depth 9 exceeds limit 8"});
}

TEST(DagStructure, LongChainsAreWalkedWithoutRecursion) {
    const Ids ids = chain_ids(200000);
    // One call frame per node could exhaust the stack at this length. The depth is far over the
    // limit, yet max_depth still holds the true figure.
    auto r = validate_dag_structure(ids, chain_edges(ids), 300);
    EXPECT_EQ(r.max_depth, 200000u);
    // Closing the chain gives each node a predecessor, so there is no node to start from and the
    // whole graph is one cycle.
    Edges ring = chain_edges(ids);
    ring.push_back({ids.back(), ids.front()});
    EXPECT_EQ(validate_dag_structure(ids, ring, std::nullopt).errors,
              std::vector<std::string>{"cycle detected in pipeline DAG"});
}

TEST(DagStructure, RandomDagLevelsRespectEveryEdge) {
    // A fixed seed repeats the same graphs with the same standard library, so a failure can be
    // reproduced.
    std::mt19937 rng(20261219);
    for (int round = 0; round < 200; ++round) {
        const std::size_t n = 1 + rng() % 60;
        const Ids ids = chain_ids(n);
        // Edges only from a lower to a higher position keep the graph acyclic;
        // shuffling the declaration order keeps the levels from following it.
        Edges edges;
        // n is 1 to 60 and m is 0 to 3n - 1. Pairs with equal ends are dropped below, so the graph
        // may have fewer than m edges, and the same edge may come up twice.
        const std::size_t m = rng() % (3 * n);
        for (std::size_t i = 0; i < m && n > 1; ++i) {
            std::size_t a = rng() % n, b = rng() % n;
            if (a == b) continue;
            if (a > b) std::swap(a, b);
            edges.push_back({ids[a], ids[b]});
        }
        Ids declared = ids;
        std::shuffle(declared.begin(), declared.end(), rng);
        auto levels = dag_levels(declared, edges);
        ASSERT_TRUE(levels);
        // emplace refuses an id that is already present, which is how a node placed on two levels
        // is caught; the size check after the loop then shows that no node was left out.
        std::map<std::string, std::size_t> level_of;
        for (std::size_t l = 0; l < levels->size(); ++l)
            for (const auto& id : (*levels)[l]) ASSERT_TRUE(level_of.emplace(id, l).second) << id << " placed twice";
        EXPECT_EQ(level_of.size(), n);
        // Strictly less, because nodes on the same level must not depend on one another.
        for (const auto& e : edges) EXPECT_LT(level_of[e.from], level_of[e.to]) << e.from << " -> " << e.to;
        auto report = validate_dag_structure(declared, edges, 300);
        // With at most 60 nodes the limit of 300 is out of reach, so both figures can be compared
        // with the levels: a longest path of k nodes needs exactly k levels.
        EXPECT_EQ(report.max_depth, levels->size());
        EXPECT_EQ(report.level_count, levels->size());
    }
}

TEST(DagGraph, KeepsEveryEndAndRepeat) {
    // Declared ids come first, then undeclared ends as the edges bring them up: a = 0, b = 1, c =
    // 2. The repeated edge a->b is stored twice in successors and counted twice in the in-degree
    // of b, so the two lists agree.
    auto g = build_dag_graph({"a"}, {{"a", "b"}, {"a", "b"}, {"c", "a"}});
    EXPECT_EQ(g.nodes, (Ids{"a", "b", "c"}));
    EXPECT_EQ(g.successors[g.position.at("a")], (std::vector<std::size_t>{1, 1}));
    EXPECT_TRUE(g.successors[g.position.at("b")].empty());
    EXPECT_EQ(g.in_degree, (std::vector<std::size_t>{1, 2, 0}));
}

TEST(ScheduleDag, FailsWithTheFirstStepsMessage) {
    // The second row also breaks a later rule, to prove the order of the steps: its self edge
    // would be a cycle, but the missing sql is reported first.
    const std::vector<testing::Refusal> cases = {
        {"normaliser", "{}", "spec must include steps[] (v1) or nodes/edges (v2)"},
        {"config before DAG", R"({"version":2,"nodes":[{"id":"a"}],"edges":[{"from":"a","to":"a"}]})",
         "node a (index 0) kind=sql requires non-empty sql"},
        {"two DAG errors joined",
         R"({"version":2,"nodes":[{"id":"a","sql":"select 1"}],"edges":[{"from":"x","to":"y"}]})",
         "invalid pipeline DAG: edge references unknown node (from): x; edge references unknown node (to): y"},
        {"repeated v1 ids make a cycle", R"({"steps":[{"id":"a","sql":"s"},{"id":"a","sql":"s"}]})",
         "invalid pipeline DAG: cycle detected in pipeline DAG"},
        {"small depth raised to 64",
         [] {
             // A chain of 65 nodes that asks for a limit of 7: the message names 64, so a small
             // limit in the spec is raised before the check.
             Json nodes = Json::array(), edges = Json::array();
             for (int i = 0; i < 65; ++i) {
                 nodes.push_back({{"id", "n" + std::to_string(i)}, {"sql", "select 1"}});
                 if (i > 0) edges.push_back({{"from", "n" + std::to_string(i - 1)}, {"to", "n" + std::to_string(i)}});
             }
             return Json{{"version", 2}, {"nodes", nodes}, {"edges", edges}, {"dag_limits", {{"max_depth", 7}}}}.dump();
         }(),
         "invalid pipeline DAG: DAG depth 65 exceeds limit 64"},
    };
    testing::expect_refusals(cases, [](const std::string& spec) { return schedule_pipeline_dag(spec); });
}

TEST(ScheduleDag, ReturnsTheLevelsTheReportAndTheNormalisedSpec) {
    auto empty = schedule_pipeline_dag(R"({"version":2,"nodes":[]})");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty->schedule.dump(), R"({"levels":[]})");

    // Version 3 is accepted and comes back as 2, and an edge may name its ends from/to or
    // source/target. b and c depend on a alone, so they share the second level.
    auto r = schedule_pipeline_dag(
        R"({"version":3,"nodes":[{"id":"a","sql":"select 1"},{"id":"b","kind":"python","python":"x = 1"},)"
        R"({"id":"c","sql":"select 2"}],"edges":[{"from":"a","to":"b"},{"source":"a","target":"c"}]})");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->schedule.dump(), R"({"levels":[["a"],["b","c"]]})");
    // The config warnings stay out of the schedule's report.
    EXPECT_TRUE(r->report.warnings.empty());
    EXPECT_EQ(records::to_value_dag_validation_report(r->report).dump(),
              R"({"valid":true,"errors":[],"warnings":[],"node_count":3,"edge_count":2,"max_depth":2,"level_count":2})");
    EXPECT_EQ(r->normalized.spec["version"], 2);
    EXPECT_EQ(r->normalized.node_ids, (Ids{"a", "b", "c"}));

    // A step without an id gets the id s0, and the unknown key x does not fail the spec.
    auto two = schedule_pipeline_dag(R"({"steps":[{"sql":"s"}],"x":1})");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->schedule.dump(), R"({"levels":[["s0"]]})");
}

TEST(DagDepthLimit, ReadsOnlyNonNegativeIntegers) {
    // The value is returned as written: 300 is not cut to 256 at this point, and 0 is a value of
    // its own, not the same as no limit.
    EXPECT_EQ(dag_depth_limit(Json::parse(R"({"dag_limits":{"max_depth":300}})")), 300u);
    EXPECT_EQ(dag_depth_limit(Json::parse(R"({"dag_limits":{"max_depth":0}})")), 0u);
    // 5.0 is refused although it is a whole number, because the JSON parser stores it as a float,
    // not an integer.
    for (const char* spec : {R"({})", R"({"dag_limits":{"max_depth":-1}})", R"({"dag_limits":{"max_depth":5.0}})",
                             R"({"dag_limits":{"max_depth":"9"}})", R"({"dag_limits":[9]})"})
        EXPECT_FALSE(dag_depth_limit(Json::parse(spec))) << spec;
}

TEST(ParallelScheduleForm, WritesLevelsAsArrays) {
    EXPECT_EQ(to_value_parallel_schedule({{{"a"}, {"b", "c"}}}).dump(), R"({"levels":[["a"],["b","c"]]})");
}

}  // namespace
}  // namespace korvu
