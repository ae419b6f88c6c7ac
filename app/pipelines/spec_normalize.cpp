/*
 * Parses pipeline spec text and brings it to version 2, together with the node ids and edges read
 * from it. A spec with a nodes array and an integer version of at least 2 is checked and kept
 * nearly whole; any other object is read as a list of steps and rebuilt as a straight chain. The
 * first problem found ends the work with an error, so no partial result is returned.
 */
#include "app/pipelines/spec_normalize.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {
namespace {

// A trimmed, non-empty text; nothing for any other value.
std::optional<std::string> trimmed_id(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    auto t = trim_unicode_ws(value->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Null means the key is absent or `object` is no object; a key holding JSON null still gives a
// pointer. trimmed_id accepts the null pointer, so the two can be chained.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An edge end: the main key, or the alias only when the main key is absent
// (a present but unusable main key is not rescued by a good alias).
std::optional<std::string> edge_end(const Json& edge, std::string_view key, std::string_view alias) {
    const Json* v = member(edge, key);
    if (v == nullptr) v = member(edge, alias);
    return trimmed_id(v);
}

bool selects_version_2(const Json& spec) {
    const Json* version = member(spec, "version");
    const Json* nodes = member(spec, "nodes");
    if (version == nullptr || nodes == nullptr || !nodes->is_array()) return false;
    // Unsigned is tested first because is_number_integer is also true for unsigned values. A
    // version above the signed 64-bit range is not taken as version 2, nor is 2.0 or the text "2".
    if (version->is_number_unsigned())
        return version->get<std::uint64_t>() >= 2 &&
               version->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (version->is_number_integer()) return version->get<std::int64_t>() >= 2;
    return false;
}

// Depth limits below 8 are taken for an older default and raised to today's.
void raise_small_max_depth(Json& spec) {
    auto it = spec.find("dag_limits");
    if (it == spec.end() || !it->is_object()) return;
    auto depth = it->find("max_depth");
    if (depth == it->end() || !depth->is_number_integer()) return;
    // Only 0 to 7 is raised: 5 becomes 64, while 8 and -1 stay as they are.
    const bool small = depth->is_number_unsigned() ? depth->get<std::uint64_t>() <= 7
                                                   : depth->get<std::int64_t>() >= 0 && depth->get<std::int64_t>() <= 7;
    if (small) *depth = 64;
}

Result<NormalizedPipelineSpec> normalize_v2(Json spec) {
    NormalizedPipelineSpec out;
    std::unordered_set<std::string> seen;
    // Indexing by key relies on selects_version_2 having found a nodes array.
    for (const Json& node : spec["nodes"]) {
        auto id = trimmed_id(member(node, "id"));
        if (!id) return fail("each node requires a non-empty id");
        // Ids are compared after trimming, so "a" and " a " clash.
        if (!seen.insert(*id).second) return fail(fmt::format("duplicate node id: {}", *id));
        out.node_ids.push_back(std::move(*id));
    }
    // Missing or non-array edges mean no edges, not an error. Edge ends are not checked against
    // the node ids here.
    if (const Json* edges = member(spec, "edges"); edges != nullptr && edges->is_array()) {
        out.edges.reserve(edges->size());
        for (const Json& edge : *edges) {
            auto from = edge_end(edge, "from", "source");
            if (!from) return fail("each edge requires from/source");
            auto to = edge_end(edge, "to", "target");
            if (!to) return fail("each edge requires to/target");
            out.edges.push_back({std::move(*from), std::move(*to)});
        }
    }
    if (out.node_ids.size() > kMaxPipelineSpecNodes)
        return fail(fmt::format("too many nodes (max {})", kMaxPipelineSpecNodes));
    if (out.edges.size() > kMaxPipelineSpecEdges)
        return fail(fmt::format("too many edges (max {})", kMaxPipelineSpecEdges));
    raise_small_max_depth(spec);
    spec["version"] = 2;
    // The spec keeps its ids and edges as written; the trimmed forms are in node_ids and edges.
    out.spec = std::move(spec);
    return out;
}

Result<NormalizedPipelineSpec> normalize_v1(const Json& spec) {
    const Json* steps = member(spec, "steps");
    if (steps == nullptr || !steps->is_array()) return fail("spec must include steps[] (v1) or nodes/edges (v2)");
    if (steps->size() > kMaxPipelineSpecNodes)
        return fail(fmt::format("too many steps (max {})", kMaxPipelineSpecNodes));

    NormalizedPipelineSpec out;
    Json nodes = Json::array();
    for (std::size_t i = 0; i < steps->size(); ++i) {
        const Json& step = (*steps)[i];
        // A step without a usable id is named by its position from zero, so the third becomes s2.
        std::string id = trimmed_id(member(step, "id")).value_or(fmt::format("s{}", i));
        Json node = Json::object();
        node["id"] = id;
        const Json* kind = member(step, "kind");
        node["kind"] = kind != nullptr && kind->is_string() ? *kind : Json("sql");
        // Only these keys are carried over, and an absent one stays absent instead of becoming
        // null.
        for (const char* key : {"sql", "python", "output_kind", "sink_uri", "table_format", "scd_template_id"})
            if (const Json* v = member(step, key)) node[key] = *v;
        nodes.push_back(std::move(node));
        out.node_ids.push_back(std::move(id));
    }
    // Links each step to the next: s0, s1, s2 give s0 to s1 and s1 to s2. Starting at 1 leaves an
    // empty or single-step list without edges.
    for (std::size_t i = 1; i < out.node_ids.size(); ++i) out.edges.push_back({out.node_ids[i - 1], out.node_ids[i]});

    Json result = Json::object();
    result["version"] = 2;
    for (const char* key : {"description", "target_layer", "target_dataset_id", "quarantine", "dry_run"})
        if (const Json* v = member(spec, key)) result[key] = *v;
    result["edges"] = pipeline_edges_to_json(out.edges);
    result["nodes"] = std::move(nodes);
    out.spec = std::move(result);
    return out;
}

}  // namespace

Error invalid_spec_json_error(std::string_view parser_message) {
    return Error(fmt::format("invalid JSON: {}", parser_message));
}

// Writes the "from" and "to" keys whatever names the edges were read under, and keeps their order.
Json pipeline_edges_to_json(const std::vector<PipelineEdge>& edges) {
    Json out = Json::array();
    for (const auto& e : edges) {
        Json edge = Json::object();
        edge["from"] = e.from;
        edge["to"] = e.to;
        out.push_back(std::move(edge));
    }
    return out;
}

Result<NormalizedPipelineSpec> normalize_pipeline_spec(std::string_view spec_json) {
    auto parsed = parse_outside_json(spec_json);
    if (!parsed) return fail(invalid_spec_json_error(parsed.error().message()));
    if (!parsed->is_object()) return fail("pipeline spec must be a JSON object");
    // The move is fine because this branch returns, so the line below still sees an intact value.
    if (selects_version_2(*parsed)) return normalize_v2(std::move(*parsed));
    return normalize_v1(*parsed);
}

}  // namespace korvu
