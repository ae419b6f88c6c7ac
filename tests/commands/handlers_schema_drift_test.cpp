// Schema snapshots and drift detection through the dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu {
namespace {

// Gives the text of a schema with one table. The extra pair of braces after "tables" makes its
// value an array holding one object, which is the shape the commands read.
std::string schema(const std::string& table, const std::vector<std::pair<std::string, std::string>>& columns) {
    Json cols = Json::array();
    for (const auto& [name, type] : columns) cols.push_back({{"name", name}, {"data_type", type}});
    return Json({{"tables", {{{"name", table}, {"columns", cols}}}}}).dump();
}

class SchemaDriftCommands : public command_tests::CommandFixture {
protected:
    // The commands need the store, so it is open before each test of this fixture; the fixture
    // without it is further down.
    void SetUp() override { open_kb(); }
    Json drift(const std::string& profile, const std::string& current) {
        return value("detect_schema_drift", {{"profileKey", profile}, {"currentSchemaJson", current}});
    }
};

TEST_F(SchemaDriftCommands, SnapshotsOfOneSecondKeepTheNewestAndCountTables) {
    // Five older snapshots stored in the same second as the new one.
    for (int i = 0; i < 5; ++i)
        exec("INSERT INTO schema_snapshots (snapshot_id, profile_key, schema_json) VALUES ('old" + std::to_string(i) +
             "', 'sales prod', '{}')");
    // A row of another profile, which must outlive the pruning done for 'sales prod'.
    exec("INSERT INTO schema_snapshots (snapshot_id, profile_key, schema_json) VALUES ('elsewhere', 'other', '{}')");
    // The third element is a number, not a table, and still counts: `table_count` is the length of
    // the array, whatever it holds.
    const std::string three = R"({"tables":[{"name":"a"},{"name":"b"},7]})";
    auto row = value("snapshot_schema", {{"profileKey", "sales prod"}, {"schemaJson", three}});
    const std::string id = row["snapshot_id"];
    // The blank in the profile key becomes an underscore in the id.
    EXPECT_EQ(id.rfind("ss_sales_prod_", 0), 0u) << id;
    EXPECT_EQ(row["table_count"], 3);
    EXPECT_EQ(row["schema_json"], three);
    // Five old rows and the new one make six, and five are kept. With equal times the new row must
    // stay and 'old0', the first one stored, must go.
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM schema_snapshots WHERE profile_key = 'sales prod'"), 5);
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM schema_snapshots WHERE snapshot_id IN ('" + id +
                                   "', 'elsewhere')"),
              2);
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM schema_snapshots WHERE snapshot_id = 'old0'"), 0);
    // Drift compares with the row just stored, although the older rows left may share its second.
    EXPECT_EQ(drift("sales prod", three)["snapshot_id"], id);

    // Text that is not JSON, or whose `tables` is not an array, is stored with a count of 0
    // instead of being refused.
    for (const char* text : {"not json", R"({"tables":{"a":1}})"})
        EXPECT_EQ(value("snapshot_schema", {{"profileKey", std::string("p_") + text}, {"schemaJson", text}})["table_count"],
                  0);
}

TEST_F(SchemaDriftCommands, DriftsFollowTypeFamiliesAndHintRenames) {
    // A profile without a snapshot is not an error: the id is empty and there is nothing to
    // report.
    EXPECT_EQ(drift("none", "{}"), Json({{"profile_key", "none"}, {"snapshot_id", ""},
                                         {"has_breaking_changes", false}, {"drifts", Json::array()}}));
    struct Case {
        std::string name;
        std::string stored;
        std::string current;
        Json drifts;
    };
    // INTEGER and bigint fall in one family, so that change is silent, while int to text is
    // reported. A rename is hinted on the dropped column only, and only within a family:
    // customer_id int may have become id bigint, but user_id int did not become user_name text.
    // Unreadable current text counts as a schema without tables, so the stored table is dropped,
    // with "*" as its column.
    const std::vector<Case> cases{
        {"INTEGER and bigint, names in other case", schema("Orders", {{"ID", "INTEGER"}}),
         schema("orders", {{"id", "bigint"}}), Json::array()},
        {"int to text", schema("t", {{"c", "int"}}), schema("t", {{"c", "text"}}),
         {{{"table", "t"}, {"column", "c"}, {"kind", "type_changed"}, {"old_type", "int"}, {"new_type", "text"},
           {"suggestion", nullptr}}}},
        {"rename", schema("t", {{"customer_id", "int"}}), schema("t", {{"id", "bigint"}}),
         {{{"table", "t"}, {"column", "customer_id"}, {"kind", "dropped_column"}, {"old_type", "int"},
           {"new_type", nullptr}, {"suggestion", "may have been renamed to 'id'"}},
          {{"table", "t"}, {"column", "id"}, {"kind", "added_column"}, {"old_type", nullptr}, {"new_type", "bigint"},
           {"suggestion", nullptr}}}},
        {"no rename across families", schema("t", {{"user_id", "int"}}), schema("t", {{"user_name", "text"}}),
         {{{"table", "t"}, {"column", "user_id"}, {"kind", "dropped_column"}, {"old_type", "int"},
           {"new_type", nullptr}, {"suggestion", nullptr}},
          {{"table", "t"}, {"column", "user_name"}, {"kind", "added_column"}, {"old_type", nullptr},
           {"new_type", "text"}, {"suggestion", nullptr}}}},
        {"current not JSON", schema("t", {{"c", "int"}}), "nope",
         {{{"table", "t"}, {"column", "*"}, {"kind", "dropped_table"}, {"old_type", nullptr}, {"new_type", nullptr},
           {"suggestion", nullptr}}}},
    };
    for (const auto& c : cases) {
        // Clears the previous row's snapshot, so that `drift` can only compare with the one stored
        // next.
        exec("DELETE FROM schema_snapshots");
        value("snapshot_schema", {{"profileKey", "p"}, {"schemaJson", c.stored}});
        auto report = drift("p", c.current);
        EXPECT_EQ(report["drifts"], c.drifts) << c.name;
        // The expected flag is worked out from the expected drifts: additions do not break, the
        // other kinds do. The rename row is breaking because of its dropped column; a row without
        // drifts gives false.
        bool breaking = false;
        for (const auto& d : c.drifts) breaking |= d["kind"] != "added_column" && d["kind"] != "added_table";
        EXPECT_EQ(report["has_breaking_changes"], breaking) << c.name;
    }
}

// Leaves the knowledge base closed, which is the state under test.
class SchemaDriftWithoutKb : public command_tests::CommandFixture {};

TEST_F(SchemaDriftWithoutKb, BothCommandsSayTheStoreIsNotOpen) {
    EXPECT_EQ(error("snapshot_schema", {{"profileKey", "p"}, {"schemaJson", "{}"}}), "Knowledge base not initialized");
    EXPECT_EQ(error("detect_schema_drift", {{"profileKey", "p"}, {"currentSchemaJson", "{}"}}),
              "Knowledge base not initialized");
}

}  // namespace
}  // namespace korvu
