// Lineage graph: the compressed adjacency and the shortest-path walk.
#include <gtest/gtest.h>

#include "workspace_index/lineage.hpp"

namespace korvu::index {
namespace {

struct Built {
    LineageGraph graph;
    // The name must already be in the graph: the optional from node_id is dereferenced without a
    // check.
    LineageNode operator[](const char* name) const { return *graph.node_id(name); }
};

//! Edges as (from, to, kind); with `both`, each edge is added in both directions.
Built build(std::vector<std::tuple<const char*, const char*, std::uint8_t>> edges, bool both = false,
            std::vector<const char*> extra_nodes = {}) {
    LineageGraphBuilder b;
    for (const auto& [from, to, kind] : edges) {
        // Ids follow first appearance, so `from` is interned before `to`. The expected ids and
        // arrays in the tests depend on this order.
        auto f = b.intern(from), t = b.intern(to);
        b.add_edge(f, t, kind);
        // The reverse edge carries the same kind as the forward one.
        if (both) b.add_edge(t, f, kind);
    }
    // Interned after the edges, so nodes named just here take the highest ids and have no edges.
    for (const char* n : extra_nodes) b.intern(n);
    return Built{LineageGraph::from_edges(std::move(b))};
}

// Renders a path as "a>b:0 b>d:2", each step being from>to:kind. "none" means no path was found,
// while "empty" is a path without steps, from a node to itself.
std::string path_text(const Built& g, const std::optional<std::vector<LineageEdge>>& path) {
    if (!path) return "none";
    std::string out;
    for (const auto& e : *path) {
        out += (out.empty() ? "" : " ") + g.graph.node_name(e.from) + ">" + g.graph.node_name(e.to) + ":" +
               std::to_string(e.kind);
    }
    return out.empty() ? "empty" : out;
}

TEST(LineageGraph, AdjacencyIsGroupedBySourceInInsertionOrder) {
    auto g = build({{"b", "c", 1}, {"a", "b", 2}, {"b", "a", 3}, {"a", "c", 4}});
    // Nodes by first appearance: b=0, c=1, a=2.
    EXPECT_EQ(g.graph.offsets(), (std::vector<std::uint32_t>{0, 2, 2, 4}));
    EXPECT_EQ(g.graph.targets(), (std::vector<LineageNode>{1, 2, 0, 1}));
    EXPECT_EQ(g.graph.kinds(), (std::vector<std::uint8_t>{1, 3, 2, 4}));
}

TEST(LineageGraph, Walks) {
    struct Case {
        const char* what;
        Built g;
        const char* from;
        const char* to;
        // When this is false, `hops` is ignored: the "no limit" case passes 1 and still gets a
        // path of two edges.
        bool limit;
        std::uint64_t hops;
        std::string path;
    };
    // In "first discovered wins", d is two hops away through b and through c; a's edge to b was
    // added first, so that path is returned. The cycle case includes a self-loop and must still
    // end when the target can't be reached.
    const Case cases[] = {
        {"direct edge beats two hops", build({{"a", "b", 0}, {"b", "c", 0}, {"a", "c", 5}}), "a", "c", false, 0,
         "a>c:5"},
        {"reverse edges make paths reversible", build({{"a", "b", 1}, {"b", "c", 2}}, true), "c", "a", false, 0,
         "c>b:2 b>a:1"},
        {"first discovered wins", build({{"a", "b", 0}, {"a", "c", 1}, {"b", "d", 2}, {"c", "d", 3}}), "a", "d", false,
         0, "a>b:0 b>d:2"},
        {"hop limit 1, target two away", build({{"a", "b", 0}, {"b", "c", 0}}), "a", "c", true, 1, "none"},
        {"no limit, target two away", build({{"a", "b", 0}, {"b", "c", 7}}), "a", "c", false, 1, "a>b:0 b>c:7"},
        {"limit 2 reaches two away", build({{"a", "b", 0}, {"b", "c", 7}}), "a", "c", true, 2, "a>b:0 b>c:7"},
        {"limit 0 only to itself", build({{"a", "b", 0}}), "a", "a", true, 0, "empty"},
        {"limit 0 to another", build({{"a", "b", 0}}), "a", "b", true, 0, "none"},
        {"no edges between distinct nodes", build({}, false, {"x", "y"}), "x", "y", false, 0, "none"},
        {"no edges, a node to itself", build({}, false, {"x", "y"}), "y", "y", false, 0, "empty"},
        {"edges lead one way only", build({{"a", "b", 0}}), "b", "a", false, 0, "none"},
        {"cycles end", build({{"a", "b", 0}, {"b", "a", 0}, {"b", "b", 0}}, false, {"z"}), "a", "z", false, 0, "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_text(c.g, c.g.graph.walk(c.g[c.from], c.g[c.to], c.limit, c.hops)), c.path) << c.what;
    }
}

TEST(LineageGraph, UnknownNodesAndCase) {
    auto g = build({{"orders", "customers", 0}});
    // Ids run from 0 to node_count() - 1, so n is the first one that names no node.
    const auto n = static_cast<LineageNode>(g.graph.node_count());
    EXPECT_EQ(g.graph.walk(0, n, false, 0), std::nullopt);
    EXPECT_EQ(g.graph.walk(n, 0, false, 0), std::nullopt);
    // Equal ends give an empty path even for an id outside the graph, unlike the two calls above.
    EXPECT_EQ(g.graph.walk(n, n, false, 0), std::optional<std::vector<LineageEdge>>(std::vector<LineageEdge>{}));
    EXPECT_EQ(g.graph.node_id("Orders"), std::nullopt);  // callers lower-case names themselves
    EXPECT_EQ(g.graph.node_id("orders"), std::optional<LineageNode>(0));
}

}  // namespace
}  // namespace korvu::index
