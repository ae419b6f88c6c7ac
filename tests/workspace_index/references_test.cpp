// Reference checks of a loaded layer: each finding, the cases that must stay
// silent, and the order of the findings.
#include <gtest/gtest.h>

#include "workspace_index/references.hpp"

namespace korvu::index {
namespace {

// Only the name, attributes and joins vary between cases. The empty description, table "t" and
// primary key "id" are fixed because the expected findings do not depend on them.
Entity entity(std::string name, std::vector<Attribute> attributes, std::vector<Join> joins) {
    return Entity{std::move(name), "", "t", "id", std::move(attributes), std::move(joins)};
}
// The right key is fixed at "id", since the join findings expected here concern only the target
// and the left key.
Join join(std::string to, std::string left) { return Join{std::move(to), {std::move(left), "id"}, Cardinality::ManyToOne}; }
Metric metric(std::string name, std::optional<std::string> related) {
    return Metric{std::move(name), "", "f", "s", {}, "g", std::nullopt, std::nullopt, std::move(related)};
}

// Holds strings only, so that a whole list of findings can be compared with one == and written out
// literally in the case table.
struct Finding {
    std::string severity, kind, name, code, message;
    bool operator==(const Finding&) const = default;
};

std::vector<Finding> findings(const SemanticLayer& layer) {
    std::vector<Finding> out;
    for (const auto& i : check_semantic_references(layer)) {
        out.push_back({std::string(records::variant_name(i.severity)), i.kind, i.name, i.code, i.message});
    }
    return out;
}

TEST(References, EachCaseFindsWhatItShould) {
    const std::vector<Attribute> id_title = {{"id", "order_id", AttributeRole::Id}, {"title", "t", AttributeRole::Text}};
    struct Case {
        const char* what;
        SemanticLayer layer;
        std::vector<Finding> expected;
    };
    // Each item is stored under its own name, so two items of one kind with the same name would
    // collapse into the later one.
    auto layer_of = [](std::vector<Entity> es, std::vector<Metric> ms = {}, std::vector<SemanticDimension> ds = {}) {
        SemanticLayer l;
        for (auto& e : es) l.entities[e.name] = e;
        for (auto& m : ms) l.metrics[m.name] = m;
        for (auto& d : ds) l.dimensions[d.name] = d;
        return l;
    };
    // Joins from "o" to "o" resolve, which isolates the left-key check. Left keys are matched to
    // attribute names, not columns: 'order_id' is the column of attribute "id" and still draws the
    // warning. An entity without attributes gets no left-key check, so the three-join case reports
    // just the unknown target, numbered from zero.
    const Case cases[] = {
        {"empty layer", SemanticLayer{}, {}},
        {"all resolve", layer_of({entity("o", id_title, {join("c", "id")}), entity("c", {}, {})}, {metric("m", "o")}), {}},
        {"dangling target only, even with an unknown left key",
         layer_of({entity("o", id_title, {join("ghost", "nope")})}),
         {{"error", "entity", "o", "join.dangling_target", "join #0 references unknown entity 'ghost'"}}},
        {"left key not among attribute names",
         layer_of({entity("o", id_title, {join("o", "order_id")})}),
         {{"warning", "entity", "o", "join.unknown_left_attribute",
           "join #0 left key 'order_id' is not in attributes; add it explicitly or rename for clarity"}}},
        {"no attributes, no left-key check", layer_of({entity("o", {}, {join("o", "order_id")})}), {}},
        {"third join is #2",
         layer_of({entity("o", {}, {join("o", "a"), join("o", "b"), join("x", "c")})}),
         {{"error", "entity", "o", "join.dangling_target", "join #2 references unknown entity 'x'"}}},
        {"metric without related entity", layer_of({}, {metric("m", std::nullopt)}), {}},
        {"related entity differing in case",
         layer_of({entity("orders", {}, {})}, {metric("m", "Orders")}),
         {{"warning", "metric", "m", "metric.unknown_related_entity", "related_entity 'Orders' is not declared"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(findings(c.layer), c.expected) << c.what;
}

TEST(References, EntitiesThenMetricsThenDimensions) {
    // The layer is filled in the reverse of the expected order, so the order of the findings must
    // come from the check and not from the order of insertion.
    SemanticLayer l;
    l.dimensions["d"] = SemanticDimension{"d", "", "s", "c", DimensionType::Numeric, {}, {}, std::nullopt, "nope"};
    l.metrics["m"] = metric("m", "nope");
    l.entities["e"] = entity("e", {}, {join("nope", "x")});
    auto f = findings(l);
    // Stops the test on a wrong count, because the lines below index f up to 2.
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].code, "join.dangling_target");
    EXPECT_EQ(f[1].code, "metric.unknown_related_entity");
    EXPECT_EQ(f[2], (Finding{"warning", "dimension", "d", "dimension.unknown_related_entity",
                             "related_entity 'nope' is not declared"}));
    EXPECT_EQ(validate_semantic_layer(l).issues.size(), 3u);
}

}  // namespace
}  // namespace korvu::index
