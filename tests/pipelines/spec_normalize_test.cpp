// The spec normaliser: both shapes, the order of its refusals and its limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pipelines/spec_normalize.hpp"
#include "common/json.hpp"
#include "tests/pipelines/refusal_table.hpp"

namespace korvu {
namespace {

// The ids n0, n1 and so on differ from each other, because a duplicate would be refused before the
// node limit is reached.
Json nodes_of(std::size_t n) {
    Json nodes = Json::array();
    for (std::size_t i = 0; i < n; ++i) nodes.push_back({{"id", "n" + std::to_string(i)}});
    return nodes;
}

// All edges are the same pair, and the specs that use them do not declare nodes a and b. That the
// 500-edge spec passes below shows that neither repeated edges nor unknown ends are refused.
Json edges_of(std::size_t n) {
    Json edges = Json::array();
    for (std::size_t i = 0; i < n; ++i) edges.push_back({{"from", "a"}, {"to", "b"}});
    return edges;
}

// Steps without an id are enough, since the normaliser makes one up for each.
Json steps_of(std::size_t n) {
    Json steps = Json::array();
    for (std::size_t i = 0; i < n; ++i) steps.push_back({{"sql", "select 1"}});
    return steps;
}

// The checks run in this order: shape of the spec, node ids with their duplicates, edge ends,
// number of nodes, number of edges. So 300 nodes with one empty edge are refused for the edge, and
// 201 nodes with 501 edges for the nodes. A caller sees only the first fault.
TEST(SpecNormalize, RefusesWithTheFirstFaultInCheckOrder) {
    // Two rules are easy to break here. A from or to that is present wins over source or target
    // even when it is null or a number, so the good second key does not rescue the edge. The
    // version must be an integer that fits int64: 2.0, "2" and 18446744073709551615 do not select
    // the nodes shape, and with no steps to fall back on the spec is refused for its shape.
    const std::vector<testing::Refusal> cases = {
        {"array", "[]", "pipeline spec must be a JSON object"},
        {"string", "\"x\"", "pipeline spec must be a JSON object"},
        {"empty object", "{}", "spec must include steps[] (v1) or nodes/edges (v2)"},
        {"only version 2", R"({"version":2})", "spec must include steps[] (v1) or nodes/edges (v2)"},
        {"nodes object, no steps", R"({"version":2,"nodes":{}})", "spec must include steps[] (v1) or nodes/edges (v2)"},
        {"version text, no steps", R"({"version":"2","nodes":[]})",
         "spec must include steps[] (v1) or nodes/edges (v2)"},
        {"version fraction", R"({"version":2.0,"nodes":[]})", "spec must include steps[] (v1) or nodes/edges (v2)"},
        {"version above int64", R"({"version":18446744073709551615,"nodes":[]})",
         "spec must include steps[] (v1) or nodes/edges (v2)"},
        {"node without id", R"({"version":2,"nodes":[{"kind":"sql"}]})", "each node requires a non-empty id"},
        {"blank id", "{\"version\":2,\"nodes\":[{\"id\":\" \\u3000\"}]}", "each node requires a non-empty id"},
        {"id not text", R"({"version":2,"nodes":[{"id":7}]})", "each node requires a non-empty id"},
        {"node not object", R"({"version":2,"nodes":["a"]})", "each node requires a non-empty id"},
        {"duplicate after trim", R"({"version":2,"nodes":[{"id":"a"},{"id":" a"}]})", "duplicate node id: a"},
        {"duplicate before any edge", R"({"version":2,"nodes":[{"id":"a"},{"id":"a"}],"edges":[{}]})",
         "duplicate node id: a"},
        {"null from, good source", R"({"version":2,"nodes":[],"edges":[{"from":null,"source":"a","to":"b"}]})",
         "each edge requires from/source"},
        {"edge not object", R"({"version":2,"nodes":[],"edges":[3]})", "each edge requires from/source"},
        {"blank to", R"({"version":2,"nodes":[],"edges":[{"from":"a","to":"  "}]})", "each edge requires to/target"},
        {"to number, good target", R"({"version":2,"nodes":[],"edges":[{"from":"a","to":1,"target":"b"}]})",
         "each edge requires to/target"},
        {"201 nodes", Json{{"version", 2}, {"nodes", nodes_of(201)}}.dump(), "too many nodes (max 200)"},
        {"501 edges", Json{{"version", 2}, {"nodes", Json::array()}, {"edges", edges_of(501)}}.dump(),
         "too many edges (max 500)"},
        {"bad edge beats too many nodes",
         Json{{"version", 2}, {"nodes", nodes_of(300)}, {"edges", Json::array({Json::object()})}}.dump(),
         "each edge requires from/source"},
        {"too many nodes beats too many edges",
         Json{{"version", 2}, {"nodes", nodes_of(201)}, {"edges", edges_of(501)}}.dump(), "too many nodes (max 200)"},
        {"201 steps", Json{{"steps", steps_of(201)}}.dump(), "too many steps (max 200)"},
        {"steps object", R"({"steps":{}})", "spec must include steps[] (v1) or nodes/edges (v2)"},
    };
    testing::expect_refusals(cases, [](const std::string& spec) { return normalize_pipeline_spec(spec); });
}

TEST(SpecNormalize, BrokenOrTooDeepJsonIsInvalidJsonNotACrash) {
    // 100000 nested arrays are well-formed JSON, so only a depth limit can refuse them; recursion
    // without one could exhaust the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The same nesting under a key the normaliser has no use for, in a spec that is otherwise
    // valid. The limit therefore has to hold for the whole text, not just for the parts that are
    // read.
    const std::string deep_in_spec = R"({"version":2,"nodes":[],"x":)" + deep + "}";
    for (const std::string& text : {std::string("{\"steps\": ["), std::string(""), deep, deep_in_spec}) {
        auto r = normalize_pipeline_spec(text);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("invalid JSON: ")) << r.error().message();
        // Something must follow the prefix, so that the caller also learns a reason.
        EXPECT_GT(r.error().message().size(), std::string("invalid JSON: ").size());
    }
}

// The counterpart of the 201, 501 and 201 rows above: exactly 200 nodes, 500 edges and 200 steps
// still pass.
TEST(SpecNormalize, LimitsAreInclusive) {
    const std::vector<std::string> specs = {
        Json{{"version", 2}, {"nodes", nodes_of(200)}}.dump(),
        Json{{"version", 2}, {"nodes", Json::array()}, {"edges", edges_of(500)}}.dump(),
        Json{{"steps", steps_of(200)}}.dump(),
    };
    for (const auto& s : specs) EXPECT_TRUE(normalize_pipeline_spec(s)) << s.substr(0, 60);
}

// Trimmed names exist only in node_ids and edges. The spec keeps " a " and "b " as written, so
// code that matches nodes to edges has to use the lists. In the object itself only the version
// changes, from 5 to 2.
TEST(SpecNormalize, VersionTwoKeepsItsObjectAndTrimsOnlyTheLists) {
    auto r = normalize_pipeline_spec(
        R"({"name":"p","version":5,"nodes":[{"id":" a ","kind":"weird","sql":"select 1"},{"id":"b"}],)"
        R"("edges":[{"from":" a","to":"b "},{"source":"b","target":"c"}],"zz":[1]})");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->node_ids, (std::vector<std::string>{"a", "b"}));
    // The second edge was written with source and target; both spellings end up as the same pair.
    EXPECT_EQ(r->edges, (std::vector<PipelineEdge>{{"a", "b"}, {"b", "c"}}));
    // Comparing the dumped text also fixes the key order, which has to stay that of the input,
    // with unknown keys such as zz kept.
    EXPECT_EQ(r->spec.dump(),
              R"({"name":"p","version":2,"nodes":[{"id":" a ","kind":"weird","sql":"select 1"},{"id":"b"}],)"
              R"("edges":[{"from":" a","to":"b "},{"source":"b","target":"c"}],"zz":[1]})");
}

// Edges are optional in this shape, and an edges value that is not an array counts as none instead
// of being refused.
TEST(SpecNormalize, VersionTwoWithoutEdgesOrWithEmptyNodes) {
    for (const char* spec : {R"({"version":2,"nodes":[]})", R"({"version":2,"nodes":[],"edges":{"from":"a"}})"}) {
        auto r = normalize_pipeline_spec(spec);
        ASSERT_TRUE(r) << spec;
        EXPECT_TRUE(r->node_ids.empty());
        EXPECT_TRUE(r->edges.empty());
    }
}

// Integers from 0 to 7 are replaced by 64, not lifted to the nearest allowed value: 7 becomes 64
// while 8 stays 8. A negative number, a fraction or a text is passed on unchanged, so a reader of
// the spec may still meet one.
TEST(SpecNormalize, SmallMaxDepthIsRaisedOthersStay) {
    struct Case {
        const char* given;
        const char* expected;
    };
    const std::vector<Case> cases = {{"0", "64"}, {"3", "64"}, {"7", "64"}, {"8", "8"}, {"300", "300"},
                                     {"-1", "-1"}, {"5.0", "5.0"}, {"\"5\"", "\"5\""}};
    for (const auto& c : cases) {
        auto r = normalize_pipeline_spec(std::string(R"({"version":2,"nodes":[],"dag_limits":{"max_depth":)") +
                                         c.given + R"(,"other":1}})");
        ASSERT_TRUE(r) << c.given;
        // The texts are compared because they keep 5.0 apart from 5 and from "5". The neighbour
        // key other must survive the replacement.
        EXPECT_EQ(r->spec["dag_limits"].dump(), std::string(R"({"max_depth":)") + c.expected + R"(,"other":1})")
            << c.given;
    }
}

// Each step becomes a node and each pair of neighbours an edge, so four steps give three edges.
// Unlike in the nodes shape, the trimmed id is written into the spec itself.
TEST(SpecNormalize, VersionOneBuildsNodesAndAChain) {
    auto r = normalize_pipeline_spec(
        R"({"dry_run":{"allow_writes":true},"dag_limits":{"max_depth":300},"description":"d","extra":1,)"
        R"("steps":[{"id":" a ","sql":"select 1","zz":1,"kind":" Python "},{"sink_uri":"s3://b"},{"id":""},7]})");
    ASSERT_TRUE(r) << r.error().message();
    // A step without a usable id is named s plus its index counted from 0. The missing id at index
    // 1 gives s1, the empty one s2, and the number 7, which is not even an object, s3.
    EXPECT_EQ(r->node_ids, (std::vector<std::string>{"a", "s1", "s2", "s3"}));
    EXPECT_EQ(r->edges, (std::vector<PipelineEdge>{{"a", "s1"}, {"s1", "s2"}, {"s2", "s3"}}));
    // Only the listed top-level keys survive, in the normalised order; dag_limits goes.
    EXPECT_EQ(r->spec.dump(),
              R"({"version":2,"description":"d","dry_run":{"allow_writes":true},)"
              R"("edges":[{"from":"a","to":"s1"},{"from":"s1","to":"s2"},{"from":"s2","to":"s3"}],)"
              R"("nodes":[{"id":"a","kind":" Python ","sql":"select 1"},{"id":"s1","kind":"sql","sink_uri":"s3://b"},)"
              R"({"id":"s2","kind":"sql"},{"id":"s3","kind":"sql"}]})");
}

// An unusable nodes shape is no error as long as steps exist: nodes may be an object, or the
// version a text or 1.
TEST(SpecNormalize, VersionOneReadsStepsWhenTheVersionTwoShapeIsIncomplete) {
    for (const char* spec : {R"({"version":2,"nodes":{},"steps":[{"id":"x"}]})",
                             R"({"version":"2","nodes":[],"steps":[{"id":"x"}]})",
                             R"({"version":1,"nodes":[{"id":"n"}],"steps":[{"id":"x"}]})"}) {
        auto r = normalize_pipeline_spec(spec);
        ASSERT_TRUE(r) << spec;
        // Getting x and not n shows that the steps were read and the nodes beside them ignored.
        EXPECT_EQ(r->node_ids, std::vector<std::string>{"x"}) << spec;
    }
}

TEST(SpecNormalize, TrimsUnicodeWhiteSpaceOnly) {
    // NEL, Ogham space, en quad, hair space, narrow no-break and medium
    // mathematical space go; the zero-width space is no White_Space and stays.
    const Json spec = {{"version", 2},
                       {"nodes", {{{"id", "\u0085\u1680\u2000a\u200a\u202f\u205f"}}, {{"id", "\u200bb"}}}},
                       {"edges", {{{"from", "\u2028a\u2029"}, {"to", "\t\u200bb\r"}}}}};
    auto r = normalize_pipeline_spec(spec.dump());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->node_ids, (std::vector<std::string>{"a", "\u200bb"}));
    EXPECT_EQ(r->edges, (std::vector<PipelineEdge>{{"a", "\u200bb"}}));
}

// The duplicate check of the nodes shape does not apply to steps. Two steps named a give an edge
// from a to itself, so later code cannot take ids as unique or the chain as free of cycles.
TEST(SpecNormalize, VersionOneAcceptsRepeatedIds) {
    auto r = normalize_pipeline_spec(R"({"steps":[{"id":"a"},{"id":"a"}]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->node_ids, (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(r->edges, (std::vector<PipelineEdge>{{"a", "a"}}));
}

// No pairs give an empty array and not null. The pairs are not sorted: b to a stays ahead of a to
// c.
TEST(SpecNormalize, EdgesToJsonKeepsPairOrder) {
    EXPECT_EQ(pipeline_edges_to_json({}).dump(), "[]");
    EXPECT_EQ(pipeline_edges_to_json({{"b", "a"}, {"a", "c"}}).dump(),
              R"([{"from":"b","to":"a"},{"from":"a","to":"c"}])");
}

}  // namespace
}  // namespace korvu
