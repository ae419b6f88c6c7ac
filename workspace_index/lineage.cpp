/*
 * Collects named nodes and directed edges, freezes them into compact arrays and finds shortest
 * paths by breadth-first search. The builder numbers names in order of first use, and from_edges
 * consumes it. Afterwards the edges leaving node n sit at positions offsets_[n] up to offsets_[n +
 * 1] of the parallel arrays targets_ and kinds_, which is the range walk scans.
 */
#include "workspace_index/lineage.hpp"

#include <algorithm>
#include <deque>

namespace korvu::index {

LineageNode LineageGraphBuilder::intern(std::string_view name) {
    auto [it, added] = node_index_.try_emplace(std::string(name), static_cast<LineageNode>(nodes_.size()));
    if (added) nodes_.emplace_back(name);
    return it->second;
}

void LineageGraphBuilder::add_edge(LineageNode from, LineageNode to, std::uint8_t kind) {
    edges_.push_back({from, to, kind});
}

LineageGraph LineageGraph::from_edges(LineageGraphBuilder builder) {
    LineageGraph g;
    auto& edges = builder.edges_;
    // A stable sort keeps the edges of one node in the order they were added, which decides
    // between equally short paths in walk.
    std::stable_sort(edges.begin(), edges.end(), [](const LineageEdge& a, const LineageEdge& b) { return a.from < b.from; });
    g.offsets_.assign(builder.nodes_.size() + 1, 0);
    // Counts go one slot up so that the running sum turns them into start positions. For three
    // nodes and edges 0→2, 2→1, 0→1 the counts 0,2,0,1 become 0,2,2,3, and node 1 has the empty
    // range 2 to 2. Each from must be a number the builder handed out, as it is used as an index.
    for (const auto& e : edges) ++g.offsets_[e.from + 1];
    for (std::size_t i = 1; i < g.offsets_.size(); ++i) g.offsets_[i] += g.offsets_[i - 1];
    g.targets_.reserve(edges.size());
    g.kinds_.reserve(edges.size());
    for (const auto& e : edges) {
        g.targets_.push_back(e.to);
        g.kinds_.push_back(e.kind);
    }
    g.nodes_ = std::move(builder.nodes_);
    g.node_index_ = std::move(builder.node_index_);
    return g;
}

std::optional<LineageNode> LineageGraph::node_id(std::string_view name) const {
    auto it = node_index_.find(std::string(name));
    if (it == node_index_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::vector<LineageEdge>> LineageGraph::walk(LineageNode start, LineageNode target, bool limit_hops,
                                                           std::uint64_t max_hops) const {
    // An empty path means no hop is needed, unlike nullopt, which means no path was found.
    if (start == target) return std::vector<LineageEdge>{};
    if (start >= nodes_.size() || target >= nodes_.size()) return std::nullopt;

    // Tables grow with the nodes discovered, not with the graph.
    struct Seen {
        std::uint64_t depth;
        LineageNode parent;
        std::uint8_t kind;
    };
    std::unordered_map<LineageNode, Seen> seen;
    seen.emplace(start, Seen{0, start, 0});
    std::deque<LineageNode> queue{start};
    bool found = false;
    while (!queue.empty() && !found) {
        const LineageNode u = queue.front();
        queue.pop_front();
        const std::uint64_t depth = seen.at(u).depth;
        // Nodes at the hop limit are not expanded, so a path has at most max_hops edges; with a
        // limit of 0 only start itself is reachable.
        if (limit_hops && depth >= max_hops) continue;
        for (std::uint32_t i = offsets_[u]; i < offsets_[u + 1]; ++i) {
            const LineageNode v = targets_[i];
            // The first discovery wins. Breadth-first order makes it one with the fewest hops, and
            // skipping later ones keeps cycles from looping. Of parallel edges, the first added
            // supplies the kind.
            if (seen.contains(v)) continue;
            seen.emplace(v, Seen{depth + 1, u, kinds_[i]});
            if (v == target) {
                found = true;
                break;
            }
            queue.push_back(v);
        }
    }
    if (!found) return std::nullopt;
    std::vector<LineageEdge> path;
    // Follows the parents back from the target, so the edges come out last to first and are
    // reversed below.
    for (LineageNode n = target; n != start;) {
        const Seen& s = seen.at(n);
        path.push_back({s.parent, n, s.kind});
        n = s.parent;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace korvu::index
