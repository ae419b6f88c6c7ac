// The schema graph and identifier completion through the dispatcher, on a
// real folder engine, and beside an engine that stalls.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "query_engine/local_files.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

// Binary mode keeps the line ends as written on platforms that would translate them.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Flattens each hit to "value/kind", with "/parent_table" added when present, so order and content
// compare as plain strings. In these tests the column hits carry a parent and the tables and
// entities do not.
std::vector<std::string> hits(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& h : answer)
        out.push_back(h["value"].get<std::string>() + "/" + h["kind"].get<std::string>() +
                      (h.contains("parent_table") ? "/" + h["parent_table"].get<std::string>() : ""));
    return out;
}

class SchemaGraphCommands : public testsupport::CommandFixture {
protected:
    void SetUp() override {
        write_text(data_.path() / "customers.csv", "id,name\n1,a\n");
        write_text(data_.path() / "orders.csv", "id,customer_id,amount\n1,1,10\n");
        open_kb();
        // Three spellings of one name test the ordering, and the last name holds a control
        // character. Its literal is split because the "e" after "\x1f" would otherwise be read as
        // one more hex digit.
        for (const char* name : {"Orders", "orders", "ORDERS", "customers", "ord\x1f" "er"})
            exec(std::string("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('id_") + name +
                 "', '" + name + "', 'gold', 's')");
        // Only the 'entity' row may be offered; 'Entity' and 'join' are there to be left out.
        exec("INSERT INTO semantic_layer_manifest (workspace_id, kind, name, yaml_path, source_hash, manifest_json, "
             "updated_at) VALUES ('ws', 'entity', 'order_entity', 'p', x'00', '{}', 0), "
             "('ws', 'Entity', 'order_capital', 'p', x'00', '{}', 0), ('ws', 'join', 'order_join', 'p', x'00', '{}', 0)");
    }
    // Puts a loaded engine over the CSV folder into the application's slot. A failed ASSERT leaves
    // only this helper, and the calling test runs on.
    void with_folder_engine() {
        auto engine = LocalFilesEngine::create(data_.path().string());
        ASSERT_TRUE(engine) << engine.error().message();
        ASSERT_TRUE((*engine)->load_tables());
        *app_->engine->lock() = *engine;
    }
    // A null limit leaves the key out, which is how the default is reached.
    Json complete(const std::string& prefix, Json limit = nullptr) {
        Json args = {{"workspaceId", "ws"}, {"prefix", prefix}};
        if (!limit.is_null()) args["limit"] = limit;
        return value("autocomplete_identifiers", args);
    }
    testing::TempDir data_;
};

TEST_F(SchemaGraphCommands, GraphListsTablesColumnsAndInferredKeys) {
    // Without an engine the graph is empty and its summary says what to do; it is not an error.
    EXPECT_EQ(value("get_schema_graph"), Json({{"nodes", Json::array()},
                                               {"edges", Json::array()},
                                               {"summary", "No engine configured. Connect a data source first."}}));
    with_folder_engine();
    auto graph = value("get_schema_graph");
    std::vector<std::string> nodes;
    for (const auto& n : graph["nodes"]) nodes.push_back(n["node"]["kind"].get<std::string>() + ":" + n["node"]["id"].get<std::string>());
    // Tables come in name order, each followed by its columns in file order.
    EXPECT_EQ(nodes, (std::vector<std::string>{"table:customers", "column:customers.id", "column:customers.name",
                                               "table:orders", "column:orders.id", "column:orders.customer_id",
                                               "column:orders.amount"}));
    EXPECT_EQ(graph["nodes"][0]["attributes"]["column_count"], 2);
    EXPECT_EQ(graph["nodes"][1]["attributes"]["table"], "customers");
    // The inferred key comes last: orders.customer_id points to customers by its name, as a CSV
    // file declares no keys.
    const Json& last = graph["edges"].back();
    EXPECT_EQ(last["kind"], "soft_fk");
    EXPECT_EQ(last["from"], Json({{"kind", "table"}, {"id", "orders"}}));
    EXPECT_EQ(last["to"], Json({{"kind", "table"}, {"id", "customers"}}));
    EXPECT_EQ(last["payload"]["from_column"], "customer_id");
    // The edges from a table to its columns come first and carry no payload.
    EXPECT_EQ(graph["edges"][0]["kind"], "has_column");
    EXPECT_EQ(graph["edges"][0]["payload"], nullptr);
    const std::string summary = graph["summary"];
    // Five columns are 2 from customers and 3 from orders. The number of inferred keys is left
    // open by the two partial checks.
    EXPECT_EQ(summary.rfind("2 tables \u00b7 5 columns \u00b7 ", 0), 0u) << summary;
    EXPECT_NE(summary.find(" inferred FKs \u00b7 engine local_datafusion"), std::string::npos) << summary;
}

TEST_F(SchemaGraphCommands, CompletionOrdersByLoweredNameThenKind) {
    // Catalog and semantic names without an engine; the capital kind and joins are not offered.
    EXPECT_EQ(hits(complete("ORD")),
              (std::vector<std::string>{"order_entity/entity", "ORDERS/table", "Orders/table", "orders/table"}));
    with_folder_engine();
    // customers is known to both the catalog and the engine but appears once. customer_id sorts
    // before it because "_" comes before "s".
    EXPECT_EQ(hits(complete("customer")),
              (std::vector<std::string>{"customer_id/column/orders", "customers/table"}));
    struct Case { Json limit; std::size_t size; };
    // The empty prefix matches ten names: four tables, one entity and five columns. A limit of 500
    // therefore cannot give more, and 0 is taken as it is and gives none.
    for (const auto& c : std::vector<Case>{{nullptr, 10}, {0, 0}, {3, 3}, {500, 10}})
        EXPECT_EQ(complete("", c.limit).size(), c.size) << c.limit.dump();
    EXPECT_NE(error("autocomplete_identifiers", {{"prefix", ""}}).find("workspaceId"), std::string::npos);
}

//! An engine whose schema listing waits until it is released or stopped.
class StallingEngine : public QueryEngine {
public:
    // Set once the listing is about to wait. It is atomic because the test polls it without the
    // mutex.
    std::atomic<bool> listing{false};
    Result<QueryResult> execute_query(std::string_view) override { return fail("not used"); }
    // Nobody else holds this token, so a call by this path ends only with `release()`.
    Result<SchemaInfo> fetch_schema() override {
        CancelToken token;
        return fetch_schema_cancellable(token);
    }
    // The stop callback is attached before `mu_` is taken, since it locks `mu_` itself and would
    // deadlock if run under that lock on this thread. It refers to the local `stopped`, so it is
    // detached before the function returns. Released or stopped, the same schema is returned.
    Result<SchemaInfo> fetch_schema_cancellable(CancelToken& token) override {
        bool stopped = false;
        (void)token.attach([&] {
            std::lock_guard l(mu_);
            stopped = true;
            cv_.notify_all();
        });
        {
            std::unique_lock l(mu_);
            listing = true;
            cv_.wait(l, [&] { return released_ || stopped; });
        }
        token.detach();
        SchemaInfo schema;
        schema.tables.push_back({"stalled", {{"stalled_column", "INTEGER", true, std::nullopt, std::nullopt}}});
        return schema;
    }
    std::optional<std::string_view> engine_kind_name() const override { return "stalling"; }
    // Changing the flag under `mu_` means a waiter cannot miss it between testing the condition
    // and going to sleep.
    void release() {
        std::lock_guard l(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST_F(SchemaGraphCommands, AStallingEngineHoldsNoKnowledgeBaseCall) {
    auto engine = std::make_shared<StallingEngine>();
    *app_->engine->lock() = engine;
    std::atomic<bool> done{false};
    Json answer;
    // Completion runs on a second thread because it stays in the listing until `release()`; on
    // this thread the test would block itself.
    std::thread completing([&] {
        answer = complete("stalled");
        done = true;
    });
    while (!engine->listing) std::this_thread::yield();
    // The knowledge base and the engine slot answer while the listing waits.
    EXPECT_EQ(value("list_catalog_datasets", {{"limit", 1}}).size(), 1u);
    // Completion is still waiting, so the catalog call above was answered during the listing and
    // not after it.
    EXPECT_FALSE(done);
    engine->release();
    // `answer` is a plain object written by the other thread; it may be read only after the join.
    completing.join();
    EXPECT_EQ(hits(answer), std::vector<std::string>{"stalled_column/column/stalled"});

    // A listing past the time-out drops the column names only.
    testsupport::ScopedEnv timeout("KORVUDB_QUERY_TIMEOUT_MS", "50");
    // A new engine is needed, because the first stays released and would no longer stall.
    auto stalled = std::make_shared<StallingEngine>();
    *app_->engine->lock() = stalled;
    // The table name comes from the catalog, so it is still offered when the engine gives nothing
    // in time.
    EXPECT_EQ(hits(complete("customers")), std::vector<std::string>{"customers/table"});
    // The graph call reports the stalled listing as an error where completion merely offers less.
    EXPECT_NE(error("get_schema_graph"), "");
    stalled->release();
}

}  // namespace
}  // namespace korvu
