// The lakehouse catalog configuration commands through the dispatcher on a
// temporary knowledge base and an in-memory credential store: what rows and
// answers keep, where secrets go, and what a failing store leaves behind.
#include <gtest/gtest.h>

#include "app/memory/catalog/lakehouse_configs.hpp"
#include "app/platform/credential_store.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Runs the upsert, get, list and delete commands for catalog configurations against a temporary
// knowledge base and a credential store that can be told to fail. A row holds the settings and at
// most a reference of the form workspace/id; the secret itself lies in the store under that
// reference. The tests follow both sides after each command, because a change that fails on the
// store side must leave the row as it was. The commands and the assertions share one store object,
// so a test can switch failures on between two calls.
constexpr const char* kService = "com.korvudb.desktop.lakehouse_catalogs";

// An in-memory store whose writes or removals can be made to fail.
class FlakyStore final : public CredentialStore {
public:
    // Reads are never made to fail; the two flags affect writes and removals only.
    Result<std::optional<std::string>> get(const std::string& s, const std::string& a) override { return inner.get(s, a); }
    Result<void> set(const std::string& s, const std::string& a, const std::string& v) override {
        // Fails before the inner store is touched, so the previous secret survives a refused
        // write.
        if (fail_set) return fail(std::string("the keyring is locked"));
        return inner.set(s, a, v);
    }
    Result<bool> remove(const std::string& s, const std::string& a) override {
        if (fail_remove) return fail(std::string("the keyring is locked"));
        return inner.remove(s, a);
    }
    // Looks into the inner store directly, whatever the failure flags say. The service name has to
    // equal the one the commands write under, or each lookup would come back empty.
    std::optional<std::string> entry(const std::string& account) {
        auto got = inner.get(kService, account);
        return got ? *got : std::nullopt;
    }
    // Public so that a test can remove an entry behind the commands' back.
    MemoryCredentialStore inner;
    bool fail_set = false, fail_remove = false;
};

class CatalogConfigs : public testsupport::CommandFixture {
protected:
    // Replaces the base fixture's dispatcher with one whose context carries the flaky store,
    // keeping the same app and runtime. The store member has an initializer, so it already exists
    // when this body runs.
    CatalogConfigs() {
        auto t = std::make_shared<CommandTable>();
        register_all_commands(*t);
        Context ctx;
        ctx.app = app_;
        ctx.credentials = store;
        dispatcher_ = std::make_unique<Dispatcher>(t, ctx, runtime_);
    }
    void SetUp() override { open_kb(); }

    // With no secret the member is left out altogether. That is different from sending an empty
    // string, which asks for the stored secret to be removed.
    Json upsert_args(const std::string& name, const std::string& kind, const std::string& config,
                     std::optional<std::string> secret = std::nullopt, const std::string& ws = "ws1") {
        Json a = {{"workspace_id", ws}, {"name", name}, {"kind", kind}, {"config_json", config}};
        if (secret) a["secret_payload"] = *secret;
        return {{"args", a}};
    }
    // Answers the configuration's id and always works in workspace ws1; a test that needs another
    // workspace has to go through upsert_args.
    std::string upsert(const std::string& name, const std::string& kind, const std::string& config,
                       std::optional<std::string> secret = std::nullopt) {
        return value("upsert_lakehouse_catalog_config", upsert_args(name, kind, config, std::move(secret)));
    }
    // Yields JSON null when the workspace has no configuration of that exact name.
    Json get(const std::string& name) { return value("get_lakehouse_catalog_config", {{"workspaceId", "ws1"}, {"name", name}}); }
    // Counts rows across all workspaces, not only ws1.
    std::int64_t rows() { return scalar("SELECT COUNT(*) FROM lakehouse_catalog_configs"); }

    std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>();
};

TEST_F(CatalogConfigs, AConfigurationKeepsItsIdAndItsSecretMovesThroughItsStates) {
    const std::string id = upsert("prod", "unity", R"({"workspace_url":"https://dbc.example"})");
    // The four characters of "lhc_" and 36 more.
    EXPECT_EQ(id.size(), 40u);
    EXPECT_TRUE(id.starts_with("lhc_"));
    const Json first = get("prod");
    // Without a secret the member is absent, not null.
    EXPECT_FALSE(first.contains("secret_ref"));
    // Workspace and name identify the row, so a second upsert updates it and keeps the id. The
    // store reference is built from that id and stays valid.
    EXPECT_EQ(upsert("prod", "unity", R"({"workspace_url":"https://dbc.example"})", "dapi-1"), id);
    const Json second = get("prod");
    EXPECT_EQ(second["created_at_ms"], first["created_at_ms"]);
    // Not strictly greater, since both writes can fall within the same millisecond.
    EXPECT_GE(second["updated_at_ms"].get<std::int64_t>(), first["updated_at_ms"].get<std::int64_t>());
    const std::string ref = "ws1/" + id;
    EXPECT_EQ(second["secret_ref"], ref);
    EXPECT_EQ(store->entry(ref), "dapi-1");
    // No payload keeps the secret; blanks are a secret; the empty text removes it.
    upsert("prod", "unity", "{}");
    EXPECT_EQ(store->entry(ref), "dapi-1");
    upsert("prod", "unity", "{}", "  ");
    EXPECT_EQ(store->entry(ref), "  ");
    upsert("prod", "unity", "{}", "");
    EXPECT_EQ(store->entry(ref), std::nullopt);
    EXPECT_FALSE(get("prod").contains("secret_ref"));

    // Stores a secret again, so that the deletion has an entry to take along.
    upsert("prod", "unity", "{}", "dapi-2");
    EXPECT_EQ(value("delete_lakehouse_catalog_config", {{"workspaceId", "ws1"}, {"name", "prod"}}), true);
    EXPECT_EQ(store->entry(ref), std::nullopt);
    // Deleting a name that is gone answers false and is not an error.
    EXPECT_EQ(value("delete_lakehouse_catalog_config", {{"workspaceId", "ws1"}, {"name", "prod"}}), false);
    EXPECT_EQ(get("prod"), nullptr);
    // A recreated name gets a new id, so it cannot pick up a reference that belonged to the
    // deleted row.
    EXPECT_NE(upsert("prod", "unity", "{}"), id);
}

// The fault: tokens typed into the settings were stored in the knowledge base
// and answered to the page.
TEST_F(CatalogConfigs, SecretMembersOfTheSettingsMoveToTheCredentialStore) {
    struct Case {
        const char* name;
        const char* kind;
        const char* config;
        std::optional<std::string> payload;
        const char* kept;                   //!< the row's config_json
        std::optional<std::string> secret;  //!< the entry
    };
    // Which members count as secret depends on the kind: pat moves for unity but stays for
    // biglake. Glue has two, and they move together as one JSON object because a configuration has
    // a single entry; access_key_id stays in the row. When a payload is given as well, it is what
    // gets stored, yet the typed pat still leaves the row. Settings with nothing to move keep
    // their exact text, blanks included.
    const Case cases[] = {
        {"unity pat", "unity", R"({"workspace_url":"https://u","pat":"dapi-9","timeout_seconds":5})", std::nullopt,
         R"({"workspace_url":"https://u","timeout_seconds":5})", "dapi-9"},
        {"biglake token", "biglake", R"({"project_id":"p","access_token":"ya29.t"})", std::nullopt,
         R"({"project_id":"p"})", "ya29.t"},
        {"glue keys as one object", "glue",
         R"({"region":"us-east-1","access_key_id":"AK","secret_access_key":"SK","session_token":"ST"})", std::nullopt,
         R"({"region":"us-east-1","access_key_id":"AK"})", R"({"secret_access_key":"SK","session_token":"ST"})"},
        {"the payload wins", "unity", R"({"pat":"dapi-typed"})", "dapi-given", "{}", "dapi-given"},
        {"no secret member: the text as given", "glue", R"( {"region" : "eu-west-1"} )", std::nullopt,
         R"( {"region" : "eu-west-1"} )", std::nullopt},
        {"another kind's member stays", "biglake", R"({"pat":"x"})", std::nullopt, R"({"pat":"x"})", std::nullopt},
        {"not an object", "unity", "[1,2]", std::nullopt, "[1,2]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = upsert(c.name, c.kind, c.config, c.payload);
        const Json row = get(c.name);
        EXPECT_EQ(row["config_json"], c.kept);
        // Compares optionals, so a row that expects no secret also proves that no entry was made.
        EXPECT_EQ(store->entry("ws1/" + id), c.secret);
        EXPECT_EQ(row.contains("secret_ref"), c.secret.has_value());
        if (c.secret) {
            const std::string listing = value("list_lakehouse_catalog_configs", {{"workspaceId", "ws1"}}).dump();
            EXPECT_EQ(listing.find(*c.secret), std::string::npos);
            // Searches the stored column itself, over all rows, for the first four characters
            // only. In the "payload wins" case that is "dapi", which would also find the typed
            // "dapi-typed" that was not stored.
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM lakehouse_catalog_configs WHERE instr(config_json, '" +
                             c.secret->substr(0, 4) + "') > 0"),
                      0);
        }
    }
}

TEST_F(CatalogConfigs, ChecksAnswerInOrderAndWriteNothing) {
    struct Case {
        const char* name;
        const char* kind;
        const char* config;
        std::string expected;
    };
    // The early rows break several rules at once to show the order: name, then kind, then JSON.
    // Kinds must match exactly, so "Glue" and " glue" are refused and quoted as sent. An empty
    // config is an error and is not read as {}.
    const Case cases[] = {
        {"   ", "nope", "{", "name must be non-empty"},
        {"n", "Glue", "{", "kind must be one of glue|unity|biglake; got `Glue`"},
        {"n", "aws_glue", "{}", "kind must be one of glue|unity|biglake; got `aws_glue`"},
        {"n", " glue", "{}", "kind must be one of glue|unity|biglake; got ` glue`"},
        {"n", "glue", "", "config_json must be valid JSON: "},
        {"n", "glue", "{", "config_json must be valid JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string got = error("upsert_lakehouse_catalog_config", upsert_args(c.name, c.kind, c.config, "s"));
        EXPECT_TRUE(got.starts_with(c.expected)) << got;
    }
    EXPECT_EQ(rows(), 0);
    // Any valid JSON is accepted, not only objects; the text is part of the name to keep the three
    // rows apart.
    for (const char* ok : {"[]", "42", "null"}) EXPECT_EQ(upsert(std::string("ok ") + ok, "biglake", ok).size(), 40u);
    *app_->kb->lock() = nullptr;
    // Name, kind and config are all bad here, yet the answer is about the knowledge base: that
    // check comes before the others.
    EXPECT_EQ(error("upsert_lakehouse_catalog_config", upsert_args("   ", "bad", "{")), "Knowledge base not initialized");
    EXPECT_EQ(error("list_lakehouse_catalog_configs", {{"workspaceId", "ws1"}}), "Knowledge base not initialized");
}

TEST_F(CatalogConfigs, NamesAreExactAndListedInByteOrder) {
    upsert("alpha", "glue", "{}");
    upsert("Beta", "glue", "{}");
    upsert(" sales ", "glue", "{}");
    // A row in another workspace, which must not turn up in the listing of ws1.
    value("upsert_lakehouse_catalog_config", upsert_args("other", "glue", "{}", std::nullopt, "ws2"));
    std::vector<std::string> names;
    for (const auto& r : value("list_lakehouse_catalog_configs", {{"workspaceId", "ws1"}})) names.push_back(r["name"]);
    // Byte order puts the blank (0x20) before "B" (0x42) and "B" before "a" (0x61), so capitals
    // sort ahead of small letters.
    EXPECT_EQ(names, (std::vector<std::string>{" sales ", "Beta", "alpha"}));
    // Names are stored untrimmed, so " sales " cannot be found as "sales".
    EXPECT_EQ(get("sales"), nullptr);
    // An unknown workspace lists as empty and is not an error.
    EXPECT_EQ(value("list_lakehouse_catalog_configs", {{"workspaceId", "nobody"}}), Json::array());
}

// The faults: a refused store still wrote the row (a reference to nothing),
// and a refused removal dropped the row while its secret stayed behind.
TEST_F(CatalogConfigs, AFailingStoreLeavesNoOrphan) {
    store->fail_set = true;
    // The id in the message is new on each run, so only the text up to "lhc_" can be compared.
    const std::string refused = error("upsert_lakehouse_catalog_config", upsert_args("prod", "unity", "{}", "dapi"));
    EXPECT_TRUE(refused.starts_with("keychain set for `ws1/lhc_")) << refused;
    EXPECT_EQ(rows(), 0);
    // The same must hold when the secret was taken out of the settings and not sent as a payload.
    EXPECT_TRUE(error("upsert_lakehouse_catalog_config", upsert_args("prod", "unity", R"({"pat":"dapi"})"))
                    .starts_with("keychain set for `ws1/lhc_"));
    EXPECT_EQ(rows(), 0);

    store->fail_set = false;
    const std::string id = upsert("prod", "unity", "{}", "dapi");
    const std::string ref = "ws1/" + id;
    store->fail_set = true;
    // The refused update also carried a new kind and new settings. None of it may be applied, so
    // the kind below is still unity.
    EXPECT_TRUE(error("upsert_lakehouse_catalog_config", upsert_args("prod", "biglake", "[]", "other"))
                    .starts_with("keychain set for `" + ref + "`"));
    EXPECT_EQ(get("prod")["kind"], "unity");

    store->fail_remove = true;
    // The empty payload asks for removal. If the store refuses, the row must keep its reference,
    // or the secret would stay behind with nothing pointing to it.
    EXPECT_TRUE(error("upsert_lakehouse_catalog_config", upsert_args("prod", "unity", "{}", "")).starts_with("keychain delete"));
    EXPECT_EQ(get("prod")["secret_ref"], ref);
    // A refused removal also stops the deletion; the row stays and the command can be run again.
    EXPECT_TRUE(error("delete_lakehouse_catalog_config", {{"workspaceId", "ws1"}, {"name", "prod"}}).starts_with("keychain delete"));
    EXPECT_EQ(get("prod")["secret_ref"], ref);
    EXPECT_EQ(store->entry(ref), "dapi");

    // An entry already gone is no failure.
    store->fail_remove = false;
    (void)store->inner.remove(kService, ref);
    // True because the row existed, even though its secret was already gone.
    EXPECT_EQ(value("delete_lakehouse_catalog_config", {{"workspaceId", "ws1"}, {"name", "prod"}}), true);
    EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace korvu
