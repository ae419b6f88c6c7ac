/*
 * Exercises the way from a saved connection profile to a usable engine: reading public JSON
 * settings and secret maps, building the engine, and storing and finding profiles. The port and
 * string readers fall back to a default or to empty text on unusable input, while the builder
 * reports refusals as errors whose text the tests check. The fixture-based tests share a knowledge
 * base opened in a temporary directory, reached either directly or through the application state.
 * Loading a secret map and building an engine from one are tested apart.
 */
#include <gtest/gtest.h>

#include "app/execution/engine_factory.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/credential_owners.hpp"
#include "app/memory/execution/execution.hpp"
#include "app/platform/credential_entries.hpp"
#include "tests/execution/fixtures.hpp"

namespace korvu {
namespace {

TEST(ConfigReaders, PortAcceptsOnlyWholeNumbersInRange) {
    // The second value is the port expected when 5432 is the fallback. Text may carry one leading
    // plus, so "+5433" gives 5433, but a leading blank, a second plus or a decimal part gives
    // 5432. Zero counts as in range and is returned as it is, not replaced by the fallback.
    const std::pair<std::string, int> cases[] = {
        {R"({"port":5433})", 5433},   {R"({"port":"+5433"})", 5433}, {R"({"port":" 5433"})", 5432},
        {R"({"port":"5433.0"})", 5432}, {R"({"port":"-1"})", 5432},   {R"({"port":"70000"})", 5432},
        {R"({"port":70000})", 5432},  {R"({"port":-1})", 5432},      {R"({"port":5433.5})", 5432},
        {R"({"port":0})", 0},         {R"({})", 5432},               {R"({"port":"++1"})", 5432},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(config_port(public_config_object(text), 5432), port) << text;
}

TEST(ConfigReaders, StringTakesTheFirstNonEmptyTextKey) {
    // An empty "user" does not end the search, so the reader moves on to "username" and returns
    // "ana".
    auto config = public_config_object(R"({"user":"","username":"ana","host":5})");
    EXPECT_EQ(config_string(config, {"user", "username"}), "ana");
    EXPECT_EQ(config_string(config, {"host"}), "");  // a number is no host
    // An array and text that is not JSON both act like an object without keys, so callers get
    // empty text and need no separate parse check.
    EXPECT_EQ(config_string(public_config_object("[1,2]"), {"host"}), "");
    EXPECT_EQ(config_string(public_config_object("not json"), {"host"}), "");
}

TEST(ConfigReaders, LakehouseScopeFromBucketAndPrefix) {
    // The prefix's own leading slash serves as the separator, giving one slash after "sales" and
    // not two.
    EXPECT_EQ(lakehouse_scope_uri(public_config_object(R"({"bucket":"sales","prefix":"/2024/q1"})"), "s3"),
              "s3://sales/2024/q1");
    // An empty prefix adds no trailing slash, whereas the next case keeps the slash that the
    // prefix itself ends with.
    EXPECT_EQ(lakehouse_scope_uri(public_config_object(R"({"bucket":"sales","prefix":""})"), "s3"), "s3://sales");
    EXPECT_EQ(lakehouse_scope_uri(public_config_object(R"({"bucket":"logs","prefix":"app/"})"), "gs"), "gs://logs/app/");
    // A full bucketUri wins over "bucket" and is returned unchanged, even though its scheme is gcs
    // and the caller asked for gs.
    EXPECT_EQ(lakehouse_scope_uri(public_config_object(R"({"bucketUri":"gcs://logs/app","bucket":"x"})"), "gs"),
              "gcs://logs/app");
}

TEST(SecretMap, OnlyAnObjectOfTextsCounts) {
    EXPECT_EQ(parse_secret_map(R"({"password":"p","uri":"u"})").value().at("uri"), "u");
    EXPECT_FALSE(parse_secret_map("[1]"));
    // One value that is not text fails the whole map; the number is neither converted nor skipped.
    EXPECT_FALSE(parse_secret_map(R"({"port":5})"));
    EXPECT_FALSE(parse_secret_map("nope"));
}

// Builds a row in memory only, without saving it. Fields not set here, such as has_secret, keep
// their defaults, so tests that depend on them set them afterwards.
ConnectionProfileRow profile(std::string provider, std::string config) {
    ConnectionProfileRow row;
    row.workspace_id = "ws_default";
    row.profile_key = "p";
    row.provider = std::move(provider);
    row.public_config_json = std::move(config);
    return row;
}

TEST(BuildEngineFromProfile, RefusalsNameTheirCause) {
    struct Case {
        std::string provider, config, error;
    };
    // Provider names are matched with their case: "Postgres" is unsupported here, while "postgres"
    // in the second table gets as far as the host check. The lakehouse rows show that each
    // provider accepts only its own URI scheme.
    const Case cases[] = {
        {"Postgres", "{}", "Provider 'Postgres' is not supported for one-click activation"},
        {"local", R"({"path":""})", "Local engine: path missing from saved profile"},
        {"rest_json", R"({"tableName":"x"})", "REST JSON: url missing from saved profile"},
        {"rest_json", R"({"url":"http://127.0.0.1:1/x","extraHeadersJson":"[1]"})",
         "extraHeadersJson must be a JSON object"},
        {"lakehouse_aws", R"({"bucketUri":"gs://b"})", "Invalid S3 URI: gs://b"},
        {"lakehouse_gcp", R"({"bucketUri":"s3://b/x"})", "Invalid GCS URI: s3://b/x"},
    };
    for (const auto& c : cases) {
        auto built = build_engine_from_profile(profile(c.provider, c.config), {});
        ASSERT_FALSE(built) << c.provider;
        EXPECT_EQ(built.error().message(), c.error);
    }
    // Remote kinds check what they need before any connection is tried.
    const Case remote[] = {
        {"postgres", R"({"database":"d"})", "Host is required"},
        {"redshift", R"({"host":"h"})", "Database name is required"},
        {"trino", R"({"catalog":"c"})", "Host is required"},
        {"mongodb", R"({"database":"d"})", "MongoDB: connection URI not found in keychain"},
        {"bigquery", R"({"dataset":"d"})", "BigQuery: project_id missing from saved profile"},
    };
    for (const auto& c : remote) {
        // The secret map is empty, which is why the mongodb row fails on its connection URI: that
        // value is looked up among the secrets and not in the public settings.
        auto built = build_engine_from_profile(profile(c.provider, c.config), {});
        ASSERT_FALSE(built) << c.provider;
        EXPECT_EQ(built.error().message(), c.error);
    }
    auto stub = build_engine_from_profile(profile("local_stub", "{}"), {});
    ASSERT_TRUE(stub) << stub.error().message();
    EXPECT_EQ(stub->kind_label, "local");
}

TEST(BuildEngineFromProfile, LocalFolderRegistersItsFiles) {
    testing::TempDir dir;
    dir.write("orders.csv", "id,amount\n1,10\n2,20\n");
    dir.write("notes.txt", "ignored");
    // Building the object and serialising it lets the JSON writer escape the path, which pasting
    // it into a literal would not do.
    Json config = Json::object();
    config["path"] = dir.path().string();
    auto built = build_engine_from_profile(profile("local", to_json_text(config)), {});
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->kind_label, "local");
    // The table takes the file name without its extension, and notes.txt yields no table. The sum
    // further down, 10 + 20 = 30, shows that the rows can be queried and that amount was read as a
    // number.
    EXPECT_EQ(built->tables, std::vector<std::string>{"orders"});
    auto r = built->engine->execute_query("SELECT sum(amount) AS s FROM orders");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows[0][0], 30);
}

TEST(BuildEngineFromProfile, RestExtraHeadersAreReadFromTheSecretToo) {
    // The refusal shows that the headers kept with the secret were read.
    SecretMap secrets{{"bearerToken", "t"}, {"extraHeadersJson", "[1]"}};
    auto built = build_engine_from_profile(profile("rest_json", R"({"url":"http://127.0.0.1:1/x"})"), secrets);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), "extraHeadersJson must be a JSON object");
    // Public settings win when both hold headers.
    auto public_first = build_engine_from_profile(
        profile("rest_json", R"({"url":"http://127.0.0.1:1/x","extraHeadersJson":"{}"})"), secrets);
    // The build still has to fail, since nothing is expected to answer on port 1 of the local
    // host. Only the different message shows that the "[1]" kept with the secret was passed over.
    ASSERT_FALSE(public_first);
    EXPECT_NE(public_first.error().message(), "extraHeadersJson must be a JSON object");
}

TEST(BuildEngineFromProfile, FailedRestFetchHidesTheSecretInUse) {
    SecretMap secrets{{"bearerToken", "tok-very-secret"}};
    // The token is also put into the URL path, so an error text that quotes the URL would reveal
    // it unless the secret's value is removed from the message.
    auto built = build_engine_from_profile(
        profile("rest_json", R"({"url":"http://127.0.0.1:1/tok-very-secret"})"), secrets);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message().find("tok-very-secret"), std::string::npos) << built.error().message();
}

// Gives each test a fresh knowledge base, reachable both as kb_ and through app_, so rows written
// through one are seen through the other. Members are destroyed in reverse order of declaration,
// so app_ and kb_ let go of the database before dir_ is destroyed; keep dir_ first.
class ProfileStore : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = KnowledgeBase::open(dir_.path() / "knowledge.db");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use kb_
        // without checking it.
        ASSERT_TRUE(opened) << opened.error().message();
        kb_ = *opened;
        app_->kb->lock().operator*() = kb_;
    }
    testing::TempDir dir_;
    std::shared_ptr<KnowledgeBase> kb_;
    std::shared_ptr<AppState> app_ = AppState::create();
};

TEST_F(ProfileStore, UpsertKeepsIdentityAndReplacesSettings) {
    auto first = upsert_connection_profile(*kb_, "ws_default", "k", "One", "local", "{}", true);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->profile_id.starts_with("cp_"));
    EXPECT_EQ(first->has_secret, 1);
    EXPECT_FALSE(first->last_used_at);
    // The same workspace and key update the existing row: profile_id and created_at stay, while
    // label, provider, settings and the secret flag are replaced. The settings text is stored
    // without being parsed, so "not json" comes back as written.
    auto second = upsert_connection_profile(*kb_, "ws_default", "k", "Two", "rest_json", "not json", false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->profile_id, first->profile_id);
    EXPECT_EQ(second->created_at, first->created_at);
    EXPECT_EQ(second->label, "Two");
    EXPECT_EQ(second->provider, "rest_json");
    EXPECT_EQ(second->public_config_json, "not json");
    EXPECT_EQ(second->has_secret, 0);
    ASSERT_TRUE(touch_connection_profile(*kb_, "ws_default", "k"));
    // The row is read again because first is a copy taken before the touch, and its last_used_at
    // would still be empty.
    EXPECT_TRUE(get_connection_profile_by_id(*kb_, first->profile_id).value()->last_used_at);
}

TEST_F(ProfileStore, LookupIsScopedToTheActiveWorkspace) {
    auto conn = kb_->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("INSERT INTO workspaces (workspace_id, name) VALUES ('ws_other', 'Other')"));
    ASSERT_TRUE(upsert_connection_profile(*kb_, "ws_other", "shared", "Other's", "local", "{}", false));
    // The key exists at this point, but only in ws_other, so the lookup must report it as not
    // found instead of returning a row from elsewhere.
    auto missing = find_connection_profile(*app_, "shared");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Connection profile 'shared' not found");
    ASSERT_TRUE(upsert_connection_profile(*kb_, "ws_default", "shared", "Mine", "local", "{}", false));
    auto found = find_connection_profile(*app_, "shared");
    ASSERT_TRUE(found);
    // Both workspaces now hold the key "shared", and the label tells which of the two rows was
    // returned.
    EXPECT_EQ(found->label, "Mine");
}

TEST_F(ProfileStore, SecretMapReadsTheWorkspaceEntryOnlyWhenFlagged) {
    MemoryCredentialStore store;
    ASSERT_TRUE(save_connection_secret(store, "ws_default", "k", R"({"bearerToken":"t"})"));
    auto row = profile("rest_json", "{}");
    row.profile_key = "k";
    row.has_secret = 0;
    // The secret is already in the store, so the empty map comes from has_secret being 0 and not
    // from a missing entry.
    EXPECT_TRUE(load_profile_secret_map(store, row, "test").value().empty());
    row.has_secret = 1;
    EXPECT_EQ(load_profile_secret_map(store, row, "test").value().at("bearerToken"), "t");
    ASSERT_TRUE(save_connection_secret(store, "ws_default", "k", "[1,2]"));
    EXPECT_TRUE(load_profile_secret_map(store, row, "test").value().empty());  // warned, not failed
    row.workspace_id = "ws_other";
    EXPECT_TRUE(load_profile_secret_map(store, row, "test").value().empty());
}

// A profile whose key spells another workspace's entry of an earlier naming
// ("ws_default/k") never builds its engine with that workspace's secret.
TEST_F(ProfileStore, SecretMapNeverTakesAnotherWorkspacesEarlierEntry) {
    auto conn = kb_->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("INSERT INTO workspaces (workspace_id, name) VALUES ('ws_other', 'Other')"));
    MemoryCredentialStore store;
    const auto theirs = earlier_scoped_credential_entry("ws_default", "k");
    // Writes straight to the service and account of the earlier naming, because the point is an
    // entry that was not saved under the current one.
    ASSERT_TRUE(store.set(theirs.service, theirs.account, R"({"bearerToken":"default's"})"));
    auto row = profile("rest_json", "{}");
    row.workspace_id = "ws_other";
    row.profile_key = "ws_default/k";
    row.has_secret = 1;
    // The profile has to be in the database as well as in row, since the owners object is built on
    // the knowledge base and weighs the saved profiles that could claim the entry.
    ASSERT_TRUE(upsert_connection_profile(*kb_, row.workspace_id, row.profile_key, "L", "rest_json", "{}", true));
    KnowledgeBaseEntryOwners owners(*kb_);
    EXPECT_TRUE(load_profile_secret_map(store, row, "test", &owners).value().empty());
    // While two profiles could claim the entry, neither reads it; once the
    // odd key is gone, ws_default's own profile does.
    row.workspace_id = "ws_default";
    row.profile_key = "k";
    EXPECT_TRUE(load_profile_secret_map(store, row, "test", &owners).value().empty());
    ASSERT_TRUE((*conn)->execute("DELETE FROM connection_profiles WHERE profile_key = 'ws_default/k'"));
    // The same owners object now gives a different answer, so claims are looked up on each load
    // and not fixed when it is constructed. The row for ws_default's "k" was never saved; the one
    // passed in is enough to read the entry.
    EXPECT_EQ(load_profile_secret_map(store, row, "test", &owners).value()["bearerToken"], "default's");
}

// With no knowledge base stored in the state, the lookup returns an error value that callers can
// show, and this differs from the message for an unknown key.
TEST(FindConnectionProfile, WithoutAKnowledgeBase) {
    auto app = AppState::create();
    auto r = find_connection_profile(*app, "k");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Knowledge base not initialized");
}

}  // namespace
}  // namespace korvu
