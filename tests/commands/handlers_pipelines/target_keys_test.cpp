// Run-target keys never rest in the knowledge base: answers, the manifest and
// the database file hold masks, the credential store holds the keys, a masked
// form sent back keeps them, and each backend call gets them back. Built twice:
// on the in-memory store, and on the Secret Service (through
// tests/support/run_with_keyring.sh) where the store is the real daemon.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/platform/credential_entries.hpp"
#include "app/run_targets/target_secrets.hpp"
#include "tests/commands/handlers_pipelines/fixture.hpp"
#include "tests/commands/handlers_pipelines/scripted_backend.hpp"

namespace korvu::pipeline_commands {
namespace {

// Sends run-target commands with known key values and checks the places a key could come to rest.
// upsert() saves one fixed target, rt_keys; a test then compares the command's answer, the
// credential entry read by stored_keys(), and the row or the raw database bytes. The store is
// picked at build time here and handed to the base fixture, and the tests look into it through
// store_. The last test follows the keys the other way, into the calls a scripted backend
// receives.
std::shared_ptr<CredentialStore> test_store() {
#ifdef KORVU_KEYS_ON_SECRET_SERVICE
    return make_secret_service_store();
#else
    return std::make_shared<MemoryCredentialStore>();
#endif
}

// Only letters, digits and hyphens, so JSON escaping and SQL quoting leave the text unchanged.
// With a quote or backslash in it, a leaked key would be escaped in a dump and the plain find()
// checks would miss it.
constexpr const char* kSecret = "wJalrXUtnFEMI-K7MDENG-bPxRfiCY";
constexpr const char* kToken = "FwoGZXIvYXdzEJr-session-token";

class RunTargetKeyStorage : public PipelineCommands {
protected:
    RunTargetKeyStorage() : PipelineCommands(test_store()) {}
    void SetUp() override {
#ifdef KORVU_KEYS_ON_SECRET_SERVICE
        // A skip here returns before open_kb() and the test body does not run, but TearDown still
        // does.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (run through run_with_keyring.sh)";
#endif
        open_kb();
    }
    // An entry in the Secret Service outlives the process, and a leftover key would carry into the
    // next test, where an absent field means keep. The result is dropped because the entry may
    // already be gone, as after the test that deletes its target.
    void TearDown() override {
        if (store_) (void)store_->remove(run_target_credential_service(), "rt_keys");
    }

    // configJson travels as text holding JSON, so the config_json that comes back has to be parsed
    // again. With the id fixed, a second call in a test updates the same target.
    Json upsert(const Json& config) {
        return value("upsert_run_target",
                     {{"runTargetId", "rt_keys"}, {"kind", "aws_glue"}, {"name", "Glue"}, {"configJson", config.dump()}});
    }
    // The result has two levels: the outer one says whether the read worked, the inner one whether
    // an entry exists. No entry gives a null Json, which equals none of the expected key objects.
    Json stored_keys() {
        auto doc = store_->get(run_target_credential_service(), "rt_keys");
        EXPECT_TRUE(doc) << doc.error().message();
        return doc && *doc ? Json::parse(**doc) : Json();
    }
    // The side files are read too, since a recent write can sit in the WAL before it reaches the
    // main file. A file that does not exist adds no bytes.
    std::string file_bytes() {
        std::string all;
        for (const char* suffix : {"", "-wal", "-journal"}) {
            std::ifstream in(dir_.path() / (std::string("knowledge.db") + suffix), std::ios::binary);
            all.append(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }
};

TEST_F(RunTargetKeyStorage, KeysLiveInTheStoreAndAnswersCarryMasks) {
    auto row = upsert({{"region", "eu-west-1"}, {"access_key_id", "AKIAEXAMPLE"}, {"secret_access_key", kSecret},
                       {"session_token", kToken}});
    const Json config = Json::parse(row["config_json"].get<std::string>());
    EXPECT_EQ(config["secret_access_key"], "********");
    EXPECT_EQ(config["session_token"], "********");
    EXPECT_EQ(config["access_key_id"], "AKIAEXAMPLE");
    // The row keeps a reference to the store entry, which here is the target's own id.
    EXPECT_EQ(config["secret_ref"], "rt_keys");
    // The access key id is absent from the entry: it stays readable in the row and is not handled
    // as a key.
    EXPECT_EQ(stored_keys(), (Json{{"secret_access_key", kSecret}, {"session_token", kToken}}));

    value("upsert_dq_rule", {{"ruleId", "r"}, {"name", "R"}, {"ruleJson", "SELECT 1"}});
    const std::string everything = value("list_run_targets").dump() + value("export_distribution_manifest").dump();
    EXPECT_EQ(everything.find(kSecret), std::string::npos);
    EXPECT_EQ(everything.find(kToken), std::string::npos);
    // The fixture's handle and the app's are both dropped before the files are read; with either
    // left, the database could still be open.
    kb_.reset();
    *core_->app->kb->lock() = nullptr;
    const std::string bytes = file_bytes();
    EXPECT_EQ(bytes.find(kSecret), std::string::npos);
    EXPECT_EQ(bytes.find(kToken), std::string::npos);
}

TEST_F(RunTargetKeyStorage, MaskedFormSentBackKeepsKeysAndEmptyOrPlaceholderClears) {
    auto row = upsert({{"region", "eu-west-1"}, {"secret_access_key", kSecret}, {"session_token", kToken}});
    // The screen sends the form back as it got it, with another region.
    Json form = Json::parse(row["config_json"].get<std::string>());
    form["region"] = "us-east-2";
    upsert(form);
    EXPECT_EQ(stored_keys(), (Json{{"secret_access_key", kSecret}, {"session_token", kToken}}));
    // Absent keeps, "" and "REPLACE_ME" clear, other text replaces.
    upsert({{"region", "us-east-2"}, {"session_token", ""}});
    // One save shows both rules: the absent secret_access_key stays, the empty session_token goes,
    // so two keys become one.
    EXPECT_EQ(stored_keys(), (Json{{"secret_access_key", kSecret}}));
    upsert({{"region", "us-east-2"}, {"secret_access_key", "REPLACE_ME"}, {"service_account_key_json", "{\"k\":1}"}});
    EXPECT_EQ(stored_keys(), (Json{{"service_account_key_json", "{\"k\":1}"}}));
    const Json config = Json::parse(text("SELECT config_json FROM run_targets WHERE run_target_id = 'rt_keys'"));
    // The placeholder stays readable in the row instead of turning into a mask, so a mask still
    // means that a key is stored.
    EXPECT_EQ(config["secret_access_key"], "REPLACE_ME");
    EXPECT_EQ(config["service_account_key_json"], "********");
    // A mask with nothing behind it is refused, not stored as a key.
    EXPECT_EQ(error("upsert_run_target", {{"runTargetId", "rt_new"},
                                          {"kind", "aws_glue"},
                                          {"name", "n"},
                                          {"configJson", R"({"secret_access_key":"********"})"}}),
              "run target rt_new: `secret_access_key` is masked but no key is stored; enter the key again");

    EXPECT_EQ(value("delete_run_target", {{"runTargetId", "rt_keys"}}), nullptr);
    // The read itself must succeed, and its inner value must be empty: deleting the target also
    // removed its keys.
    auto gone = store_->get(run_target_credential_service(), "rt_keys");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

// A row written before keys moved to the store is masked in answers, and the
// first save of its masked form moves its key into the store.
TEST_F(RunTargetKeyStorage, KeyStoredInClearByAnEarlierVersionIsMaskedAndMovedOnSave) {
    // Written by SQL because the upsert command would take the key out of the row.
    exec(std::string("INSERT INTO run_targets (run_target_id, kind, name, config_json) VALUES ('rt_keys', 'aws_glue', "
                     "'Old', '{\"region\":\"eu-west-1\",\"secret_access_key\":\"") +
         kSecret + "\"}')");
    const Json listed = value("list_run_targets");
    EXPECT_EQ(listed.dump().find(kSecret), std::string::npos);
    Json form;
    for (const auto& row : listed)
        if (row["run_target_id"] == "rt_keys") form = Json::parse(row["config_json"].get<std::string>());
    EXPECT_EQ(form["secret_access_key"], "********");
    // The store has no entry yet, but this mask is accepted, unlike the one for rt_new above,
    // because the row still holds the key in clear.
    upsert(form);
    EXPECT_EQ(stored_keys(), (Json{{"secret_access_key", kSecret}}));
    EXPECT_EQ(text("SELECT config_json FROM run_targets WHERE run_target_id = 'rt_keys'").find(kSecret),
              std::string::npos);
}

TEST_F(RunTargetKeyStorage, EachBackendCallGetsTheKeysBack) {
    auto backend = std::make_shared<ScriptedBackend>();
    BackendInstall install("aws_glue", backend);
    upsert({{"region", "eu-west-1"}, {"secret_access_key", kSecret}});
    value("upsert_pipeline_spec", {{"pipelineId", "p"},
                                   {"name", "P"},
                                   {"specJson", R"({"version":2,"nodes":[{"id":"a","sql":"SELECT 1"}],"edges":[]})"}});
    const std::string run = value("submit_pipeline_run", {{"pipelineId", "p"}, {"runTargetId", "rt_keys"}})["run_id"];
    // One poll uses up one scripted state; a second poll would get the backend's "no state
    // scripted" failure.
    backend->states = {{RemoteRunState::Kind::running, ""}};
    value("poll_pipeline_run", {{"runId", run}});
    EXPECT_EQ(value("cancel_pipeline_run", {{"runId", run}}), true);
    // One call each for submit, poll and cancel. Asserted first, because the loop below would
    // check nothing on an empty list.
    ASSERT_EQ(backend->seen.size(), 3u);
    for (const auto& seen : backend->seen) {
        const Json config = Json::parse(seen);
        EXPECT_EQ(config["secret_access_key"], kSecret);
        // The reference is taken out when the keys are put in, so the backend sees only a plain
        // config.
        EXPECT_FALSE(config.contains("secret_ref"));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM pipeline_run_logs WHERE message LIKE '%" + std::string(kSecret) + "%'"), 0);
}

}  // namespace
}  // namespace korvu::pipeline_commands
