// Logical views: two keys (the id the upsert targets, the name the table
// keeps unique), whole-row replacement, unbounded limits, and the views that
// queries expand, which follow every write at once.
#include <string>
#include <vector>

#include "tests/commands/handlers_bi/fixture.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu::bi_commands {
namespace {

Json view(const std::string& id, const std::string& name, const std::string& sql = "SELECT 1") {
    return {{"viewId", id}, {"name", name}, {"sqlDefinition", sql}};
}

TEST_F(BiCommands, ViewUpsertReplacesTheWholeRowAndKeepsItsCreationTime) {
    open_kb();
    Json args = view("v1", "orders_v");
    args["datasetId"] = "d1";
    args["description"] = "all orders";
    auto first = value("upsert_logical_view", args);
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"view_id", "name", "dataset_id", "sql_definition",
                                                        "description", "created_at", "updated_at"}));
    EXPECT_EQ(first["created_at"], first["updated_at"]);
    exec("UPDATE logical_views SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
    Json again = view("v1", "orders_v", "not sql at all");
    again["description"] = nullptr;
    auto second = value("upsert_logical_view", again);
    EXPECT_EQ(second["sql_definition"], "not sql at all");
    EXPECT_TRUE(second["dataset_id"].is_null());
    EXPECT_TRUE(second["description"].is_null());
    EXPECT_EQ(second["created_at"], "2000-01-01 00:00:00");
    EXPECT_NE(second["updated_at"], "2000-01-01 00:00:00");
    EXPECT_EQ(value("upsert_logical_view", view("", ""))["view_id"], "");
}

TEST_F(BiCommands, ViewNamesAreUniqueBothWaysAndFreedByDelete) {
    open_kb();
    value("upsert_logical_view", view("v1", "a", "SELECT 'a'"));
    value("upsert_logical_view", view("v2", "b", "SELECT 'b'"));
    auto snapshot = [&] { return value("list_logical_views", {{"limit", -1}}); };
    const Json before = snapshot();
    // A new id taking a held name, and an existing id changing to one.
    for (const Json& taken : {view("v3", "a"), view("v2", "a")}) {
        const std::string e = error("upsert_logical_view", taken);
        EXPECT_NE(e.find("UNIQUE constraint failed: logical_views.name"), std::string::npos) << e;
    }
    EXPECT_EQ(snapshot(), before);
    // A name no other view holds can be taken by an existing id.
    EXPECT_EQ(value("upsert_logical_view", view("v2", "c", "SELECT 'b'"))["name"], "c");
    EXPECT_TRUE(value("delete_logical_view", {{"viewId", "v1"}}).is_null());
    EXPECT_TRUE(value("delete_logical_view", {{"viewId", "nope"}}).is_null());
    EXPECT_EQ(value("upsert_logical_view", view("v3", "a"))["name"], "a");
    EXPECT_EQ(count("SELECT count(*) FROM logical_views"), 2);
}

TEST_F(BiCommands, ViewListPassesTheLimitUnchanged) {
    open_kb();
    EXPECT_EQ(value("list_logical_views", Json::object()), Json::array());
    fill(205, "INSERT INTO logical_views (view_id, name, sql_definition, updated_at) "
              "SELECT 'v' || i, 'n' || i, 'SELECT 1', datetime('2001-01-01', '+' || i || ' minutes') FROM seq");
    struct Case {
        Json args;
        std::size_t want;
    };
    for (const auto& c : std::vector<Case>{{Json::object(), 200}, {{{"limit", nullptr}}, 200}, {{{"limit", 0}}, 0},
                                           {{{"limit", -1}}, 205}, {{{"limit", 3}}, 3}, {{{"limit", 1000}}, 205}})
        EXPECT_EQ(listed("list_logical_views", c.args), c.want) << c.args.dump();
    EXPECT_EQ(value("list_logical_views", {{"limit", 1}})[0]["view_id"], "v205");
}

// The query path keeps the views it read; a view written, changed, renamed
// or deleted through these commands must show in the very next query.
TEST_F(BiCommands, QueriesFollowEveryViewWriteAtOnce) {
    open_kb();
    testing::TempDir data;
    ASSERT_TRUE(call("configure_local_engine", {{"path", data.path().string()}}).ok);
    auto rows_of = [&](const std::string& sql) {
        auto o = call("execute_query", {{"sql", sql}});
        return o.ok ? Json::parse(o.text)["rows"][0][0] : Json(o.text);
    };
    value("upsert_logical_view", view("v1", "three", "SELECT * FROM range(3)"));
    EXPECT_EQ(rows_of("SELECT count(*) FROM three"), 3);
    value("upsert_logical_view", view("v1", "three", "SELECT * FROM range(5)"));
    EXPECT_EQ(rows_of("SELECT count(*) FROM three"), 5);
    value("upsert_logical_view", view("v1", "five", "SELECT * FROM range(5)"));
    EXPECT_EQ(rows_of("SELECT count(*) FROM five"), 5);
    EXPECT_FALSE(call("execute_query", {{"sql", "SELECT count(*) FROM three"}}).ok);
    // A refused write leaves the kept views as they were.
    value("upsert_logical_view", view("v2", "two", "SELECT * FROM range(2)"));
    EXPECT_FALSE(call("upsert_logical_view", view("v2", "five", "SELECT * FROM range(9)")).ok);
    EXPECT_EQ(rows_of("SELECT count(*) FROM five"), 5);
    value("delete_logical_view", {{"viewId", "v1"}});
    EXPECT_FALSE(call("execute_query", {{"sql", "SELECT count(*) FROM five"}}).ok);
    EXPECT_EQ(rows_of("SELECT count(*) FROM two"), 2);
}

}  // namespace
}  // namespace korvu::bi_commands
