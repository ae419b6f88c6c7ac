// The workspace MCP allowlist commands through the dispatcher, on a knowledge
// base in a private folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Adds, lists and deletes host patterns, mostly through the commands, with SQL for bulk rows and
// for deleting a workspace. SetUp opens the knowledge base and adds ws_b beside the default
// workspace, so a test can show that entries of one do not leak into the other. The helpers leave
// workspaceId out unless a test gives one, and the commands then work on ws_default. A second
// fixture at the end skips this setup to see the answer without a knowledge base.
class McpAllowlist : public testsupport::CommandFixture {
protected:
    void SetUp() override {
        open_kb();
        exec("INSERT INTO workspaces (workspace_id, name) VALUES ('ws_b', 'B')");
    }
    Json upsert(const std::string& pattern, std::optional<std::string> ws = std::nullopt) {
        Json args = {{"hostPattern", pattern}};
        if (ws) args["workspaceId"] = *ws;
        return value("upsert_workspace_mcp_allowlist", args);
    }
    // Keeps the order of the listing, so a test can check which entry comes first as well as which
    // ones exist.
    std::vector<std::string> patterns(Json args = Json::object()) {
        std::vector<std::string> out;
        for (const auto& e : value("list_workspace_mcp_allowlist", std::move(args))) out.push_back(e["host_pattern"]);
        return out;
    }
};

TEST_F(McpAllowlist, UpsertStoresOpaquePatternsOncePerWorkspace) {
    Json first = upsert("localhost:*");
    EXPECT_EQ(first["workspace_id"], "ws_default");
    // The key order is compared too, not just the set of names, so a reordered answer fails here.
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"entry_id", "workspace_id", "host_pattern", "created_at"}));
    EXPECT_TRUE(first["entry_id"].is_number_integer());

    // Comparing the full text covers entry_id and created_at as well: adding a pattern again
    // returns the entry that exists and makes no new one.
    Json again = upsert("localhost:*");
    EXPECT_EQ(again.dump(), first.dump());
    // Case, a leading space and empty text all count as different patterns. With the first
    // "localhost:*" that makes four entries in ws_default; the one in ws_b is not counted there.
    for (const std::string p : {"LOCALHOST:*", " localhost:*", ""}) upsert(p);
    upsert("localhost:*", "ws_b");
    EXPECT_EQ(patterns().size(), 4u);
    // Same second: newest entry first.
    EXPECT_EQ(patterns().front(), "");
    EXPECT_EQ(patterns({{"workspaceId", "ws_b"}}), std::vector<std::string>{"localhost:*"});
}

TEST_F(McpAllowlist, LimitsSizesAndWorkspaces) {
    // The recursive query counts from 1 to 510, giving more rows than the largest listing of 500,
    // so the upper clamp can be seen.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 510) "
         "INSERT INTO workspace_mcp_allowlist (workspace_id, host_pattern) SELECT 'ws_default', 'h' || i FROM n");
    struct Case { Json args; std::size_t rows; };
    // A missing or null limit gives 200 rows, 0 and -5 are raised to 1, and 10000 is cut to 500.
    // An empty or unknown workspace id lists nothing and is no error.
    for (const auto& c : std::vector<Case>{{Json::object(), 200}, {{{"limit", 0}}, 1}, {{{"limit", -5}}, 1},
                                           {{{"limit", 10000}}, 500}, {{{"limit", nullptr}}, 200},
                                           {{{"workspaceId", ""}}, 0}, {{{"workspaceId", "nope"}}, 0}})
        EXPECT_EQ(patterns(c.args).size(), c.rows) << c.args.dump();

    // Exactly 262144 bytes are accepted and come back at full length; one byte more is refused.
    EXPECT_EQ(upsert(std::string(262144, 'x'))["host_pattern"].get<std::string>().size(), 262144u);
    EXPECT_EQ(error("upsert_workspace_mcp_allowlist", {{"hostPattern", std::string(262145, 'x')}}),
              "KB metadata contract violation: 'workspace_mcp_allowlist.host_pattern' payload is 262145 bytes "
              "(limit 262144 bytes)");
    // The empty id is not replaced by the active workspace. It reaches the insert as sent and
    // fails there, because no such workspace exists.
    EXPECT_EQ(error("upsert_workspace_mcp_allowlist", {{"hostPattern", "h"}, {"workspaceId", ""}}),
              "FOREIGN KEY constraint failed");
    EXPECT_NE(error("upsert_workspace_mcp_allowlist", {{"hostPattern", 5}}).find("invalid type"), std::string::npos);
    EXPECT_NE(error("delete_workspace_mcp_allowlist", Json::object()).find("entryId"), std::string::npos);
}

TEST_F(McpAllowlist, DeleteTouchesOnlyTheWorkspacesOwnEntries) {
    const auto mine = upsert("a")["entry_id"].get<std::int64_t>();
    const auto theirs = upsert("b", "ws_b")["entry_id"].get<std::int64_t>();
    // The entry belongs to ws_b, and without a workspaceId the delete looks in ws_default. It
    // answers false, as it also does for the empty workspace id.
    EXPECT_EQ(value("delete_workspace_mcp_allowlist", {{"entryId", theirs}}), false);
    EXPECT_EQ(value("delete_workspace_mcp_allowlist", {{"entryId", theirs}, {"workspaceId", ""}}), false);
    EXPECT_EQ(value("delete_workspace_mcp_allowlist", {{"entryId", mine}}), true);
    EXPECT_EQ(value("delete_workspace_mcp_allowlist", {{"entryId", mine}}), false);
    EXPECT_EQ(patterns({{"workspaceId", "ws_b"}}), std::vector<std::string>{"b"});

    // The entry of ws_default is already gone, so a count of zero over the whole table proves that
    // the one in ws_b went with its workspace.
    exec("DELETE FROM workspaces WHERE workspace_id = 'ws_b'");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM workspace_mcp_allowlist"), 0);
}

// Has no SetUp of its own that opens a knowledge base, unlike the fixture above.
class McpAllowlistNoKb : public testsupport::CommandFixture {};

TEST_F(McpAllowlistNoKb, AnswersNotInitialized) {
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"list_workspace_mcp_allowlist", Json::object()},
             {"upsert_workspace_mcp_allowlist", {{"hostPattern", "h"}}},
             {"delete_workspace_mcp_allowlist", {{"entryId", 1}}}})
        EXPECT_EQ(error(name, args), "Knowledge base not initialized") << name;
}

}  // namespace
}  // namespace korvu
