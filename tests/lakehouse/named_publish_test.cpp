// Publishing by a configuration stored for a workspace: the stored secret is
// put into the configuration only for the call, and each resolve failure has
// its own text.
#include <gtest/gtest.h>

#include "app/memory/catalog/lakehouse_configs.hpp"
#include "app/platform/credential_store.hpp"
#include "tests/fakes/aws_compute_fake.hpp"
#include "tests/lakehouse/catalog_rest_fake.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Runs the publish command against a credential store held in memory that the test can fill. The
// constructor builds a dispatcher around that store and opens the knowledge base. A test then adds
// configuration rows with stored(), adds keyring entries with secret(), and publishes by name with
// request(). The row and its entry are tied together only by the reference string, so both calls
// must use the same one.
class NamedPublish : public testsupport::CommandFixture {
protected:
    NamedPublish() {
        auto t = std::make_shared<CommandTable>();
        register_all_commands(*t);
        Context ctx;
        ctx.app = app_;
        ctx.credentials = store_;
        // The inherited dispatcher is replaced by one whose context carries store_. Without this
        // the commands would not see the secrets the tests put there.
        dispatcher_ = std::make_unique<Dispatcher>(t, ctx, runtime_);
        open_kb();
    }
    // Writes the row straight to the table, so a test can store a kind or a document that is not
    // valid. The id joins name and workspace, as in "lhc_ucws_default", which lets one name exist
    // in two workspaces.
    void stored(const std::string& name, const std::string& kind, const std::string& config,
                std::optional<std::string> secret_ref = std::nullopt, std::string workspace = "ws_default") {
        auto conn = kb_->connection();
        auto r = (*conn)->execute(
            "INSERT INTO lakehouse_catalog_configs (config_id, workspace_id, name, kind, config_json, secret_ref, "
            "created_at_ms, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, 1)",
            "lhc_" + name + workspace, workspace, name, kind, config, secret_ref);
        ASSERT_TRUE(r) << r.error().message();
    }
    void secret(const std::string& ref, const std::string& value) {
        ASSERT_TRUE(store_lakehouse_catalog_secret(*store_, ref, value));
    }
    // The table to publish is the same for every call, and only the configuration name and the
    // workspace vary. Two names that point at one catalog therefore write the same table.
    Json request(const std::string& name, const std::string& workspace = "ws_default") {
        return Json{{"request",
                     {{"spec", {{"id", {{"catalog", "main"}, {"database", "lake"}, {"table", "orders"}}},
                                {"format", "iceberg"},
                                {"storage_uri", "s3://lake/orders"},
                                {"metadata_pointer", "s3://lake/orders/metadata/v1.metadata.json"},
                                {"columns", Json::array()}}},
                      {"workspace_id", workspace},
                      {"catalog_config_name", name}}}};
    }

    // The initializer runs before the constructor body, so the store exists when the context is
    // built. The fixture keeps its share so that secrets can be added afterwards.
    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
};

TEST_F(NamedPublish, StoredSecretsReachEachCatalog) {
    testsupport::CatalogRestFake unity{"stored-pat", "updated_at"};
    testsupport::CatalogRestFake biglake{"stored-token", "etag"};
    fakes::AwsComputeFake aws{"AKIDNAMED", "named-secret"};
    // The stored document's own "pat" is replaced by the entry.
    stored("uc", "unity", to_json_text(Json{{"workspace_url", unity.base_url()}, {"pat", "old"}}), "ref-uc");
    secret("ref-uc", "stored-pat");
    stored("bl", "biglake",
           to_json_text(Json{{"project_id", "p"}, {"location", "us"}, {"catalog_id", "c"},
                             {"base_url_override", biglake.base_url()}}),
           "ref-bl");
    secret("ref-bl", "stored-token");
    // The access key id stays in the stored document. The secret key is absent there and comes
    // from the keyring entry.
    stored("gl", "glue", to_json_text(Json{{"region", "us-east-1"}, {"access_key_id", "AKIDNAMED"}, {"endpoint", aws.endpoint()}}),
           "ref-gl");
    // Glue needs more than one secret value, so its entry is a JSON object with several fields,
    // unlike the plain strings stored for the other two.
    secret("ref-gl", R"({"secret_access_key":"named-secret","session_token":"tok"})");
    // A stored array is a positional configuration.
    stored("arr", "unity", to_json_text(Json::array({unity.base_url(), "stored-pat"})));

    for (const char* name : {"uc", "bl", "gl", "arr"}) {
        const Json handle = value("publish_to_lakehouse_via_named_config", request(name));
        EXPECT_EQ(handle["format"], "iceberg") << name;
    }
    // GET and POST belong to "uc", GET and PATCH to "arr".
    EXPECT_EQ(unity.methods(), (std::vector<std::string>{"GET", "POST", "GET", "PATCH"}));
    EXPECT_EQ(biglake.methods(), (std::vector<std::string>{"GET", "POST"}));
    for (const auto& r : aws.requests()) EXPECT_EQ(r["refused"], "") << r.dump();
    // One first publish to Glue takes three calls: the lookup, the create and the read back.
    EXPECT_EQ(aws.requests().size(), 3u);
    // Nothing of the secret is written back.
    EXPECT_EQ(scalar<std::string>("SELECT config_json FROM lakehouse_catalog_configs WHERE name = 'uc'"),
              to_json_text(Json{{"workspace_url", unity.base_url()}, {"pat", "old"}}));
}

TEST_F(NamedPublish, ResolveFailures) {
    // No entry is ever stored under this reference, so the row is found and the secret is not.
    stored("uc", "unity", R"({"workspace_url":"http://127.0.0.1:9","pat":"p"})", std::string("ref-missing"));
    // This reference has no entry either, yet the error expected below is about the JSON. The
    // document is therefore parsed before a missing secret is reported.
    stored("bad", "unity", "{not json", std::string("ref-never-read"));
    stored("odd", "hive", R"({"x":1})");
    // The row exists, but in another workspace. A request from ws_default must get the same answer
    // as for a name that does not exist.
    stored("other", "unity", R"({"workspace_url":"http://127.0.0.1:9","pat":"p"})", std::nullopt, "ws_other");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"none", "lakehouse_catalog/not_found: no config named `none` in workspace `ws_default`"},
        {"other", "lakehouse_catalog/not_found: no config named `other` in workspace `ws_default`"},
        {"odd", "lakehouse_catalog/invalid_spec: stored kind `hive` is unknown"},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(error("publish_to_lakehouse_via_named_config", request(name)), text);
    // Only the prefix and the reference are checked, which leaves the wording of the store's own
    // error free to change.
    const std::string missing = error("publish_to_lakehouse_via_named_config", request("uc"));
    EXPECT_TRUE(missing.starts_with("lakehouse_catalog/resolve: ")) << missing;
    EXPECT_NE(missing.find("ref-missing"), std::string::npos) << missing;
    EXPECT_TRUE(error("publish_to_lakehouse_via_named_config", request("bad"))
                    .starts_with("lakehouse_catalog/resolve: stored config_json is not valid JSON: "));
    // The request lacks both the spec and the configuration name, and the error names the spec.
    EXPECT_EQ(error("publish_to_lakehouse_via_named_config", Json{{"request", {{"workspaceId", "ws_default"}}}}),
              "invalid args `request` for command `publish_to_lakehouse_via_named_config`: missing field `spec`");
}

}  // namespace
}  // namespace korvu
