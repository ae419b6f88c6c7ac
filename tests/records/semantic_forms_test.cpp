// The semantic model in both directions: the model's proposed payload read
// from its parsed answer (defaults only for absent keys, null refused, no
// positions), and the workspace layer's entities, metrics and dimensions
// written byte for byte as JSON and YAML.
#include <gtest/gtest.h>

#include "app/records/llm_forms.hpp"
#include "app/records/semantic_model.hpp"
#include "tests/records/form_tables.hpp"

namespace korvu::records {
namespace {

using testing::value_table;

// Each row gives a name, the model's answer as JSON and the error expected, where an empty error
// means the payload must read. Records are accepted in two shapes, as objects by key and as arrays
// by position, so the rows cover what each shape does with missing, extra and mistyped parts.
TEST(SemanticForms, ProposedPayloadTable) {
    // In array form only trailing fields with defaults may be absent. An entity of three elements
    // reads, because its two candidate lists default to empty, but a relationship of three fails,
    // because the fourth element is `confidence`, which has no default. One element too many is
    // refused, although undeclared keys in an object are passed over. When several fields are
    // missing, the first in declared order is named: without `table` and `grain`, the error speaks
    // of `table`.
    value_table<SemanticModelPayload>({
        {"entities only", R"({"entities":[{"name":"o","table":"orders","grain":"order"}]})", ""},
        {"empty object", "{}", ""},
        {"null notes", R"({"notes":null})", "invalid type: null, expected a string"},
        {"null relationships", R"({"relationships":null})", "invalid type: null, expected a sequence"},
        {"null entities", R"({"entities":null})", "invalid type: null, expected a sequence"},
        {"entity without grain", R"({"entities":[{"name":"o","table":"orders"}]})", "missing field `grain`"},
        {"entity without table or grain", R"({"entities":[{"name":"o"}]})", "missing field `table`"},
        {"measure as number", R"({"entities":[{"name":"o","table":"t","grain":"g","candidate_measures":["a",1]}]})",
         "invalid type: integer `1`, expected a string"},
        {"null dimensions", R"({"entities":[{"name":"o","table":"t","grain":"g","candidate_dimensions":null}]})",
         "invalid type: null, expected a sequence"},
        {"undeclared keys everywhere",
         R"({"version":2,"entities":[{"name":"o","table":"t","grain":"g","description":"x"}],)"
         R"("relationships":[{"from_entity":"a","to_entity":"b","confidence":0.5,"why":[1]}]})",
         ""},
        {"confidence as text", R"({"relationships":[{"from_entity":"a","to_entity":"b","confidence":"0.8"}]})",
         "invalid type: string \"0.8\", expected f64"},
        {"no confidence", R"({"relationships":[{"from_entity":"a","to_entity":"b","join_keys":["id"]}]})",
         "missing field `confidence`"},
        {"null confidence", R"({"relationships":[{"from_entity":"a","to_entity":"b","confidence":null}]})",
         "invalid type: null, expected f64"},
        {"relationship without ends", R"({"relationships":[{"confidence":1}]})", "missing field `from_entity`"},
        {"relationship of three", R"({"relationships":[["a","b",[]]]})",
         "invalid length 3, expected struct SemanticRelationship with 4 elements"},
        {"relationship of five", R"({"relationships":[["a","b",[],1,1]]})",
         "invalid length 5, expected fewer elements in array"},
        {"entity array of three", R"({"entities":[["o","orders","order"]]})", ""},
        {"payload of four", R"([[],[],"",1])", "invalid length 4, expected fewer elements in array"},
        {"text", R"("model")", "invalid type: string \"model\", expected struct SemanticModelPayload"},
        {"entity as number", R"({"entities":[1]})", "invalid type: integer `1`, expected struct SemanticModelEntity"},
        {"relationship as null", R"({"relationships":[null]})",
         "invalid type: null, expected struct SemanticRelationship"},
    });

    // Mixes both shapes in one payload, the entity as an array and the relationship as an object,
    // to check the values that defaults produce and not just that the read succeeds.
    auto p = decode<SemanticModelPayload>(Json::parse(
        R"({"entities":[["o","orders","order"]],"relationships":[{"from_entity":"a","to_entity":"z","confidence":1}]})"));
    ASSERT_TRUE(p) << p.error();
    // The entity array stops after its third element, so both candidate lists fall back to empty.
    EXPECT_TRUE(p->entities.at(0).candidate_measures.empty());
    EXPECT_TRUE(p->entities.at(0).candidate_dimensions.empty());
    // The JSON holds the integer 1, which a floating-point field accepts; the quoted "0.8" in the
    // table above is refused.
    EXPECT_EQ(p->relationships.at(0).confidence, 1.0);
    EXPECT_TRUE(p->relationships.at(0).join_keys.empty());
    // An absent `notes` becomes the empty string, whereas an explicit null is an error.
    EXPECT_EQ(p->notes, "");
}

// Output is compared as whole strings, so a changed key order, spacing or enum word fails here.
// The structs are filled by position, and many neighbouring members are strings, so reordering
// members could still compile and put values under the wrong keys.
TEST(SemanticForms, LayerItemsWrittenByteForByte) {
    // Most values differ from their neighbours, such as `id` against `order_id` and `customer_id`
    // against `id`, so a swap of name and column or of left and right shows in the text.
    Entity e{"orders", "Customer orders", "sales.orders", "id",
             {{"id", "order_id", AttributeRole::Id}, {"email", "email", AttributeRole::Pii}},
             {{"customers", {"customer_id", "id"}, Cardinality::ManyToOne}}};
    EXPECT_EQ(to_text(e),
              R"({"name":"orders","description":"Customer orders","canonical_table":"sales.orders","primary_key":"id",)"
              R"("attributes":[{"name":"id","column":"order_id","role":"id"},{"name":"email","column":"email","role":"pii"}],)"
              R"("joins":[{"to":"customers","on":{"left":"customer_id","right":"id"},"cardinality":"many_to_one"}]})");
    // The YAML writer returns a result that can hold an error, so it is checked before use; the
    // JSON writer returns its text directly.
    auto yaml = to_yaml_text(e);
    ASSERT_TRUE(yaml) << yaml.error();
    EXPECT_EQ(*yaml,
              "name: orders\ndescription: Customer orders\ncanonical_table: sales.orders\nprimary_key: id\n"
              "attributes:\n  - name: id\n    column: order_id\n    role: id\n"
              "  - name: email\n    column: email\n    role: pii\n"
              "joins:\n  - to: customers\n    on:\n      left: customer_id\n      right: id\n"
              "    cardinality: many_to_one\n");
    // An empty string has to be quoted in YAML, since a key with nothing after it reads as null.
    // Empty lists are written as `[]` for the same reason.
    auto empty_lists = to_yaml_text(Entity{"e", "", "t", "k", {}, {}});
    ASSERT_TRUE(empty_lists);
    EXPECT_EQ(*empty_lists, "name: e\ndescription: \"\"\ncanonical_table: t\nprimary_key: k\nattributes: []\njoins: []\n");

    SemanticDimension d{"region", "", "orders", "region", DimensionType::Categorical, {"EU", "US"}, {}, std::nullopt,
                        "orders"};
    // The unset `lookup_table` keeps its key and is written as null, and the empty `default_sort`
    // as an empty list.
    EXPECT_EQ(to_text(d),
              R"({"name":"region","description":"","source":"orders","column":"region","type":"categorical",)"
              R"("allowed_values":["EU","US"],"default_sort":[],"lookup_table":null,"related_entity":"orders"})");

    struct Text {
        std::string written, expected;
    };
    // Covers enum words that the longer cases above do not reach. It also shows two rules for
    // unset optionals: a dimension writes them as null, while the last member of an identifier
    // match disappears from the text altogether.
    const std::vector<Text> kinds = {
        {to_text(Attribute{"a", "c", AttributeRole::Timestamp}), R"({"name":"a","column":"c","role":"timestamp"})"},
        {to_text(Attribute{"a", "c", AttributeRole::Json}), R"({"name":"a","column":"c","role":"json"})"},
        {to_text(Join{"x", {"l", "r"}, Cardinality::OneToOne}),
         R"({"to":"x","on":{"left":"l","right":"r"},"cardinality":"one_to_one"})"},
        {to_text(Join{"x", {"l", "r"}, Cardinality::ManyToMany}),
         R"({"to":"x","on":{"left":"l","right":"r"},"cardinality":"many_to_many"})"},
        {to_text(SemanticDimension{"n", "", "s", "c", DimensionType::Temporal, {}, {}, std::nullopt, std::nullopt}),
         R"({"name":"n","description":"","source":"s","column":"c","type":"temporal","allowed_values":[],)"
         R"("default_sort":[],"lookup_table":null,"related_entity":null})"},
        {to_text(IdentifierMatch{"revenue", IdentifierKind::Metric, std::nullopt}), R"({"value":"revenue","kind":"metric"})"},
        {to_text(IdentifierMatch{"region", IdentifierKind::Dimension, std::nullopt}),
         R"({"value":"region","kind":"dimension"})"},
    };
    for (const auto& k : kinds) EXPECT_EQ(k.written, k.expected);
}

}  // namespace
}  // namespace korvu::records
