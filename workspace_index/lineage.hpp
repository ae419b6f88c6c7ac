#pragma once
// The lineage graph: which chain of lineage edges, in the fewest hops, links
// one table to another. Nodes are 32-bit numbers given in order of first
// appearance; the adjacency is compressed into three flat arrays (offsets per
// node, target and kind per edge), so a search touches only contiguous memory
// and names are consulted only to translate them into nodes.
//
// Names compare byte for byte: callers that want case-insensitive lookups
// lower-case names before `intern` and `node_id`. Edges must use nodes that
// `intern` returned; neither building nor walking checks this.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvu::index {

using LineageNode = std::uint32_t;

struct LineageEdge {
    LineageNode from = 0;
    LineageNode to = 0;
    std::uint8_t kind = 0;  //!< one of eight kinds (0 to 7), carried unchanged

    friend bool operator==(const LineageEdge&, const LineageEdge&) = default;
};

class LineageGraphBuilder {
public:
    //! The node of `name`, numbering a new name next.
    LineageNode intern(std::string_view name);
    //! Appends the edge; edges of one source keep this order in the graph.
    void add_edge(LineageNode from, LineageNode to, std::uint8_t kind);

private:
    friend class LineageGraph;
    std::vector<std::string> nodes_;
    std::vector<LineageEdge> edges_;
    std::unordered_map<std::string, LineageNode> node_index_;
};

class LineageGraph {
public:
    //! The compressed adjacency of the builder's edges (consumed).
    static LineageGraph from_edges(LineageGraphBuilder builder);

    std::optional<LineageNode> node_id(std::string_view name) const;
    const std::string& node_name(LineageNode node) const { return nodes_[node]; }
    std::size_t node_count() const { return nodes_.size(); }

    //! A shortest path from `start` to `target` (breadth first; among equally
    //! short paths the one through the node discovered first, which follows
    //! the order edges were added), or none. The same node gives the empty
    //! path; a node number not below the node count gives none. With the hop
    //! limit on, no path longer than `max_hops` edges is returned.
    std::optional<std::vector<LineageEdge>> walk(LineageNode start, LineageNode target, bool limit_hops,
                                                 std::uint64_t max_hops) const;

    const std::vector<std::uint32_t>& offsets() const { return offsets_; }
    const std::vector<LineageNode>& targets() const { return targets_; }
    const std::vector<std::uint8_t>& kinds() const { return kinds_; }

private:
    std::vector<std::string> nodes_;
    std::vector<std::uint32_t> offsets_;  //!< node count + 1; node u's edges are [offsets_[u], offsets_[u + 1])
    std::vector<LineageNode> targets_;
    std::vector<std::uint8_t> kinds_;
    std::unordered_map<std::string, LineageNode> node_index_;
};

}  // namespace korvu::index
