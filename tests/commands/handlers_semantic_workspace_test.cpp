/*
 * Runs the commands that load semantic YAML from a workspace directory, derive hash roots from it,
 * record those roots and validate a JSON bundle. The fixture writes real files, so a test can edit
 * one with write() and run a command again to see which hashes move. Recomputing also accepts
 * optional catalog and index digests, and it adds a row to workspace_root_history when a knowledge
 * base is open. The bundle check stands apart and works on the text it is given.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu::command_tests {
namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with its own directory
// holding one entity and two metrics, and edits do not leak into other tests.
class SemanticWorkspaceCommands : public CommandFixture {
protected:
    void SetUp() override {
        write("semantic/entities/orders.yaml", "name: orders\ncanonical_table: t_orders\nprimary_key: id\n");
        // Revenue is written before count, but the hashes are answered by name, which puts count
        // at index 0 and revenue at index 1.
        write("semantic/metrics/revenue.yaml", "name: revenue\nformula: SUM(amount)\nsource: t\ngrain: day\n");
        write("semantic/metrics/count.yaml", "name: count\nformula: COUNT(*)\nsource: t\ngrain: day\n");
    }
    // Writing to an existing path replaces its content. The temporary stream is closed at the end
    // of the statement, so the text is on file before the next command reads it.
    void write(const std::string& rel, const std::string& text) {
        std::filesystem::create_directories((ws_.path() / rel).parent_path());
        std::ofstream(ws_.path() / rel) << text;
    }
    // The id and path are set after the caller's fields and overwrite them. A test that needs a
    // bad path therefore has to build its own arguments.
    Json recompute(Json extra = Json::object()) {
        extra["workspaceId"] = "w1";
        extra["workspaceRootPath"] = ws_.path().string();
        return value("recompute_and_persist_workspace_root", extra);
    }
    std::string root_path() const { return ws_.path().string(); }

    testing::TempDir ws_;
};

// A digest that was not supplied is answered as 64 hex zeros, which is 32 zero bytes.
const std::string kZeros(64, '0');

TEST_F(SemanticWorkspaceCommands, RootsAreStableAndAnEditedMetricMovesOnlyWhatCoversIt) {
    auto first = value("load_semantic_workspace_yaml", {{"workspaceRootPath", root_path()}});
    EXPECT_EQ(first["validation"]["issues"], Json::array());
    const Json roots = first["snapshot"]["root"];
    EXPECT_EQ(roots["catalog_root"], kZeros);
    EXPECT_EQ(roots["index_meta"], kZeros);
    // Loading unchanged files again must give an identical answer as a whole, so nothing in it may
    // depend on time or chance.
    EXPECT_EQ(value("load_semantic_workspace_yaml", {{"workspaceRootPath", root_path()}}), first);

    // Just the formula changes, from amount to net_amount. That must reach revenue's hash, the
    // semantic root and the overall root, while the entity hashes and count's hash stay as they
    // were.
    write("semantic/metrics/revenue.yaml", "name: revenue\nformula: SUM(net_amount)\nsource: t\ngrain: day\n");
    const Json edited = value("load_semantic_workspace_yaml", {{"workspaceRootPath", root_path()}})["snapshot"]["root"];
    EXPECT_NE(edited["semantic_root"], roots["semantic_root"]);
    EXPECT_NE(edited["root"], roots["root"]);
    EXPECT_EQ(edited["entity_hashes"], roots["entity_hashes"]);
    EXPECT_EQ(edited["metric_hashes"][0], roots["metric_hashes"][0]);  // "count", sorted first
    EXPECT_EQ(edited["metric_hashes"][1]["name"], "revenue");
    EXPECT_NE(edited["metric_hashes"][1]["hash"], roots["metric_hashes"][1]["hash"]);

    // Recomputing with no digests matches the load; an index meta moves only the root.
    auto plain = recompute({{"catalogRootHex", ""}, {"indexMetaHex", nullptr}});
    EXPECT_EQ(plain["semantic_root"], edited["semantic_root"]);
    EXPECT_EQ(plain["root"], edited["root"]);
    // Upper-case digits are accepted and answered in lower case, so 63 'A' and a 'b' come back as
    // 63 'a' and a 'b'.
    auto with_meta = recompute({{"indexMetaHex", std::string(63, 'A') + "b"}});
    EXPECT_EQ(with_meta["index_meta"], std::string(63, 'a') + "b");
    EXPECT_EQ(with_meta["semantic_root"], plain["semantic_root"]);
    EXPECT_NE(with_meta["root"], plain["root"]);
}

TEST_F(SemanticWorkspaceCommands, DigestsAndPathsAreCheckedBeforeAnythingIsReadOrStored) {
    // The knowledge base is open so that a row stored by mistake would show up in the final count.
    open_kb();
    struct Case {
        Json args;
        std::string expected;
    };
    // Length is tested before content: "x" is not a hex digit, yet the complaint is about having 1
    // character. The case ending in "g" has the full 64, passes the length test and fails on byte
    // 0x67.
    for (const auto& c : std::vector<Case>{
             {{{"catalogRootHex", std::string(63, '0')}}, "expected 64 hex chars, got 63"},
             {{{"catalogRootHex", std::string(63, '0') + "g"}}, "non-hex byte: 0x67"},
             {{{"catalogRootHex", "x"}, {"indexMetaHex", "y"}}, "expected 64 hex chars, got 1"},
             {{{"workspaceRootPath", "relative/ws"}}, "workspaceRootPath must be an absolute path: relative/ws"},
         }) {
        // Starting from valid arguments and overlaying the case leaves its own values as the sole
        // reason for the failure.
        Json args = {{"workspaceId", "w1"}, {"workspaceRootPath", root_path()}};
        for (const auto& [k, v] : c.args.items()) args[k] = v;
        EXPECT_EQ(error("recompute_and_persist_workspace_root", args), c.expected) << c.args.dump();
    }
    EXPECT_EQ(error("load_semantic_workspace_yaml", {{"workspaceRootPath", "ws"}}),
              "workspaceRootPath must be an absolute path: ws");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM workspace_root_history"), 0);
}

TEST_F(SemanticWorkspaceCommands, RecomputedRootsAreRecordedInMillisecondsWhenAKnowledgeBaseIsOpen) {
    // Without a knowledge base the command still answers but records nothing, so the single row
    // counted below comes from the second call.
    auto unstored = recompute();
    EXPECT_EQ(unstored["catalog_root"], kZeros);
    open_kb();
    // Taken before the call as a lower bound. A time stored in seconds would be about a thousand
    // times smaller and fail the comparison.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    auto stored = recompute({{"catalogRootHex", std::string(64, 'f')}});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM workspace_root_history"), 1);
    EXPECT_GE(scalar("SELECT computed_at FROM workspace_root_history"), before);
    // The root is stored as raw bytes. SQL hex() gives upper-case digits, hence lower() to match
    // the answered text.
    EXPECT_EQ(scalar<std::string>("SELECT lower(hex(root)) FROM workspace_root_history"), stored["root"]);
    EXPECT_EQ(scalar<std::string>("SELECT lower(hex(catalog_root)) FROM workspace_root_history"), std::string(64, 'f'));
}

TEST_F(SemanticWorkspaceCommands, BundleCheck) {
    // A bundle with faults is still a normal answer, with ok set to false and the issues listed
    // together. A missing version is reported as 1, which is why the version issue appears.
    auto empty = value("validate_semantic_layer_bundle_v2", {{"bundleJson", "{}"}});
    EXPECT_EQ(empty, (Json{{"ok", false},
                           {"issues",
                            {"bundle.version should be >= 2 for v2 validation profile",
                             "bundle should include metrics[] or entities[]"}},
                           {"version", 1}}));
    // An empty metrics array is enough: the key has to be there, not any content.
    EXPECT_EQ(value("validate_semantic_layer_bundle_v2", {{"bundleJson", R"({"version":2,"metrics":[]})"}}),
              (Json{{"ok", true}, {"issues", Json::array()}, {"version", 2}}));
    // The 10000 nested arrays are balanced, so depth is the point here: the command has to answer
    // with an error instead of running out of stack. rfind with position 0 matches just at the
    // start, which makes it a prefix test.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    EXPECT_EQ(error("validate_semantic_layer_bundle_v2", {{"bundleJson", deep}}).rfind("invalid bundle json: ", 0), 0u);
}

}  // namespace
}  // namespace korvu::command_tests
