// Loading the semantic layer of one signature: exact matching, the order of
// every list, column defaults, and all-or-nothing failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/memory/semantic/layer.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using SemanticLayer = testing::KbFixture;

// Takes one column out of the rows in list order, so a single vector comparison checks both the
// content and the order.
template <class R, class F>
std::vector<std::string> pluck(const std::vector<R>& rows, F f) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(f(r));
    return out;
}

// An unknown signature is not an error: the load succeeds and hands the requested signature back
// with empty lists.
TEST_F(SemanticLayer, SignatureWithoutRowsGivesFiveEmptyLists) {
    auto layer = load_semantic_layer(*kb, "nothing-here");
    ASSERT_TRUE(layer) << layer.error().message();
    EXPECT_EQ(layer->schema_signature, "nothing-here");
    EXPECT_TRUE(layer->entities.empty());
    EXPECT_TRUE(layer->metrics.empty());
    EXPECT_TRUE(layer->joins.empty());
    EXPECT_TRUE(layer->synonyms.empty());
    EXPECT_TRUE(layer->policy_bindings.empty());
}

// The names mix upper and lower case, and 'Sales' and 'sales' differ only in case, so a
// case-insensitive sort or match would fail here.
TEST_F(SemanticLayer, ListsComeInByteOrderAndSignaturesMatchExactly) {
    exec(R"sql(
INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding, grain, description) VALUES
  ('e1', 'Sales', 'orders', 'public.orders', 'order', 'One order'),
  ('e2', 'Sales', 'Customers', 'public.customers', NULL, NULL),
  ('e3', 'Sales', 'accounts', 'public.accounts', NULL, NULL),
  ('e4', 'sales', 'other', 'x', NULL, NULL);
INSERT INTO semantic_metric (metric_id, schema_signature, name, expression_sql, entity_id) VALUES
  ('m1', 'Sales', 'revenue', 'SUM(amount)', 'e1'),
  ('m2', 'Sales', 'Count', 'COUNT(*)', NULL);
INSERT INTO semantic_join (join_id, schema_signature, left_table, left_key, right_table, right_key) VALUES
  ('j1', 'Sales', 'public.orders', 'customer_id', 'public.customers', 'id'),
  ('j2', 'Sales', 'public.accounts', 'owner_id', 'public.customers', 'id'),
  ('j3', 'Sales', 'public.orders', 'account_id', 'public.accounts', 'id');
INSERT INTO semantic_synonym (synonym_id, schema_signature, term, canonical, scope) VALUES
  ('s1', 'Sales', 'sales', 'revenue', NULL),
  ('s2', 'Sales', 'Buyers', 'Customers', 'entity');
INSERT INTO semantic_policy_binding (binding_id, schema_signature, table_name, column_name, policy_tag) VALUES
  ('p1', 'Sales', 'public.orders', 'email', 'pii'),
  ('p2', 'Sales', 'public.customers', 'phone', 'pii'),
  ('p3', 'Sales', 'public.customers', 'email', 'pii');
)sql");
    auto layer = load_semantic_layer(*kb, "Sales");
    ASSERT_TRUE(layer) << layer.error().message();
    // Capitals come before small letters in byte order, so "Customers" precedes "accounts".
    // Ignoring case would put "accounts" first.
    EXPECT_EQ(pluck(layer->entities, [](auto& r) { return r.name; }),
              (std::vector<std::string>{"Customers", "accounts", "orders"}));
    EXPECT_EQ(pluck(layer->metrics, [](auto& r) { return r.name; }), (std::vector<std::string>{"Count", "revenue"}));
    // j2 leads by its left table, public.accounts. j3 and j1 share public.orders, where j3 comes
    // first by left key as well as by right table.
    EXPECT_EQ(pluck(layer->joins, [](auto& r) { return r.join_id; }), (std::vector<std::string>{"j2", "j3", "j1"}));
    EXPECT_EQ(pluck(layer->synonyms, [](auto& r) { return r.term; }), (std::vector<std::string>{"Buyers", "sales"}));
    // Bindings sort by table and then by column: customers.email, customers.phone, orders.email.
    EXPECT_EQ(pluck(layer->policy_bindings, [](auto& r) { return r.binding_id; }),
              (std::vector<std::string>{"p3", "p2", "p1"}));

    // The index relies on the order checked above, in which "orders" is the last of the three
    // entities.
    const auto& orders = layer->entities[2];
    EXPECT_EQ(orders.entity_id, "e1");
    EXPECT_EQ(orders.schema_signature, "Sales");
    EXPECT_EQ(orders.table_binding, "public.orders");
    EXPECT_EQ(orders.grain, std::optional<std::string>("order"));
    EXPECT_EQ(orders.description, std::optional<std::string>("One order"));
    EXPECT_EQ(layer->entities[0].grain, std::nullopt);
    // Index 1 is "revenue", since "Count" sorts before it; its link to e1 comes back as the stored
    // id.
    EXPECT_EQ(layer->metrics[1].entity_id, std::optional<std::string>("e1"));
    EXPECT_EQ(layer->metrics[0].entity_id, std::nullopt);
    // datetime('now'): date and time separated by a blank.
    EXPECT_EQ(orders.created_at.size(), 19u);
    // The date takes 10 characters, so the blank is at index 10; with 8 more for the time the
    // length is 19. A 'T' here would mean another timestamp format.
    EXPECT_EQ(orders.created_at[10], ' ');

    // Only e4 carries the lower-case signature. A match that ignored case would return four
    // entities and the metrics of 'Sales' too.
    auto lower = load_semantic_layer(*kb, "sales");
    ASSERT_TRUE(lower);
    ASSERT_EQ(lower->entities.size(), 1u);
    EXPECT_EQ(lower->entities[0].name, "other");
    EXPECT_TRUE(lower->metrics.empty());
}

// The inserts leave out cardinality, treatment and scope, so the load shows what an omitted column
// becomes. The two synonyms share signature and term and differ only in id and canonical.
TEST_F(SemanticLayer, DefaultsAndTheUniquenessOfUnscopedSynonyms) {
    exec(R"sql(
INSERT INTO semantic_join (join_id, schema_signature, left_table, left_key, right_table, right_key) VALUES
  ('j1', 'sig', 'a', 'b_id', 'b', 'id');
INSERT INTO semantic_policy_binding (binding_id, schema_signature, table_name, column_name, policy_tag) VALUES
  ('p1', 'sig', 'a', 'ssn', 'pii');
INSERT INTO semantic_synonym (synonym_id, schema_signature, term, canonical) VALUES
  ('s1', 'sig', 'client', 'customer'), ('s2', 'sig', 'client', 'account');
)sql");
    auto layer = load_semantic_layer(*kb, "sig");
    ASSERT_TRUE(layer) << layer.error().message();
    ASSERT_EQ(layer->joins.size(), 1u);
    // The insert named no cardinality, so this value is the default; the omitted description stays
    // nullopt instead.
    EXPECT_EQ(layer->joins[0].cardinality, "many_to_one");
    EXPECT_EQ(layer->joins[0].description, std::nullopt);
    ASSERT_EQ(layer->policy_bindings.size(), 1u);
    // The treatment was omitted as well and becomes "mask", so a binding without an explicit
    // treatment still carries one.
    EXPECT_EQ(layer->policy_bindings[0].treatment, "mask");
    // A missing scope never equals another, so both rows stand.
    EXPECT_EQ(layer->synonyms.size(), 2u);
}

// The load goes through the base opened the second time, so the entity has to come from what was
// stored.
TEST_F(SemanticLayer, RowsSurviveReopening) {
    exec("INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding) VALUES "
         "('e1', 'sig', 'orders', 'orders')");
    reopen();
    auto layer = load_semantic_layer(*kb, "sig");
    ASSERT_TRUE(layer);
    ASSERT_EQ(layer->entities.size(), 1u);
    EXPECT_EQ(layer->entities[0].entity_id, "e1");
}

// The entity row is readable and only the policy binding is not, so the failure comes from a
// different list than the one that could have been filled.
TEST_F(SemanticLayer, AnUnreadableRowFailsTheWholeLoad) {
    // A later list failing must not leave an earlier list in the answer.
    exec("INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding) VALUES "
         "('e1', 'sig', 'orders', 'orders');"
         "INSERT INTO semantic_policy_binding (binding_id, schema_signature, table_name, column_name, policy_tag, "
         "note) VALUES ('p1', 'sig', 't', 'c', 'pii', x'00ff')");
    // The note is the blob x'00ff'. SQLite keeps a blob as a blob even in a text column, so the
    // loader meets a value that is not text.
    auto layer = load_semantic_layer(*kb, "sig");
    ASSERT_FALSE(layer);
    // The message has to name the offending column, so that the bad row can be tracked down.
    EXPECT_NE(layer.error().message().find("note"), std::string::npos) << layer.error().message();
}

}  // namespace
}  // namespace korvu
