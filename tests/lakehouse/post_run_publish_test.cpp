// After a succeeded run, its target table is registered in the named catalog
// of the workspace: its storage reached with the run target's keys from the
// keyring, its newest Iceberg metadata file found on the S3 stand-in, and one
// run-log line for every outcome.
#include <gtest/gtest.h>

#include "app/lakehouse/post_run_publish.hpp"
#include "app/memory/catalog/lakehouse_configs.hpp"
#include "app/pipelines/run_lifecycle.hpp"
#include "app/platform/credential_store.hpp"
#include "app/run_targets/target_secrets.hpp"
#include "query_engine/object_store/store.hpp"
#include "tests/fakes/s3rver.hpp"
#include "tests/lakehouse/catalog_rest_fake.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

class PostRunPublish : public testsupport::CommandFixture {
protected:
    fakes::S3rver s3{{"lake"}};
    testsupport::CatalogRestFake unity{"uc-pat", "updated_at"};
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();

    PostRunPublish() {
        open_kb();
        objstore::S3Options o{"lake", "us-east-1", fakes::S3rver::access_key, fakes::S3rver::secret_key, s3.endpoint(), ""};
        auto bucket = objstore::make_s3_store(o);
        // Compared as text, "v10" sorts before "v9", so the newest file is found only if the
        // version is compared as a number. The .avro file is there to be passed over.
        for (const char* name : {"v9.metadata.json", "v10.metadata.json", "snap-9.avro"})
            EXPECT_TRUE((*bucket)->put(std::string("wh/orders/metadata/") + name, "{}"));
        // The run target's keys live in the keyring; its row holds masks.
        const std::string config = to_json_text(Json{{"region", "us-east-1"}, {"access_key_id", fakes::S3rver::access_key},
                                                     {"secret_access_key", fakes::S3rver::secret_key},
                                                     {"endpoint", s3.endpoint()}});
        // Stashing puts the keys in the keyring under the target's id and hands back the text to
        // store. The row below must use that text and the same id, or the keys cannot be found
        // again.
        auto stashed = stash_run_target_secrets(store.get(), "rt_s3", config, std::nullopt);
        EXPECT_TRUE(stashed) << stashed.error().message();
        put("run_targets (run_target_id, kind, name, config_json)", {"rt_s3", "aws_glue", "glue", *stashed});
        put("run_targets (run_target_id, kind, name, config_json)", {"rt_stub", "local_stub", "stub", "{}"});
        // This location ends in a slash. The tests expect paths built from it to have no double
        // slash.
        put("catalog_datasets (dataset_id, name, layer, sink_uri)", {"ds_orders", "orders", "gold", "s3://lake/wh/orders/"});
        // Nothing is uploaded below this location, so the search for metadata finds no file.
        put("catalog_datasets (dataset_id, name, layer, sink_uri)", {"ds_empty", "empty", "gold", "s3://lake/wh/empty"});
        // A location made only of spaces has to be treated as no location.
        put("catalog_datasets (dataset_id, name, layer, sink_uri)", {"ds_blank", "blank", "gold", "  "});
        // The stored document holds only the URL. The token comes from the keyring entry named by
        // ref-uc.
        put("lakehouse_catalog_configs (config_id, workspace_id, name, kind, config_json, secret_ref, created_at_ms, "
            "updated_at_ms)",
            {"lhc_1", "ws_default", "uc", "unity", to_json_text(Json{{"workspace_url", unity.base_url()}}), "ref-uc", "1", "1"});
        EXPECT_TRUE(store_lakehouse_catalog_secret(*store, "ref-uc", "uc-pat"));
    }
    // `into` is the table with its column list, and the values must follow the order of those
    // columns.
    void put(const std::string& into, const std::vector<std::string>& values) {
        std::string sql = "INSERT INTO " + into + " VALUES (";
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::string quoted;
            // Doubles each single quote so that a value can hold one: it's becomes 'it''s' in the
            // statement.
            for (char c : values[i]) quoted += c == '\'' ? std::string("''") : std::string(1, c);
            sql += (i ? ", '" : "'") + quoted + "'";
        }
        exec(sql + ")");
    }
    //! A pipeline and a succeeded run of it; `target` is its publish_target.
    std::string run(const std::string& id, Json spec, const std::optional<std::string>& run_target = "rt_s3") {
        // The pipeline is named after the run, so run "r1" belongs to "p_r1", and each id can be
        // used once per test.
        put("pipeline_specs (pipeline_id, name, spec_json)", {"p_" + id, id, to_json_text(spec)});
        // The run is stored as already succeeded, so the hook can be called without the lifecycle.
        // Without a run target the column gets a real NULL and not a quoted word.
        exec("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json, run_target_id) VALUES ('" + id +
             "', 'p_" + id + "', 'full', 'succeeded', '{}', " + (run_target ? "'" + *run_target + "'" : "NULL") + ")");
        return id;
    }
    // A complete spec for the configuration "uc". Tests that need a faulty one change a copy of
    // it.
    static Json spec(const std::string& dataset, const std::string& format = "iceberg") {
        return Json{{"target_dataset_id", dataset},
                    {"publish_target", {{"catalog_config_name", "uc"}, {"catalog", "main"}, {"database", "sales"},
                                        {"table", "orders"}, {"format", format}}}};
    }
    // Gives one "level message detail" line per log row. The query sets no order, so whole
    // comparisons suit runs with a single row, and the lifecycle test searches the text instead.
    std::string log_lines(const std::string& run_id) {
        auto conn = kb_->connection();
        auto rows = (*conn)->query<std::string>(
            "SELECT level || ' ' || message || ' ' || detail_json FROM pipeline_run_logs WHERE run_id = ?1", run_id);
        std::string out;
        for (const auto& r : *rows) out += r + "\n";
        return out;
    }
};

TEST_F(PostRunPublish, SucceededRunRegistersTheNewestIcebergMetadata) {
    const std::string id = run("r1", spec("ds_orders"));
    auto outcome = run_post_run_publish(*kb_, store.get(), "ws_default", id);
    // On a mismatch the log message of the actual outcome is printed, which names the stage that
    // stopped.
    ASSERT_TRUE(std::holds_alternative<PostRunPublished>(outcome)) << post_run_publish_log_entry(outcome).message;
    // Comparing the whole text proves that the run has exactly one log row. The pointer is v10,
    // although v9 is in the same folder.
    EXPECT_EQ(log_lines(id),
              "info publish_succeeded: main.sales.orders \u2192 s3://lake/wh/orders/metadata/v10.metadata.json (unity) "
              R"({"event":"publish_succeeded","table":"main.sales.orders","pointer":"s3://lake/wh/orders/metadata/v10.metadata.json","catalog_kind":"unity","version_token":"v1"})"
              "\n");
    // Request 0 is the lookup and request 1 the POST that creates the table.
    const Json body = Json::parse(unity.seen().at(1).body);
    // The dataset's location was stored with a trailing slash, and it is sent without one.
    EXPECT_EQ(body["storage_location"], "s3://lake/wh/orders");
    EXPECT_EQ(body["columns"], Json::array());
    EXPECT_EQ(scalar<std::string>("SELECT status FROM pipeline_runs WHERE run_id = 'r1'"), "succeeded");
}

// Each stage that stops the publish, with the one line it leaves.
TEST_F(PostRunPublish, EachStageThatStopsIt) {
    Json no_target = spec("ds_orders");
    no_target.erase("publish_target");
    Json numeric = spec("ds_orders");
    // A target id that is not a string is handled like a missing one, as the "num" case shows.
    numeric["target_dataset_id"] = 7;
    struct Case {
        std::string id;
        std::optional<Json> spec;  //!< none: no run is stored
        std::optional<std::string> run_target;
        std::string workspace;
        std::string line;
    };
    // The level shows how serious the stop is: debug when the spec asks for no publish, info when
    // something needed is not set yet, error when a lookup or a build fails. The "blank" case has
    // no run target either, yet its line names the location, so the location is checked first.
    const std::vector<Case> cases = {
        {"gone", std::nullopt, "rt_s3", "ws_default",
         R"(error publish_failed (pipeline_not_found): pipeline_run gone not found {"event":"publish_failed","kind":"pipeline_not_found","error":"pipeline_run gone not found"})"},
        {"plain", no_target, "rt_s3", "ws_default", "debug publish_skipped: no publish_target on spec {}"},
        {"num", numeric, "rt_s3", "ws_default",
         R"(info publish_skipped: spec has no target_dataset_id; nothing to publish {"reason":"spec has no target_dataset_id; nothing to publish"})"},
        {"nods", spec("ds_none"), "rt_s3", "ws_default",
         R"(error publish_failed (dataset_not_found): catalog_datasets row ds_none not found {"event":"publish_failed","kind":"dataset_not_found","error":"catalog_datasets row ds_none not found"})"},
        {"blank", spec("ds_blank"), std::nullopt, "ws_default",
         R"(info publish_skipped: dataset ds_blank has no sink_uri yet; cannot publish {"reason":"dataset ds_blank has no sink_uri yet; cannot publish"})"},
        {"norun", spec("ds_orders"), std::nullopt, "ws_default",
         R"(info publish_skipped: pipeline_run has no run_target_id; cannot resolve storage credentials {"reason":"pipeline_run has no run_target_id; cannot resolve storage credentials"})"},
        {"stub", spec("ds_orders"), "rt_stub", "ws_default",
         R"(error publish_failed (storage_build): publish hook does not yet know how to build storage credentials for run_target.kind=`local_stub` {"event":"publish_failed","kind":"storage_build","error":"publish hook does not yet know how to build storage credentials for run_target.kind=`local_stub`"})"},
        // The lifecycle's fixed "default" is no workspace: the caller passes the active one.
        {"ws", spec("ds_orders"), "rt_s3", "default",
         R"(error publish_failed (catalog_config_not_found): no lakehouse_catalog_configs row named `uc` in workspace `default` {"event":"publish_failed","kind":"catalog_config_not_found","error":"no lakehouse_catalog_configs row named `uc` in workspace `default`"})"},
        {"empty", spec("ds_empty"), "rt_s3", "ws_default",
         R"(error publish_failed (discovery): no Iceberg metadata.json under s3://lake/wh/empty/metadata/ {"event":"publish_failed","kind":"discovery","error":"no Iceberg metadata.json under s3://lake/wh/empty/metadata/"})"},
    };
    for (const auto& c : cases) {
        // A case without a spec stores no run, so the hook meets an unknown id. Its log is not
        // compared.
        if (c.spec) run(c.id, *c.spec, c.run_target);
        run_post_run_publish(*kb_, store.get(), c.workspace, c.id);
        if (c.spec) EXPECT_EQ(log_lines(c.id), c.line + "\n") << c.id;
    }
    // None of the cases above reached the catalog, not even the one that failed while searching
    // for metadata. The catalog is contacted only once the pointer is known.
    EXPECT_TRUE(unity.seen().empty());
    // A catalog that refuses the write: the run stays succeeded.
    unity.force("POST", {500, "kaput"});
    run("refused", spec("ds_orders", "delta"));
    auto outcome = run_post_run_publish(*kb_, store.get(), "ws_default", "refused");
    ASSERT_TRUE(std::holds_alternative<PostRunFailed>(outcome));
    // The status and body of the catalog's reply are carried into the error text, so the run log
    // can show why the write was refused.
    EXPECT_EQ(std::get<PostRunFailed>(outcome).error,
              "lakehouse_catalog (Backend): Unity POST returned 500 Internal Server Error: kaput");
    EXPECT_EQ(scalar<std::string>("SELECT status FROM pipeline_runs WHERE run_id = 'refused'"), "succeeded");
}

// The lifecycle publishes a run that ends succeeded, to the active workspace.
TEST_F(PostRunPublish, LifecycleHandsASucceededRunToThePublisher) {
    // The publisher is registered outside the fixture, so it has to be cleared again before the
    // test ends.
    install_post_run_publisher(store);
    run("ended", spec("ds_orders"));
    run("lost", spec("ds_orders"));
    // Both runs are stored with the same status and spec. Only the state passed here differs, so
    // it alone decides which of them is published.
    ASSERT_TRUE(finalize_pipeline_run({RemoteRunState::Kind::succeeded, ""}, *kb_, "ended", "", "Glue"));
    ASSERT_TRUE(finalize_pipeline_run({RemoteRunState::Kind::failed, "boom"}, *kb_, "lost", "", "Glue"));
    // Cleared before the log checks, so the hook does not stay behind with this test's keyring.
    set_post_run_publisher(nullptr);
    // There is no wait before this read, so the publish must be finished by now.
    const std::string lines = log_lines("ended");
    EXPECT_NE(lines.find("info Glue job succeeded"), std::string::npos) << lines;
    EXPECT_NE(lines.find("info publish_succeeded: main.sales.orders \u2192 s3://lake/wh/orders/metadata/v10.metadata.json (unity)"),
              std::string::npos)
        << lines;
    // A failed run gets no publish line at all, not even a skipped one.
    EXPECT_EQ(log_lines("lost").find("publish"), std::string::npos);
}

}  // namespace
}  // namespace korvu
