// Canonical item JSON, item hashes, the semantic and workspace roots (against
// digests made once with an independent BLAKE3, Debian's b3sum, and kept
// here), their independence from key and file order, and the hex forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/memory/test_dir.hpp"
#include "workspace_index/roots.hpp"

namespace korvu::index {
namespace {

namespace fs = std::filesystem;

// The digests for the example are taken over exactly these values, and orders.yaml further down
// spells out the same entity. Changing a field here means new digests and a matching change there.
Entity example_entity() {
    return Entity{"orders", "Customer orders", "sales.orders", "order_id", {{"id", "order_id", AttributeRole::Id}}, {}};
}

// Gives a root whose bytes are all b, so a digest input can be told apart from the zero root and
// from another filled one.
Root filled(std::uint8_t b) {
    Root r;
    r.fill(b);
    return r;
}

// printf '%s' '<canonical example>' | b3sum
constexpr const char* kExampleHash = "19fb3da05d8e4b7bc25b1a4da1d282a6d26ee6a5300027af13fdc04c7304dee5";
// printf 'semantic_root_v1\n\nentities\n\nmetrics\n\ndimensions\n' | b3sum
constexpr const char* kEmptySemanticRoot = "04e5b04aeab7faefb3c3234c07d87978100321881bd7b63cc819b7c50e11b382";
// "workspace_root_v1\n", the empty semantic root, 64 zero bytes
constexpr const char* kEmptyWorkspaceRoot = "64a8b2392e95fd207b54c63642c88d3bd5ff59d44ac1d2aa8364f172e0449160";
// ... with a catalog root of 32 bytes 0x01 and an index meta of 32 bytes 0xff
constexpr const char* kEmptyWorkspaceRootWithDigests = "bf8de5d86ed1f94b188a2078a181ea2e291347013ca0218b1182fe00ac153ce4";
// the semantic root of a layer holding only the example entity
constexpr const char* kExampleSemanticRoot = "2ee76fd3308b291b266a9955e9693a344a3efaae2585960ab4fa52e4bb9ba763";
// Taken with a zero catalog root and a zero index meta, the same inputs KnownDigests passes for
// this layer.
constexpr const char* kExampleWorkspaceRoot = "095461c6675e8fbbae27b307c2c6703f17dfd047d04c4ed8efc4785e58d520b4";

// Object members are expected in ascending key order, whatever the order of the struct's fields:
// "attributes" comes first although the name is the entity's first field. The text must match byte
// for byte, as the item hash is taken over it.
TEST(CanonicalJson, TheExampleEntityAndTheEscapes) {
    auto json = canonical_item_json(example_entity());
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, R"({"attributes":[{"column":"order_id","name":"id","role":"id"}],"canonical_table":"sales.orders",)"
                     R"("description":"Customer orders","joins":[],"name":"orders","primary_key":"order_id"})");

    Metric m{"m", "tab\there é / \x7f \x01 \"q\" \\", "f", "s", {"a"}, "g", std::nullopt, "EUR", ""};
    auto mj = canonical_item_json(m);
    ASSERT_TRUE(mj);
    EXPECT_EQ(*mj, "{\"default_currency\":\"EUR\",\"default_time_dim\":null,"
                   "\"description\":\"tab\\there \xc3\xa9 / \x7f \\u0001 \\\"q\\\" \\\\\",\"filters\":[\"a\"],"
                   "\"formula\":\"f\",\"grain\":\"g\",\"name\":\"m\",\"related_entity\":\"\",\"source\":\"s\"}");

    // An empty list is written as [] and an absent optional as null, so no member is left out. The
    // order inside default_sort is kept, since only object keys are sorted.
    SemanticDimension d{"d", "", "s", "c", DimensionType::Boolean, {}, {"x", "y"}, std::nullopt, std::nullopt};
    EXPECT_EQ(*canonical_item_json(d), R"({"allowed_values":[],"column":"c","default_sort":["x","y"],)"
                                       R"("description":"","lookup_table":null,"name":"d","related_entity":null,)"
                                       R"("source":"s","type":"boolean"})");

    Entity joined = example_entity();
    // Nested objects are sorted too: "on" stands before "to", and "left" before "right". Only the
    // joins fragment is searched for, as the rest of the entity is covered above.
    joined.joins.push_back({"customers", {"customer_id", "id"}, Cardinality::ManyToOne});
    EXPECT_NE(canonical_item_json(joined)->find(
                  R"("joins":[{"cardinality":"many_to_one","on":{"left":"customer_id","right":"id"},"to":"customers"}])"),
              std::string::npos);
}

TEST(CanonicalJson, WriterOrdersMembersReplacesRepeatsAndRefusesMisuse) {
    // Keys arrive as b, a, b. The writer must hold back the members until the object closes, to
    // put a first and to let the second b replace "1" with "2" instead of appearing twice.
    CanonicalJsonWriter w;
    ASSERT_TRUE(w.begin_object());
    ASSERT_TRUE(w.key("b"));
    ASSERT_TRUE(w.string("1"));
    ASSERT_TRUE(w.key("a"));
    ASSERT_TRUE(w.begin_array());
    ASSERT_TRUE(w.begin_object());
    ASSERT_TRUE(w.end_object());
    ASSERT_TRUE(w.null());
    ASSERT_TRUE(w.end_array());
    ASSERT_TRUE(w.key("b"));
    ASSERT_TRUE(w.string("2"));
    ASSERT_TRUE(w.end_object());
    EXPECT_EQ(w.text(), R"({"a":[{},null],"b":"2"})");

    // Closing an object that was not opened, and naming a member outside an object, both answer an
    // error.
    CanonicalJsonWriter closing;
    auto r = closing.end_object();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "oh no");
    CanonicalJsonWriter member;
    EXPECT_EQ(member.key("k").error().message(), "oh no");
}

TEST(Roots, KnownDigests) {
    auto empty = compute_workspace_roots(SemanticLayer{}, Root{}, Root{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(root_to_hex(empty->semantic_root), kEmptySemanticRoot);
    EXPECT_EQ(root_to_hex(empty->root), kEmptyWorkspaceRoot);
    EXPECT_TRUE(empty->entity_hashes.empty());

    // Two different fill bytes are used so that swapping the catalog root and the index meta would
    // change the digest or fail the two comparisons below.
    auto with_digests = compute_workspace_roots(SemanticLayer{}, filled(0x01), filled(0xff));
    ASSERT_TRUE(with_digests);
    EXPECT_EQ(root_to_hex(with_digests->root), kEmptyWorkspaceRootWithDigests);
    EXPECT_EQ(with_digests->catalog_root, filled(0x01));
    EXPECT_EQ(with_digests->index_meta, filled(0xff));

    SemanticLayer one;
    one.entities["orders"] = example_entity();
    auto r = compute_workspace_roots(one, Root{}, Root{});
    ASSERT_TRUE(r);
    // Stops here on a wrong count, because the next lines read element 0.
    ASSERT_EQ(r->entity_hashes.size(), 1u);
    EXPECT_EQ(r->entity_hashes[0].name, "orders");
    EXPECT_EQ(root_to_hex(r->entity_hashes[0].hash), kExampleHash);
    EXPECT_EQ(root_to_hex(r->semantic_root), kExampleSemanticRoot);
    EXPECT_EQ(root_to_hex(r->root), kExampleWorkspaceRoot);

    // The form carries the same digests as lowercase hex text, 64 characters for 32 bytes, so a
    // zero root reads as 64 zeros.
    auto form = to_form(*r);
    EXPECT_EQ(form.root, kExampleWorkspaceRoot);
    EXPECT_EQ(form.catalog_root, std::string(64, '0'));
    ASSERT_EQ(form.entity_hashes.size(), 1u);
    EXPECT_EQ(form.entity_hashes[0].hash, kExampleHash);
}

TEST(Roots, ItemsSortByNameBytesAndOneChangeMovesOnlyItsHash) {
    SemanticLayer layer;
    // Names compare by bytes: 'Z' (0x5A) sorts before 'a' (0x61), and "a" before its extension
    // "ab". The names are inserted in another order to show that insertion does not matter.
    for (const char* name : {"ab", "a", "Zeta", "b"}) {
        layer.metrics[name] = Metric{name, "", "f", "s", {}, "g", std::nullopt, std::nullopt, std::nullopt};
    }
    auto before = compute_workspace_roots(layer, Root{}, Root{});
    ASSERT_TRUE(before);
    std::vector<std::string> order;
    for (const auto& h : before->metric_hashes) order.push_back(h.name);
    EXPECT_EQ(order, (std::vector<std::string>{"Zeta", "a", "ab", "b"}));

    layer.metrics["ab"].related_entity = "";  // empty differs from absent
    auto after = compute_workspace_roots(layer, Root{}, Root{});
    ASSERT_TRUE(after);
    // The hashes must be equal exactly where the name is not "ab": positions 0, 1 and 3 stay and
    // position 2 changes. The names in order apply to both results because the edit touches no
    // key.
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(before->metric_hashes[i].hash == after->metric_hashes[i].hash, order[i] != "ab") << order[i];
    }
    // A changed item hash has to carry through to the semantic root and from there to the
    // workspace root.
    EXPECT_NE(before->semantic_root, after->semantic_root);
    EXPECT_NE(before->root, after->root);
}

TEST(Roots, SameRootsWhateverTheKeyOrderFileOrderAndComments) {
    testing::TempDir dir;
    // The temporary stream is destroyed at the end of the statement, which closes the file and
    // flushes its text before the layer is loaded.
    auto write = [](const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    };
    const fs::path a = dir.path() / "a", b = dir.path() / "b";
    write(a / "semantic/entities/orders.yaml",
          "name: orders\ndescription: Customer orders\ncanonical_table: sales.orders\nprimary_key: order_id\n"
          "attributes:\n  - {name: id, column: order_id, role: id}\n");
    write(a / "semantic/entities/customers.yaml", "name: customers\ncanonical_table: c\nprimary_key: id\n");
    write(a / "semantic/metrics/revenue.yaml",
          "name: revenue\nformula: SUM(x)\nsource: orders\ngrain: day\nrelated_entity: orders\n");
    // The same items: keys shuffled, comments added, files named otherwise and
    // written in the other order.
    write(b / "semantic/metrics/z.yaml",
          "# money\nrelated_entity: orders\ngrain: day\nsource: orders\nformula: SUM(x)\nname: revenue\n");
    // The .yml extension must be picked up like .yaml, and the trailing comment must not become
    // part of the key.
    write(b / "semantic/entities/2.yml", "primary_key: id   # key\ncanonical_table: c\nname: customers\n");
    write(b / "semantic/entities/1.yaml",
          "attributes:\n  - role: id\n    column: order_id\n    name: id\nprimary_key: order_id\n"
          "canonical_table: sales.orders\ndescription: \"Customer orders\"\nname: orders\n");
    auto la = load_semantic_layer(a), lb = load_semantic_layer(b);
    ASSERT_TRUE(la && lb);
    auto ra = compute_workspace_roots(*la, Root{}, Root{}), rb = compute_workspace_roots(*lb, Root{}, Root{});
    ASSERT_TRUE(ra && rb);
    // Compares the complete results, so the item hashes must agree as well as the roots built from
    // them.
    EXPECT_EQ(*ra, *rb);
    // Element 1 is orders, since customers sorts first. The file gives no joins, yet the hash
    // equals that of the entity built with an empty join list, so leaving the key out and giving
    // an empty list are the same item.
    EXPECT_EQ(root_to_hex(ra->entity_hashes[1].hash), kExampleHash);
}

TEST(RootHex, ParsesBothCasesAndRefusesWithItsMessages) {
    // Six characters plus 58 make the required 64. Parsing accepts either case, and writing gives
    // lowercase only.
    const std::string mixed = "00FFaa" + std::string(58, 'B');
    auto parsed = root_from_hex(mixed);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(root_to_hex(*parsed), "00ffaa" + std::string(58, 'b'));
    EXPECT_EQ(root_to_hex(Root{}), std::string(64, '0'));

    struct Case {
        std::string text;
        std::string error;
    };
    // Each é takes two bytes, so 32 of them pass the length check, which counts bytes, and the
    // refusal comes from the first byte, 0xc3.
    std::string two_byte;
    for (int i = 0; i < 32; ++i) two_byte += "\xc3\xa9";
    // The length is checked before the digits, and the first bad byte is the one reported: 'g' is
    // 0x67. The last case has its space at the very end, so the final digit of the final pair must
    // be checked too.
    const Case cases[] = {
        {std::string(63, 'a'), "expected 64 hex chars, got 63"},
        {"", "expected 64 hex chars, got 0"},
        {"ffg" + std::string(61, '0'), "non-hex byte: 0x67"},
        {two_byte, "non-hex byte: 0xc3"},
        {std::string(62, '0') + "0 ", "non-hex byte: 0x20"},
    };
    for (const auto& c : cases) {
        auto r = root_from_hex(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace korvu::index
