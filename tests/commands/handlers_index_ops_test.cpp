// Grounding health, the index rebuild, the evidence-cache clearing and the
// sketch count through the dispatcher, on a knowledge base in a private
// folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu {
namespace {

// Seeds a knowledge base with raw SQL rows, runs the index commands through the dispatcher and
// compares the JSON they answer. Two helpers write the state the commands read, the active model
// in schema_meta and the cached packs of a workspace, and a third wraps the health call used to
// observe the result. A test has to call open_kb before it seeds anything, and the first test
// leaves that out on purpose.
class IndexOpCommands : public command_tests::CommandFixture {
protected:
    void set_model(const std::string& model) {
        exec("INSERT OR REPLACE INTO schema_meta (key, value) VALUES ('index.active_embedding_model', '" + model + "')");
    }
    // n doubles as the key suffix and the computed_at value, so calls with different n give rows
    // that differ in both.
    void cache_pack(const std::string& ws, int n) {
        exec("INSERT INTO evidence_pack_cache (workspace_id, cache_key, query_text, hits_json, computed_at) VALUES ('" +
             ws + "', 'k" + std::to_string(n) + "', 'q', '[]', " + std::to_string(n) + ")");
    }
    Json health(const std::string& ws) { return value("grounding_health", {{"workspaceId", ws}}); }
};

TEST_F(IndexOpCommands, EveryCommandWaitsForTheKnowledgeBase) {
    for (const std::string name : {"grounding_health", "rebuild_workspace_index", "clear_evidence_cache",
                                   "workspace_sketches_health"})
        EXPECT_EQ(error(name, {{"workspaceId", "ws"}}), "Knowledge base not initialized") << name;
    // The base is still closed here, yet the error names the missing key: arguments are checked
    // before the store is.
    EXPECT_EQ(error("grounding_health"),
              "invalid args `workspaceId` for command `grounding_health`: command grounding_health missing required key "
              "workspaceId");
}

TEST_F(IndexOpCommands, HealthNamesTheActiveModelAndTheNewestRootOfItsWorkspace) {
    open_kb();
    // No set_model call has run yet, so these are the figures of a freshly opened base, with a
    // null root time rather than 0.
    EXPECT_EQ(health("ws"), Json({{"workspace_id", "ws"}, {"store_kind", "sqlite"}, {"doc_count", 0},
                                  {"cache_entries", 0}, {"active_model", "bge-small-en-v1.5"}, {"model_dim", 384},
                                  {"last_root_computed_at_ms", nullptr}}));
    struct Case { std::string model; std::uint64_t dim; };
    // Model ids compare by exact case. BGE-small-en-v1.5 is echoed back but gets dimension 0, just
    // like an id nobody knows, and health does not fail on either.
    for (const auto& c : std::vector<Case>{{"bge-base-en-v1.5", 768}, {"BGE-small-en-v1.5", 0}, {"other", 0}}) {
        set_model(c.model);
        Json h = health("ws");
        EXPECT_EQ(h["active_model"], c.model);
        EXPECT_EQ(h["model_dim"], c.dim) << c.model;
    }
    // The row of the other workspace has the latest time, so a maximum taken without the workspace
    // filter would give 1800000000000 instead of 1700000005000.
    for (const auto& [ws, at] : std::vector<std::pair<std::string, std::int64_t>>{
             {"ws", 1700000000000}, {"ws", 1700000005000}, {"other", 1800000000000}})
        exec("INSERT INTO workspace_root_history (workspace_id, semantic_root, catalog_root, index_meta, root, "
             "computed_at) VALUES ('" + ws + "', x'00', x'00', x'00', x'00', " + std::to_string(at) + ")");
    cache_pack("ws", 1);
    cache_pack("other", 2);
    Json h = health("ws");
    EXPECT_EQ(h["last_root_computed_at_ms"], 1700000005000);
    EXPECT_EQ(h["cache_entries"], 1);
}

TEST_F(IndexOpCommands, RebuildRunsOnlyWithAKnownModelAndCountsHonestly) {
    open_kb();
    exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('d1', 'orders', 'bronze', 's')");
    set_model("BGE-small-en-v1.5");
    EXPECT_EQ(error("rebuild_workspace_index", {{"workspaceId", "ws"}}), "unknown embedding model id: BGE-small-en-v1.5");
    // The refusal comes before any document is written, so the count stays 0.
    EXPECT_EQ(health("ws")["doc_count"], 0);

    for (const std::string model : {"bge-base-en-v1.5", "bge-small-en-v1.5"}) {
        set_model(model);
        Json stats = value("rebuild_workspace_index", {{"workspaceId", "ws"}, {"profileKey", "p"}});
        EXPECT_EQ(stats["workspace_id"], "ws");
        EXPECT_EQ(stats["datasets_seen"], 1);
        // This build embeds nothing: the documents are written and say so.
        EXPECT_EQ(stats["docs_embedded"], 0);
        EXPECT_EQ(stats["embed_failures"], 1);
        EXPECT_EQ(stats["docs_upserted"], 1);
    }
    // Without a model row the rebuild falls back to a default instead of refusing, and profileKey
    // may be left out.
    exec("DELETE FROM schema_meta WHERE key = 'index.active_embedding_model'");
    EXPECT_EQ(value("rebuild_workspace_index", {{"workspaceId", "ws"}})["datasets_seen"], 1);
    // Three successful rebuilds of one dataset leave one document, so a rebuild replaces and does
    // not add.
    EXPECT_EQ(health("ws")["doc_count"], 1);
}

TEST_F(IndexOpCommands, ClearingTheCacheTouchesOnlyItsWorkspace) {
    open_kb();
    cache_pack("ws", 1);
    cache_pack("ws", 2);
    cache_pack("other", 3);
    // The answer is the number of rows removed, hence 2 and then 0 on the repeat.
    EXPECT_EQ(value("clear_evidence_cache", {{"workspaceId", "ws"}}), 2);
    EXPECT_EQ(value("clear_evidence_cache", {{"workspaceId", "ws"}}), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM evidence_pack_cache"), 1);
    EXPECT_EQ(value("workspace_sketches_health", {{"workspaceId", "nowhere"}}),
              Json({{"workspace_id", "nowhere"}, {"sketch_count", 0}}));
}

}  // namespace
}  // namespace korvu
