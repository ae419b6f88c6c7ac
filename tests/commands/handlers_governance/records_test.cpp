// Policy tags, assignments, masking transforms and access grants: the frame
// (arguments first, the not-initialized texts, limits), upserts that keep
// `created_at` and clear absent optionals, and the filters of the lists.
#include <string>
#include <vector>

#include "tests/commands/handlers_governance/fixture.hpp"

namespace korvu::governance_commands {
namespace {

// Runs the governance commands through the dispatcher and checks both the rows they answer with
// and what the tables hold afterwards. A shared table of valid calls drives the test of the closed
// and then opened knowledge base; the other tests open it first and carry their own cases. The
// upsert tests write a record, move its created_at into the past with SQL, then upsert the same id
// again to see what is kept and what is cleared. Within a test the steps build on each other, so
// later counts and values depend on the earlier calls.
struct Named {
    const char* command;
    Json args;
};

// Each entry holds arguments that succeed once the knowledge base is open, so a failure before
// that comes from the missing database and not from the arguments. The list is built on the first
// call and shared by reference afterwards. The export entry succeeds because no entry publishes an
// asset that would need lineage.
const std::vector<Named>& every_command() {
    static const std::vector<Named> all = {
        {"upsert_policy_tag", {{"tagId", "t"}, {"name", "n"}}},
        {"list_policy_tags", Json::object()},
        {"assign_dataset_policy_tag", {{"datasetId", "d"}, {"tagId", "t"}}},
        {"list_dataset_policy_tags", {{"datasetId", "d"}}},
        {"upsert_masking_transform", {{"transformId", "m"}, {"name", "n"}, {"technique", "hash"}, {"configJson", "{}"}}},
        {"list_masking_transforms", Json::object()},
        {"upsert_acl_grant", {{"grantId", "g"}, {"scope", "s"}, {"scopeId", "i"}, {"principal", "p"}, {"level", "l"}}},
        {"list_acl_grants", Json::object()},
        {"check_lineage_coverage", Json::object()},
        {"export_governance_catalog", Json::object()},
        {"get_semantic_model", Json::object()},
        {"merge_semantic_catalog_bindings", {{"schemaSignature", "s"}, {"datasetIds", Json::array()}}},
    };
    return all;
}

TEST_F(GovernanceCommands, EveryCommandWaitsForTheKnowledgeBaseThenAnswers) {
    for (const auto& c : every_command()) {
        // get_semantic_model answers with a text of its own; the other commands share the database
        // one.
        const std::string want = std::string(c.command) == "get_semantic_model" ? "Knowledge base not initialized"
                                                                                 : "Database not initialized";
        EXPECT_EQ(error(c.command, c.args), want) << c.command;
    }
    // Opened between the two loops on purpose: the same calls with the same arguments must now
    // succeed, which shows that the first errors came from the closed knowledge base.
    open_kb();
    for (const auto& c : every_command()) {
        auto o = dispatcher_->invoke_blocking(c.command, c.args);
        EXPECT_TRUE(o.ok) << c.command << ": " << o.text;
    }
}

TEST_F(GovernanceCommands, FirstBadArgumentAnswersBeforeTheKnowledgeBaseAndWritesNothing) {
    open_kb();
    struct Case {
        const char* command;
        Json args;
        const char* key;  // the argument the error names
    };
    // Several cases hold two problems to fix the order of checking. In the first, tagId is missing
    // and name has the wrong type, and the error names tagId. With tagId 2 and columnName 3 it is
    // again tagId, and the next case repairs tagId so that columnName is reached. In the grant
    // case principal is a number and level is absent, and principal is named.
    const std::vector<Case> cases = {
        {"upsert_policy_tag", {{"name", 1}}, "tagId"},
        {"upsert_policy_tag", {{"tagId", "t"}, {"name", "n"}, {"description", 5}}, "description"},
        {"list_policy_tags", {{"limit", 1.5}}, "limit"},
        {"assign_dataset_policy_tag", {{"datasetId", "d"}, {"tagId", 2}, {"columnName", 3}}, "tagId"},
        {"assign_dataset_policy_tag", {{"datasetId", "d"}, {"tagId", "t"}, {"columnName", 3}}, "columnName"},
        {"upsert_masking_transform", {{"transformId", "m"}, {"name", "n"}, {"technique", "h"}, {"configJson", Json::object()}},
         "configJson"},
        {"upsert_masking_transform",
         {{"transformId", "m"}, {"name", "n"}, {"technique", "h"}, {"configJson", "{}"}, {"pipelineId", false}},
         "pipelineId"},
        {"list_masking_transforms", {{"limit", "10"}}, "limit"},
        {"upsert_acl_grant", {{"grantId", "g"}, {"scope", "s"}, {"scopeId", "i"}, {"principal", 7}}, "principal"},
        {"list_acl_grants", {{"scope", 1}, {"scopeId", 2}}, "scope"},
        {"list_acl_grants", {{"scope", "s"}, {"scopeId", 2}}, "scopeId"},
        {"merge_semantic_catalog_bindings", {{"schemaSignature", "s"}, {"datasetIds", "a"}}, "datasetIds"},
        {"merge_semantic_catalog_bindings", {{"schemaSignature", "s"}, {"datasetIds", {"a"}}, {"replace", "yes"}},
         "replace"},
    };
    for (const auto& c : cases) {
        // Just the start is compared, since what follows the colon depends on the kind of
        // mismatch. For the first case it is "invalid args `tagId` for command
        // `upsert_policy_tag`: ".
        const std::string want = fmt::format("invalid args `{}` for command `{}`: ", c.key, c.command);
        EXPECT_TRUE(error(c.command, c.args).starts_with(want)) << c.command << " " << c.key;
    }
    // Many cases have valid leading arguments, so a command that wrote before checking the rest
    // would leave a row in one of these tables.
    for (const char* table : {"governance_policy_tags", "dataset_policy_tag_assignments", "masking_transforms",
                              "acl_grants", "semantic_model"})
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM " + std::string(table)), 0) << table;
}

TEST_F(GovernanceCommands, ListLimitsDefaultTo200AndAreNotClamped) {
    open_kb();
    // 201 rows are one more than the default limit, so a result of 200 shows that a limit was
    // applied and 201 shows that none cut the list.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 201) "
         "INSERT INTO governance_policy_tags (tag_id, name) SELECT 't' || i, 'n' || i FROM n");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 201) "
         "INSERT INTO masking_transforms (transform_id, name, technique, config_json) SELECT 'm' || i, 'n', 'h', '{}' FROM n");
    struct Case {
        Json args;
        std::size_t rows;
    };
    // A null limit acts like a missing one and gives 200. Zero is taken literally and gives no
    // rows, -1 lifts the limit, and 5000 is not lowered to a maximum, so both of the last two
    // return all 201 rows.
    const Case cases[] = {{Json::object(), 200}, {{{"limit", nullptr}}, 200}, {{{"limit", 0}}, 0},
                          {{{"limit", -1}}, 201}, {{{"limit", 3}}, 3}, {{{"limit", 5000}}, 201}};
    for (const char* command : {"list_policy_tags", "list_masking_transforms"})
        for (const auto& c : cases) EXPECT_EQ(value(command, c.args).size(), c.rows) << command << " " << c.args.dump();
}

TEST_F(GovernanceCommands, PolicyTagUpsertKeepsCreatedAtClearsTheDescriptionAndKeepsNamesUnique) {
    open_kb();
    auto first = value("upsert_policy_tag", {{"tagId", "pii"}, {"name", "PII"}, {"description", "personal"}});
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"tag_id", "name", "description", "created_at"}));
    EXPECT_EQ(first["description"], "personal");
    // Puts the stamp far from the present, so an upsert that wrote a new created_at could not
    // match it by chance.
    exec("UPDATE governance_policy_tags SET created_at = '2020-01-01 00:00:00' WHERE tag_id = 'pii'");

    struct Case {
        // Otherwise an object merged into the arguments, which lets a case tell a key left out
        // from a key sent with null.
        Json description;  // null means the key is left out
        Json stored;
    };
    // The cases run against the same row, so order matters. The first starts from "personal" and
    // leaves the key out, which must clear the stored text. An empty string is stored as such and
    // does not turn into null. The last case leaves "x", which the refused upsert further down
    // relies on.
    const Case cases[] = {{nullptr, nullptr}, {Json::object({{"description", nullptr}}), nullptr},
                          {Json::object({{"description", ""}}), ""}, {Json::object({{"description", "x"}}), "x"}};
    for (const auto& c : cases) {
        Json args = {{"tagId", "pii"}, {"name", "Personal"}};
        // Adds the description key with its value; for the plain null case the arguments keep just
        // tagId and name.
        if (c.description.is_object()) args.update(c.description);
        auto row = value("upsert_policy_tag", args);
        EXPECT_EQ(row["name"], "Personal");
        EXPECT_EQ(row["description"], c.stored) << args.dump();
        EXPECT_EQ(row["created_at"], "2020-01-01 00:00:00");
    }

    // A second tag with a taken name is refused and leaves the first as it was.
    auto taken = error("upsert_policy_tag", {{"tagId", "other"}, {"name", "Personal"}});
    // Looks for the table and column inside the message instead of comparing the whole text, so
    // the wording around them may differ.
    EXPECT_NE(taken.find("governance_policy_tags.name"), std::string::npos) << taken;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM governance_policy_tags"), 1);
    // "x" is what the last case above stored.
    EXPECT_EQ(text("SELECT description FROM governance_policy_tags WHERE tag_id = 'pii'"), "x");

    // Empty identifiers and names are texts like any other.
    auto empty = value("upsert_policy_tag", {{"tagId", ""}, {"name", ""}});
    EXPECT_EQ(empty["tag_id"], "");
    EXPECT_EQ(empty["name"], "");
    // The pii tag and the one with the empty id; the refused tag added nothing.
    EXPECT_EQ(value("list_policy_tags").size(), 2u);
}

// Assignments without a column used to pile up: the table's UNIQUE treats two
// missing columns as different, so every repeat added a row that the list and
// the export showed again.
TEST_F(GovernanceCommands, AnEqualAssignmentIsStoredOnceWithOrWithoutAColumn) {
    open_kb();
    // The three forms differ in the column alone: a value, no key, and an explicit null. The last
    // two must count as the same assignment.
    const Json with_column = {{"datasetId", "orders"}, {"tagId", "pii"}, {"columnName", "email"}};
    const Json without_column = {{"datasetId", "orders"}, {"tagId", "pii"}};
    const Json null_column = {{"datasetId", "orders"}, {"tagId", "pii"}, {"columnName", nullptr}};
    // Five calls make two rows, one for "email" and one without a column. The command answers null
    // whether or not it added a row, so the difference shows up only in the list and the counts
    // below.
    for (const auto& args : {with_column, with_column, without_column, without_column, null_column})
        EXPECT_EQ(value("assign_dataset_policy_tag", args), nullptr);
    // An empty column is a column, not a missing one; a tag no record holds is stored too.
    value("assign_dataset_policy_tag", {{"datasetId", "orders"}, {"tagId", "pii"}, {"columnName", ""}});
    value("assign_dataset_policy_tag", {{"datasetId", "orders"}, {"tagId", "nowhere"}});

    auto rows = value("list_dataset_policy_tags", {{"datasetId", "orders"}});
    // The four rows are pii with "email", pii without a column, pii with the empty column, and
    // nowhere without a column.
    ASSERT_EQ(rows.size(), 4u) << rows.dump();
    EXPECT_EQ(keys_of(rows[0]), (std::vector<std::string>{"id", "dataset_id", "tag_id", "column_name", "created_at"}));
    // The tag has to be part of the condition, because the nowhere row has no column either and
    // would make the count 2.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dataset_policy_tag_assignments WHERE column_name IS NULL AND tag_id = 'pii'"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dataset_policy_tag_assignments WHERE column_name = 'email'"), 1);
    // An unknown dataset gives an empty list, not an error, and the rows of orders do not leak
    // into it.
    EXPECT_EQ(value("list_dataset_policy_tags", {{"datasetId", "users"}}), Json::array());

    // Repeats stored before the fix stay; no new one joins them.
    exec("INSERT INTO dataset_policy_tag_assignments (dataset_id, tag_id) VALUES ('old', 'pii'), ('old', 'pii')");
    value("assign_dataset_policy_tag", {{"datasetId", "old"}, {"tagId", "pii"}});
    EXPECT_EQ(value("list_dataset_policy_tags", {{"datasetId", "old"}}).size(), 2u);
}

TEST_F(GovernanceCommands, MaskingTransformKeepsItsTextsAndClearsThePipeline) {
    open_kb();
    auto row = value("upsert_masking_transform", {{"transformId", "m1"},
                                                  {"name", "Hash email"},
                                                  {"technique", ""},
                                                  {"configJson", R"({"salt":"s"})"},
                                                  {"pipelineId", "p1"}});
    EXPECT_EQ(keys_of(row),
              (std::vector<std::string>{"transform_id", "name", "technique", "config_json", "pipeline_id", "created_at"}));
    EXPECT_EQ(row["config_json"], R"({"salt":"s"})") << "a JSON text stays a string";
    EXPECT_EQ(row["technique"], "");
    EXPECT_EQ(row["pipeline_id"], "p1");
    // No WHERE is needed while m1 is the single row in the table.
    exec("UPDATE masking_transforms SET created_at = '2020-01-01 00:00:00'");
    row = value("upsert_masking_transform",
                {{"transformId", "m1"}, {"name", "Hash email"}, {"technique", "hash"}, {"configJson", "not json"}});
    // The config is kept as text and is not parsed, so a value that is not JSON is accepted and
    // comes back unchanged.
    EXPECT_EQ(row["config_json"], "not json");
    // This upsert left pipelineId out, which clears the "p1" stored before instead of keeping it.
    EXPECT_EQ(row["pipeline_id"], nullptr);
    EXPECT_EQ(row["created_at"], "2020-01-01 00:00:00");
    // Names are not unique.
    value("upsert_masking_transform", {{"transformId", "m2"}, {"name", "Hash email"}, {"technique", "h"}, {"configJson", ""}});
    // m1 and m2 share the name "Hash email" and both remain, unlike policy tags, where a taken
    // name is refused.
    EXPECT_EQ(value("list_masking_transforms").size(), 2u);
}

TEST_F(GovernanceCommands, AclGrantFiltersTakePresenceAlone) {
    open_kb();
    // g1 and g2 share a scope while g1 and g3 share a scope id, so filtering by scope, by scope id
    // or by both would each select a different set.
    const struct {
        const char *id, *scope, *scope_id, *created_at;
    } grants[] = {{"g1", "dataset", "orders", "2024-01-01 00:00:01"},
                  {"g2", "dataset", "users", "2024-01-01 00:00:02"},
                  {"g3", "pipeline", "orders", "2024-01-01 00:00:03"}};
    for (const auto& g : grants) {
        auto row = value("upsert_acl_grant", {{"grantId", g.id}, {"scope", g.scope}, {"scopeId", g.scope_id},
                                              {"principal", "ana"}, {"level", ""}});
        EXPECT_EQ(keys_of(row),
                  (std::vector<std::string>{"grant_id", "scope", "scope_id", "principal", "level", "created_at"}));
        // Replaces the stamp set by the upsert, because the expected lists depend on a defined
        // newest-first order.
        exec(fmt::format("UPDATE acl_grants SET created_at = '{}' WHERE grant_id = '{}'", g.created_at, g.id));
    }
    // An update replaces the four texts and keeps the first stamp.
    auto moved = value("upsert_acl_grant", {{"grantId", "g1"}, {"scope", "dataset"}, {"scopeId", "orders"},
                                            {"principal", "bo"}, {"level", "read"}});
    EXPECT_EQ(moved["principal"], "bo");
    // The stamp pinned in the loop survives, so g1 is still the oldest in the cases that follow.
    EXPECT_EQ(moved["created_at"], "2024-01-01 00:00:01");

    struct Case {
        Json args;
        std::vector<std::string> ids;
    };
    // A scope id without a scope is ignored: "orders" alone returns all three grants, not g3 and
    // g1. A null filter counts as absent, but an empty string counts as present and matches no
    // row, so it gives an empty list instead of lifting the filter.
    const Case cases[] = {
        {Json::object(), {"g3", "g2", "g1"}},
        {{{"scope", nullptr}}, {"g3", "g2", "g1"}},
        {{{"scopeId", "orders"}}, {"g3", "g2", "g1"}},
        {{{"scope", "dataset"}}, {"g2", "g1"}},
        {{{"scope", "dataset"}, {"scopeId", nullptr}}, {"g2", "g1"}},
        {{{"scope", "dataset"}, {"scopeId", "orders"}}, {"g1"}},
        {{{"scope", ""}}, {}},
        {{{"scope", "dataset"}, {"scopeId", ""}}, {}},
    };
    for (const auto& c : cases) {
        // Ids are collected in the order of the answer, so the comparison covers the sorting as
        // well as the selection.
        std::vector<std::string> ids;
        for (const auto& row : value("list_acl_grants", c.args)) ids.push_back(row["grant_id"]);
        EXPECT_EQ(ids, c.ids) << c.args.dump();
    }
}

}  // namespace
}  // namespace korvu::governance_commands
