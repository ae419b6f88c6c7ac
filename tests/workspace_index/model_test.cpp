// The strict YAML reader of the semantic model (messages with their places,
// the null rules that tell plain from quoted scalars, the kinds) and the
// written forms, JSON and YAML, read back as the record written.
#include <gtest/gtest.h>

#include <string>

#include "app/records/semantic_model.hpp"
#include "workspace_index/model.hpp"

namespace korvu::index {
namespace {

const std::string kEntityBase = "name: orders\ncanonical_table: sales.orders\nprimary_key: order_id\n";
const std::string kMetricBase = "name: revenue\nformula: SUM(amount)\nsource: orders\ngrain: day\n";
const std::string kDimensionBase = "name: region\nsource: sales.orders\ncolumn: region\ntype: categorical\n";

// Gives the reader's message, or "<read>" when the text was accepted, so a case that should fail
// but doesn't shows up as a plain text difference.
template <class R>
std::string error_of(const R& r) {
    return r ? std::string("<read>") : r.error().message;
}

TEST(SemanticModelReader, RefusesWithTheRecordMessagesAndPlaces) {
    struct Case {
        const char* what;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing.
        std::string (*read)(const std::string&);
        std::string text;
        std::string message;
    };
    auto entity = [](const std::string& t) { return error_of(read_entity_yaml(t)); };
    auto metric = [](const std::string& t) { return error_of(read_metric_yaml(t)); };
    auto dimension = [](const std::string& t) { return error_of(read_dimension_yaml(t)); };
    // Places are one-based and point at the offending key or value: in "  - {name: id, column: id,
    // role: id, x: 1}" the x is character 38. A missing field is placed at the start of its
    // mapping, and an empty "on:" at the token after it. Unknown and duplicate keys are reported
    // as they are met, before missing ones, and missing ones follow declaration order, not file
    // order.
    const Case cases[] = {
        {"missing grain", metric, "name: m\nformula: f\nsource: s\n", "missing field `grain` at line 1 column 1"},
        {"first missing in declaration order", metric, "name: m\nsource: s\n",
         "missing field `formula` at line 1 column 1"},
        {"unknown dimension key lists all nine", dimension, kDimensionBase + "label: x\n",
         "unknown field `label`, expected one of `name`, `description`, `source`, `column`, `type`, "
         "`allowed_values`, `default_sort`, `lookup_table`, `related_entity` at line 5 column 1"},
        {"unknown attribute key", entity, kEntityBase + "attributes:\n  - {name: id, column: id, role: id, x: 1}\n",
         "unknown field `x`, expected one of `name`, `column`, `role` at line 5 column 38"},
        {"unknown join key key", entity,
         kEntityBase + "joins:\n  - to: c\n    on: {left: a, right: b, up: c}\n    cardinality: one_to_one\n",
         "unknown field `up`, expected `left` or `right` at line 6 column 29"},
        {"duplicate with equal values", entity, kEntityBase + "name: orders\n",
         "duplicate field `name` at line 4 column 1"},
        {"unknown field before missing", metric, "name: m\nextra: 1\n",
         "unknown field `extra`, expected one of `name`, `description`, `formula`, `source`, `filters`, `grain`, "
         "`default_time_dim`, `default_currency`, `related_entity` at line 2 column 1"},
        {"case of a variant", entity,
         kEntityBase + "joins:\n  - to: c\n    on: {left: a, right: b}\n    cardinality: One_To_Many\n",
         "unknown variant `One_To_Many`, expected one of `one_to_one`, `one_to_many`, `many_to_one`, "
         "`many_to_many` at line 7 column 18"},
        {"on as a list of pairs", entity,
         kEntityBase + "joins:\n  - to: c\n    on:\n      - {left: a, right: b}\n    cardinality: one_to_one\n",
         "invalid type: sequence, expected struct JoinKey at line 7 column 7"},
        {"null attributes", entity, kEntityBase + "attributes: null\n",
         "invalid type: string \"null\", expected a sequence at line 4 column 13"},
        {"a mapping for a text", entity, "name: {a: b}\ncanonical_table: t\nprimary_key: k\n",
         "invalid type: map, expected a string at line 1 column 7"},
        {"a scalar for the whole record", entity, "just text\n",
         "invalid type: string \"just text\", expected struct Entity at line 1 column 1"},
        {"a sequence as a key", entity, kEntityBase + "[a]: 1\n",
         "invalid type: sequence, expected field identifier at line 4 column 1"},
        {"empty on", entity, kEntityBase + "joins:\n  - to: c\n    on:\n    cardinality: one_to_one\n",
         "missing field `left` at line 7 column 5"},
        {"unknown dimension type", dimension, "name: r\nsource: s\ncolumn: c\ntype: text\n",
         "unknown variant `text`, expected one of `categorical`, `numeric`, `temporal`, `boolean` at line 4 column 7"},
        {"empty file", entity, "", "EOF while parsing a value"},
        {"only comments", entity, "# nothing here\n", "EOF while parsing a value"},
        {"two documents", entity, kEntityBase + "---\n" + kEntityBase,
         "deserializing from YAML containing more than one document is not supported"},
        {"broken syntax", entity, "name: [unclosed\n", "end of sequence flow not found at line 2 column 1"},
        {"alias to nothing", entity, "name: *nope\ncanonical_table: t\nprimary_key: k\n",
         "the referenced anchor is not defined at line 1 column 7"},
    };
    // The whole message is compared, place included, so any change of wording or position in the
    // reader shows here.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.message) << c.what;
}

TEST(SemanticModelReader, TextsTakeAnyScalarAndOptionalsTellPlainNullsFromQuotedOnes) {
    // Required texts keep a scalar as spelled: null gives "null", ~ gives "~", and a blank value
    // gives "". In optional fields a plain ~ or NULL means absent, while the quoted "null" is a
    // text of four letters.
    auto m = read_metric_yaml(
        "name: 42\ndescription: null\nformula: true\nsource: ~\ngrain:\n"
        "default_time_dim: ~\ndefault_currency: NULL\nrelated_entity: \"null\"\n");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->name, "42");
    EXPECT_EQ(m->description, "null");
    EXPECT_EQ(m->formula, "true");
    EXPECT_EQ(m->source, "~");
    EXPECT_EQ(m->grain, "");
    EXPECT_EQ(m->default_time_dim, std::nullopt);
    EXPECT_EQ(m->default_currency, std::nullopt);
    EXPECT_EQ(m->related_entity, std::optional<std::string>("null"));

    // The byte order mark must not become part of the first key, or `name` would be refused as
    // unknown. Both null rules have to hold after it too: "~" is a text for source and absent for
    // default_time_dim.
    auto bom = read_metric_yaml("\xEF\xBB\xBFname: m\nformula: f\nsource: ~\ngrain: g\ndefault_time_dim: ~\n");
    ASSERT_TRUE(bom) << bom.error().message;
    EXPECT_EQ(bom->source, "~");
    EXPECT_EQ(bom->default_time_dim, std::nullopt);

    // An empty value followed by a key spelled like a null word stays empty.
    auto d = read_dimension_yaml("lookup_table:\nname: r\nsource: s\ncolumn: c\ntype: numeric\nrelated_entity: ''\n");
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->lookup_table, std::nullopt);
    // A quoted empty text is a value, unlike the blank lookup_table above, which is absent.
    EXPECT_EQ(d->related_entity, std::optional<std::string>(""));
    auto n = read_metric_yaml("name: m\nformula: f\nsource:\nnull_is_not_a_key: 1\n");
    EXPECT_EQ(error_of(n), "unknown field `null_is_not_a_key`, expected one of `name`, `description`, `formula`, "
                           "`source`, `filters`, `grain`, `default_time_dim`, `default_currency`, `related_entity` "
                           "at line 4 column 1");
}

TEST(SemanticModelReader, DefaultsKeyOrderAndEmptyLists) {
    auto e = read_entity_yaml(kEntityBase);
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(*e, (Entity{"orders", "", "sales.orders", "order_id", {}, {}}));

    // Keys may come in any order. A blank attributes value reads as an empty list just like "[]",
    // although a written-out null there is refused by the case table above.
    auto shuffled = read_entity_yaml("primary_key: order_id\nattributes:\njoins: []\ncanonical_table: sales.orders\n"
                                     "name: orders\n");
    ASSERT_TRUE(shuffled) << shuffled.error().message;
    EXPECT_EQ(*shuffled, *e);

    // The nested records in block style. Attribute roles and cardinalities are given as lower-case
    // words and read into their enum values.
    auto full = read_entity_yaml(kEntityBase +
                                 "attributes:\n  - name: id\n    column: order_id\n    role: id\n"
                                 "joins:\n  - to: customers\n    on:\n      left: customer_id\n      right: id\n"
                                 "    cardinality: many_to_one\n");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->attributes, (std::vector<Attribute>{{"id", "order_id", AttributeRole::Id}}));
    EXPECT_EQ(full->joins, (std::vector<Join>{{"customers", {"customer_id", "id"}, Cardinality::ManyToOne}}));
}

TEST(SemanticModelReader, AliasesExpandOnlyUnderTheNodeBound) {
    // An alias stands for the anchored value, so source reads "revenue". The anchor on filters is
    // never referred to and must not disturb the list.
    auto ok = read_metric_yaml("name: &n revenue\nformula: f\nsource: *n\ngrain: day\nfilters: &f [a, b]\n");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->source, "revenue");
    EXPECT_EQ(ok->filters, (std::vector<std::string>{"a", "b"}));

    // Ten levels of ten-fold aliases would be 10^10 nodes.
    std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // Each level is a list of ten aliases to the level before: a1 stands for 100 scalars, a2 for
    // 1000, and a9 for 10^10, from a text of only ten lines.
    for (int i = 1; i < 10; ++i) {
        bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
        bomb += "]\n";
    }
    auto r = read_metric_yaml(bomb);
    ASSERT_FALSE(r);
    // The keys a0 to a9 aren't metric fields either, yet the expected error is the node bound, so
    // expansion has to be stopped before the keys are judged.
    EXPECT_NE(r.error().message.find("expands to more than 100000 nodes"), std::string::npos) << r.error().message;
}

TEST(SemanticModelWriter, EveryKeyWrittenInDeclarationOrder) {
    // Empty and absent values are written out instead of being left out: "" for a text, [] for a
    // list and null for an optional.
    Metric m{"revenue", "", "SUM(amount)", "orders", {}, "day", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(records::to_text(m),
              R"x({"name":"revenue","description":"","formula":"SUM(amount)","source":"orders","filters":[],)x"
              R"x("grain":"day","default_time_dim":null,"default_currency":null,"related_entity":null})x");
    // The empty description is quoted while absent optionals are a plain null. The reader needs
    // that difference to tell a text from no value.
    auto yaml = to_yaml_text(m);
    ASSERT_TRUE(yaml) << yaml.error();
    EXPECT_EQ(*yaml,
              "name: revenue\ndescription: \"\"\nformula: SUM(amount)\nsource: orders\nfilters: []\ngrain: day\n"
              "default_time_dim: null\ndefault_currency: null\nrelated_entity: null\n");

    // The key pair is written under "on", and the enum as the same lower-case word the reader
    // accepts.
    Join j{"customers", {"customer_id", "id"}, Cardinality::OneToMany};
    EXPECT_EQ(records::to_text(j), R"({"to":"customers","on":{"left":"customer_id","right":"id"},)"
                                   R"("cardinality":"one_to_many"})");
}

TEST(SemanticModelWriter, YamlReadsBackAsTheRecordWritten) {
    // Texts that plain YAML would read as something else or lose: null words, booleans, numbers,
    // characters that open a structure, a comment or an anchor, outer spaces, and line breaks or
    // tabs. The writer has to quote or escape them where needed.
    const std::string awkward[] = {"", "null", "~", "NULL", "true", "no", "42", "1e3", "-", "a: b", "#x", "- item",
                                   "  padded ", "line\nbreak", "tab\there", "quote \" and ' both", "é unicode",
                                   "[x]", "{y}", "&anchor", "*alias", "!tag", "%", "@", "`", "|", ">"};
    for (const std::string& s : awkward) {
        // The text goes into each text field, with default_currency left absent beside them. For
        // "null" the record then holds both that word and a missing value, which must come back as
        // different things.
        Metric m{s, s, s, s, {s, "plain"}, s, s, std::nullopt, s};
        auto yaml = to_yaml_text(m);
        ASSERT_TRUE(yaml) << s;
        auto back = read_metric_yaml(*yaml);
        ASSERT_TRUE(back) << s << "\n" << *yaml << back.error().message;
        EXPECT_EQ(*back, m) << "text: [" << s << "]\n" << *yaml;

        // Puts the text inside nested records too, as an attribute's name and column and as a
        // join's target and keys, where a badly written scalar could also break the indentation
        // around it.
        Entity e{s, s, s, s, {{s, s, AttributeRole::Pii}}, {{s, {s, s}, Cardinality::ManyToMany}}};
        auto ey = to_yaml_text(e);
        ASSERT_TRUE(ey);
        auto eb = read_entity_yaml(*ey);
        ASSERT_TRUE(eb) << *ey << eb.error().message;
        EXPECT_EQ(*eb, e) << *ey;

        // Here lookup_table holds the text while related_entity is absent, and allowed_values is a
        // list with the awkward text as its single item.
        SemanticDimension d{s, s, s, s, DimensionType::Temporal, {s}, {}, s, std::nullopt};
        auto dy = to_yaml_text(d);
        ASSERT_TRUE(dy);
        auto db = read_dimension_yaml(*dy);
        ASSERT_TRUE(db) << *dy << db.error().message;
        // Equality of the whole record is the test; the YAML is printed on a mismatch, as its
        // exact form isn't fixed here.
        EXPECT_EQ(*db, d) << *dy;
    }
}

}  // namespace
}  // namespace korvu::index
