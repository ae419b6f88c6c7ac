/*
 * Drives the upsert, delete and list commands for semantic entities, metrics, joins, synonyms and
 * policy bindings, and compares their JSON answers with what direct SQL finds in the tables.
 * Requests use camelCase keys while answers carry snake_case column names, so a case often spells
 * the same field both ways. The tests that store rows call open_kb() first, because without it the
 * commands fail. Steps inside a test share one store, so later checks depend on the rows that
 * earlier upserts left there.
 */
#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu::command_tests {
namespace {

using SemanticLayerCommands = CommandFixture;

// tableBinding is filled in because leaving it out is an argument error. Optional fields such as
// grain and description are absent, and callers add them to the returned object when a case needs
// them.
Json entity(const std::string& id, const std::string& sig, const std::string& name) {
    return {{"entityId", id}, {"schemaSignature", sig}, {"name", name}, {"tableBinding", "orders"}};
}

// Keys come back in iteration order, so comparing the vector checks order as well as names. The
// expected lists are not alphabetical, which means these checks rely on a Json type that keeps
// insertion order.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
}

TEST_F(SemanticLayerCommands, WithoutAKnowledgeBaseEveryCommandSaysSoButArgumentsAreReadFirst) {
    // With open_kb() left out, a complete set of arguments gets as far as the missing knowledge
    // base.
    EXPECT_EQ(error("upsert_semantic_entity", entity("e", "s", "n")), "Knowledge base not initialized");
    EXPECT_EQ(error("list_semantic_layer", {{"schemaSignature", "s"}}), "Knowledge base not initialized");
    EXPECT_EQ(error("delete_semantic_join", {{"joinId", "j"}}), "Knowledge base not initialized");
    // Two things are wrong in this call, the absent tableBinding and the absent knowledge base.
    // The argument error wins, which pins the order of the two checks.
    EXPECT_EQ(error("upsert_semantic_entity", {{"entityId", "e"}, {"schemaSignature", "s"}, {"name", "n"}}),
              "invalid args `tableBinding` for command `upsert_semantic_entity`: command upsert_semantic_entity "
              "missing required key tableBinding");
}

TEST_F(SemanticLayerCommands, UpsertsStoreWhatTheyAreGivenAndAnswerTheStoredRow) {
    open_kb();
    // The args are in request spelling, while key is the snake_case column looked up in the
    // answered row, as with entityId and entity_id.
    struct Case {
        const char* command;
        Json args;
        const char* key;
        Json expected;
    };
    // The rows accumulate in one knowledge base and are counted after the loop, so a new case may
    // change those checks. j2 swaps the tables of j1, and p2 has another tag than p1, which keeps
    // them apart as records. The metric shows that neither broken SQL ("SUM(x") nor an unknown
    // entity is refused, and the synonym shows that an empty id is accepted.
    const std::vector<Case> cases = {
        // absent and null both store NULL
        {"upsert_semantic_entity", entity("e1", "S", "Orders"), "grain", nullptr},
        {"upsert_semantic_entity", [] { auto a = entity("e2", "S", "Items"); a["grain"] = nullptr; return a; }(),
         "grain", nullptr},
        // only an absent cardinality takes the default; an empty one is kept
        {"upsert_semantic_join",
         {{"joinId", "j1"}, {"schemaSignature", "S"}, {"leftTable", "a"}, {"leftKey", "k"}, {"rightTable", "b"},
          {"rightKey", "k"}, {"cardinality", nullptr}},
         "cardinality", "many_to_one"},
        {"upsert_semantic_join",
         {{"joinId", "j2"}, {"schemaSignature", "S"}, {"leftTable", "b"}, {"leftKey", "k"}, {"rightTable", "a"},
          {"rightKey", "k"}, {"cardinality", ""}},
         "cardinality", ""},
        {"upsert_semantic_policy_binding",
         {{"bindingId", "p1"}, {"schemaSignature", "S"}, {"tableName", "t"}, {"columnName", "c"},
          {"policyTag", "pii"}},
         "treatment", "mask"},
        {"upsert_semantic_policy_binding",
         {{"bindingId", "p2"}, {"schemaSignature", "S"}, {"tableName", "t"}, {"columnName", "c"},
          {"policyTag", "phi"}, {"treatment", ""}},
         "treatment", ""},
        {"upsert_semantic_metric",
         {{"metricId", "m1"}, {"schemaSignature", "S"}, {"name", "revenue"}, {"expressionSql", "SUM(x"},
          {"entityId", "nowhere"}},
         "entity_id", "nowhere"},
        {"upsert_semantic_synonym",
         {{"synonymId", ""}, {"schemaSignature", "S"}, {"term", "sales"}, {"canonical", "revenue"}},
         "scope", nullptr},
    };
    for (const auto& c : cases) {
        auto row = value(c.command, c.args);
        EXPECT_EQ(row[c.key], c.expected) << c.command << " " << c.args.dump();
    }
    // The sections are listed even before looking at their rows, so this fixes the shape of the
    // answer that clients read.
    auto layer = value("list_semantic_layer", {{"schemaSignature", "S"}});
    EXPECT_EQ(keys_of(layer), (std::vector<std::string>{"schema_signature", "entities", "metrics", "joins",
                                                        "synonyms", "policy_bindings"}));
    // m1 was sent without grain, dialect or description, yet those keys must be present: a row is
    // answered with its unset columns included.
    EXPECT_EQ(keys_of(layer["metrics"][0]),
              (std::vector<std::string>{"metric_id", "schema_signature", "name", "expression_sql", "grain",
                                        "dialect", "entity_id", "description", "created_at", "updated_at"}));
    // "Orders" was stored first, yet "Items" leads, so the list does not follow insertion order;
    // sorting by name gives this result.
    EXPECT_EQ(layer["entities"][0]["name"], "Items");
    EXPECT_EQ(layer["joins"].size(), 2u);
    EXPECT_EQ(layer["policy_bindings"].size(), 2u);
    // The signature is matched with regard to case: "s" finds nothing although "S" has rows. An
    // unknown signature yields an empty array, not an error.
    EXPECT_EQ(value("list_semantic_layer", {{"schemaSignature", "s"}})["entities"], Json::array());

    // a number is an argument error, not "no scope"
    EXPECT_EQ(error("upsert_semantic_synonym",
                    {{"synonymId", "x"}, {"schemaSignature", "S"}, {"term", "t"}, {"canonical", "c"}, {"scope", 3}})
                  .rfind("invalid args `scope` for command `upsert_semantic_synonym`: ", 0),
              0u);
    // The refusal has to come before the write, so no row with this id may exist.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM semantic_synonym WHERE synonym_id = 'x'"), 0);
}

TEST_F(SemanticLayerCommands, OnlyTheGuardedValueIsMeasured) {
    open_kb();
    // 262144 is 256 * 1024 and still passes; one byte more, 262145, is refused.
    const std::string limit(262144, 'a');
    const std::string over(262145, 'b');
    std::string wide;
    // Each round appends one character that takes three bytes in UTF-8. The result has 100000
    // characters, well under the limit, but 300000 bytes, so the error below proves that bytes are
    // counted.
    for (int i = 0; i < 100000; ++i) wide += "\xe2\x82\xac";

    auto e = entity("e", "S", "n");
    e["description"] = limit;
    EXPECT_EQ(value("upsert_semantic_entity", e)["description"].get<std::string>().size(), 262144u);
    e["description"] = over;
    EXPECT_EQ(error("upsert_semantic_entity", e), guard_message("semantic_entity.description", 262145));
    e["description"] = wide;
    EXPECT_EQ(error("upsert_semantic_entity", e), guard_message("semantic_entity.description", 300000));
    // Both refused upserts used the id of the stored entity. The old description must survive them
    // at its full 262144 bytes.
    EXPECT_EQ(scalar<std::string>("SELECT description FROM semantic_entity WHERE entity_id = 'e'").size(), 262144u);

    Json m = {{"metricId", "m"}, {"schemaSignature", "S"}, {"name", "n"}, {"expressionSql", over}};
    EXPECT_EQ(error("upsert_semantic_metric", m), guard_message("semantic_metric.expression_sql", 262145));
    // Overlong text now moves to fields without a guard, the metric's description and the entity's
    // grain, and both upserts are expected to go through. The guard belongs to a column, not to
    // the request as a whole: an entity's description is measured, a metric's is not.
    m["expressionSql"] = "1";
    m["description"] = over;
    // A new name is needed along with the new id, since "n" is already taken under signature "S".
    e = entity("e2", "S", "n2");
    e["grain"] = over;
    value("upsert_semantic_metric", m);
    value("upsert_semantic_entity", e);
}

TEST_F(SemanticLayerCommands, UniqueClashesFailAndLeaveTheFirstRecordWhileSignatureMovesKeepCreation) {
    open_kb();
    // This row holds the name "Orders" under S1, and the next call tries to take that pair with a
    // different id.
    value("upsert_semantic_entity", entity("e1", "S1", "Orders"));
    const auto clash = error("upsert_semantic_entity", entity("e2", "S1", "Orders"));
    EXPECT_NE(clash.find("UNIQUE constraint failed: semantic_entity.schema_signature, semantic_entity.name"),
              std::string::npos)
        << clash;
    // Uniqueness covers signature and name together and respects case, so "orders" under S1 and
    // "Orders" under S2 are both free. The id e2 can be used here because the failed call stored
    // nothing.
    value("upsert_semantic_entity", entity("e2", "S1", "orders"));
    value("upsert_semantic_entity", entity("e3", "S2", "Orders"));
    // an existing record renamed onto a taken name clashes as well
    EXPECT_NE(error("upsert_semantic_entity", entity("e2", "S1", "Orders")).find("UNIQUE"), std::string::npos);
    // The failed rename must leave the earlier name in place.
    EXPECT_EQ(scalar<std::string>("SELECT name FROM semantic_entity WHERE entity_id = 'e2'"), "orders");

    // Backdating makes the later comparison independent of speed: two upserts in quick succession
    // could otherwise carry equal timestamps, and a refreshed updated_at would not show.
    exec("UPDATE semantic_entity SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00' "
         "WHERE entity_id = 'e1'");
    // Same id, new signature: the record moves from S1 to S9, keeps created_at and gets a fresh
    // updated_at.
    auto moved = value("upsert_semantic_entity", entity("e1", "S9", "Orders"));
    EXPECT_EQ(moved["schema_signature"], "S9");
    EXPECT_EQ(moved["created_at"], "2020-01-01 00:00:00");
    EXPECT_NE(moved["updated_at"], "2020-01-01 00:00:00");
    // One row proves that the id alone identifies the record; a key that included the signature
    // would have left a second one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM semantic_entity WHERE entity_id = 'e1'"), 1);

    Json join = {{"joinId", "j1"}, {"schemaSignature", "S"}, {"leftTable", "a"}, {"leftKey", "id"},
                 {"rightTable", "b"}, {"rightKey", "a_id"}};
    value("upsert_semantic_join", join);
    // The new id and the explicit cardinality do not help: the same signature, tables and keys
    // still clash, so cardinality is not part of what makes a join unique.
    join["joinId"] = "j2";
    join["cardinality"] = "one_to_one";
    EXPECT_NE(error("upsert_semantic_join", join).find("UNIQUE"), std::string::npos);

    Json syn = {{"synonymId", "s1"}, {"schemaSignature", "S"}, {"term", "t"}, {"canonical", "c"}};
    value("upsert_semantic_synonym", syn);
    syn["synonymId"] = "s2";
    value("upsert_semantic_synonym", syn);  // NULL scopes never clash
    // Giving s2 a real scope sets up the next clash, because s3 then repeats the same signature,
    // term and scope "g".
    syn["scope"] = "g";
    value("upsert_semantic_synonym", syn);
    syn["synonymId"] = "s3";
    EXPECT_NE(error("upsert_semantic_synonym", syn).find("UNIQUE"), std::string::npos);
    // leaving the scope out of a later upsert clears it
    syn["synonymId"] = "s2";
    // A missing key is written as NULL and does not mean "keep the old value", so a caller who
    // wants to keep the scope has to send it again.
    syn.erase("scope");
    EXPECT_TRUE(value("upsert_semantic_synonym", syn)["scope"].is_null());
}

TEST_F(SemanticLayerCommands, DeletesAnswerTheCountAndTouchOnlyTheirRecord) {
    open_kb();
    value("upsert_semantic_entity", entity("E", "S", "Orders"));
    // M refers to E, so that deleting E later shows what happens to a metric whose entity is gone.
    value("upsert_semantic_metric",
          {{"metricId", "M"}, {"schemaSignature", "S"}, {"name", "n"}, {"expressionSql", "1"}, {"entityId", "E"}});
    value("upsert_semantic_join", {{"joinId", "J"}, {"schemaSignature", "S"}, {"leftTable", "a"}, {"leftKey", "k"},
                                   {"rightTable", "b"}, {"rightKey", "k"}});
    value("upsert_semantic_synonym", {{"synonymId", "Y"}, {"schemaSignature", "S"}, {"term", "t"}, {"canonical", "c"}});
    value("upsert_semantic_policy_binding", {{"bindingId", "P"}, {"schemaSignature", "S"}, {"tableName", "t"},
                                             {"columnName", "c"}, {"policyTag", "pii"}});
    // Besides the request key, a case names the table, so the count can be checked in SQL and not
    // just through the command's answer.
    struct Case {
        const char* command;
        const char* key;
        const char* table;
        std::string id;
    };
    // The entity has to come first: the check at the end of its round reads metric M, which the
    // second round deletes.
    for (const auto& c : std::vector<Case>{{"delete_semantic_entity", "entityId", "semantic_entity", "E"},
                                           {"delete_semantic_metric", "metricId", "semantic_metric", "M"},
                                           {"delete_semantic_join", "joinId", "semantic_join", "J"},
                                           {"delete_semantic_synonym", "synonymId", "semantic_synonym", "Y"},
                                           {"delete_semantic_policy_binding", "bindingId", "semantic_policy_binding",
                                            "P"}}) {
        const std::string& id = c.id;
        // exact comparison: surrounding blanks or another case delete nothing
        EXPECT_EQ(value(c.command, {{c.key, " " + id}}), 0) << c.command;
        // Adding 32 turns an ASCII capital into its small letter, 'E' (69) into 'e' (101). This
        // works because the ids are single capitals.
        EXPECT_EQ(value(c.command, {{c.key, std::string(1, static_cast<char>(id[0] + 32))}}), 0) << c.command;
        // An empty id is a valid argument that matches nothing here, so the answer is 0 and not an
        // error.
        EXPECT_EQ(value(c.command, {{c.key, ""}}), 0) << c.command;
        EXPECT_EQ(value(c.command, {{c.key, id}}), 1) << c.command;
        // Deleting again is harmless and answers 0, which lets callers tell a removed record from
        // an absent one.
        EXPECT_EQ(value(c.command, {{c.key, id}}), 0) << c.command;
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + std::string(c.table)), 0) << c.command;
        // Deleting an entity does not cascade: the metric stays and still names "E".
        if (std::string(c.table) == "semantic_entity")
            EXPECT_EQ(value("list_semantic_layer", {{"schemaSignature", "S"}})["metrics"][0]["entity_id"], "E");
    }
}

}  // namespace
}  // namespace korvu::command_tests
