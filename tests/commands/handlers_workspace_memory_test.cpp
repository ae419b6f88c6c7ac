// Workspace memory facts and workspace LLM settings through the dispatcher,
// on a knowledge base in a private folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu {
namespace {

using command_tests::guard_message;

// Runs the memory fact and LLM settings commands by name through the fixture's value() and error()
// helpers, then reads the tables with plain SQL to see what was stored. The first test leaves the
// knowledge base closed; the others open it before anything else. Two tests plant an active
// workspace id that has no workspace, so a refused write that had already resolved its workspace
// would show up as a changed schema_meta row. kLimit is the largest size in bytes a guarded text
// may have, so kLimit + 1 is the smallest one refused.
constexpr std::size_t kLimit = 262144;

class WorkspaceMemoryCommands : public command_tests::CommandFixture {
protected:
    // The id doubles as the name, and the values are pasted into the SQL text, so an id must not
    // hold a single quote. The creation time can be set because the listing test needs one
    // workspace older than another.
    void add_workspace(const std::string& id, int is_default = 0, const std::string& created = "2024-01-01 00:00:00") {
        exec("INSERT INTO workspaces (workspace_id, name, is_default, created_at) VALUES ('" + id + "', '" + id +
             "', " + std::to_string(is_default) + ", '" + created + "')");
    }
    // Passing std::nullopt leaves workspaceId out of the arguments, so the command has to find the
    // workspace itself. With the default ws_a, the test must have added that workspace first.
    Json upsert(Json input, std::optional<std::string> ws = std::string("ws_a")) {
        Json args = {{"input", std::move(input)}};
        if (ws) args["workspaceId"] = *ws;
        return value("upsert_workspace_memory_fact", args);
    }
    std::int64_t facts() { return scalar("SELECT COUNT(*) FROM workspace_memory_facts"); }
    // Reads the stored id straight from the table. Asking through a command could resolve the
    // workspace and so change the value being checked.
    std::string active() {
        return scalar<std::string>("SELECT value FROM schema_meta WHERE key = 'identity.active_workspace_id'");
    }
};

TEST_F(WorkspaceMemoryCommands, EveryCommandWaitsForTheKnowledgeBase) {
    struct Case { std::string name; Json args; };
    // The upsert case carries a value one byte too long, yet the expected answer is still the
    // missing knowledge base: that check comes before the size guard.
    for (const auto& c : std::vector<Case>{
             {"list_workspace_memory_facts", Json::object()},
             {"upsert_workspace_memory_fact", {{"input", {{"key", "k"}, {"valueText", std::string(kLimit + 1, 'v')}}}}},
             {"delete_workspace_memory_fact", {{"id", 1}}},
             {"get_workspace_llm_settings", Json::object()},
             {"upsert_workspace_llm_settings", {{"input", {{"adapterId", "a"}, {"accuracyMode", "m"}}}}}}) {
        EXPECT_EQ(error(c.name, c.args), "Knowledge base not initialized") << c.name;
    }
    // The knowledge base is still closed here, so a missing field is reported even before the
    // knowledge base is looked for.
    EXPECT_EQ(error("upsert_workspace_memory_fact", {{"input", {{"key", "k"}}}}),
              "invalid args `input` for command `upsert_workspace_memory_fact`: missing field `valueText`");
}

TEST_F(WorkspaceMemoryCommands, UpsertReplacesInPlaceAndDeleteStaysInItsWorkspace) {
    open_kb();
    add_workspace("ws_a");
    add_workspace("ws_b");
    Json first = upsert({{"key", "k"}, {"valueText", "v1"}, {"decidedBy", "me"}, {"evidenceJson", "plain words"}});
    EXPECT_EQ(first["scope"], "default");
    EXPECT_EQ(first["evidenceJson"], "plain words");
    // This second write leaves out decidedBy and evidenceJson. Both fall back to null and "{}"
    // instead of keeping "me" and "plain words", so an upsert replaces the whole fact while the id
    // and creation time stay.
    Json second = upsert({{"key", "k"}, {"valueText", "v2"}});
    EXPECT_EQ(second["id"], first["id"]);
    EXPECT_EQ(second["createdAt"], first["createdAt"]);
    EXPECT_EQ(second["valueText"], "v2");
    EXPECT_EQ(second["decidedBy"], nullptr);
    EXPECT_EQ(second["evidenceJson"], "{}");
    // The empty scope is a scope of its own.
    EXPECT_EQ(upsert({{"scope", ""}, {"key", "k"}, {"valueText", "v"}})["scope"], "");
    // Three upserts make two rows: the first two share scope "default" and key "k", the third has
    // the same key under the empty scope.
    EXPECT_EQ(facts(), 2);

    const std::int64_t id = first["id"].get<std::int64_t>();
    // The id exists, but in ws_a, so the delete through ws_b answers false and removes nothing.
    // The same id then gives true once in its own workspace, and false when it is already gone.
    EXPECT_EQ(value("delete_workspace_memory_fact", {{"id", id}, {"workspaceId", "ws_b"}}), false);
    EXPECT_EQ(value("delete_workspace_memory_fact", {{"id", id}, {"workspaceId", "ws_a"}}), true);
    EXPECT_EQ(value("delete_workspace_memory_fact", {{"id", id}, {"workspaceId", "ws_a"}}), false);
    EXPECT_EQ(facts(), 1);
}

TEST_F(WorkspaceMemoryCommands, RefusedWritesLeaveEverythingAsItWas) {
    open_kb();
    // The knowledge base opens with its default workspace; the stored active
    // one is gone, so resolving the workspace would store the fallback.
    exec("INSERT OR REPLACE INTO schema_meta (key, value) VALUES ('identity.active_workspace_id', 'gone')");
    struct Case { Json input; std::string error; };
    // One case tries the reserved scope and the other two go one byte over the limit, in valueText
    // and in expiresAt. The guard's label differs from the argument name, as in value_text for
    // valueText.
    for (const auto& c : std::vector<Case>{
             {{{"scope", "dq_gate_evidence"}, {"key", "gate"}, {"valueText", "pass"}},
              "scope dq_gate_evidence is written only by approving a dq_gate proposal"},
             {{{"key", "k"}, {"valueText", std::string(kLimit + 1, 'v')}},
              guard_message("workspace_memory.value_text", kLimit + 1)},
             {{{"key", "k"}, {"valueText", "v"}, {"expiresAt", std::string(kLimit + 1, 'e')}},
              guard_message("workspace_memory.expires_at", kLimit + 1)}}) {
        // No workspaceId is sent, so a command that got as far as choosing a workspace would
        // replace 'gone' with the default one.
        EXPECT_EQ(error("upsert_workspace_memory_fact", {{"input", c.input}}), c.error);
        // Not even the fallback to the default workspace is stored.
        EXPECT_EQ(active(), "gone");
    }
    EXPECT_EQ(facts(), 0);
    // The accepted counterpart: exactly kLimit bytes pass, and with no workspaceId the command
    // falls back to ws_default. This time the fallback is stored, which shows that the earlier
    // 'gone' was a real sign of an early refusal.
    EXPECT_EQ(upsert({{"key", "k"}, {"valueText", std::string(kLimit, 'v')}}, std::nullopt)["workspaceId"],
              "ws_default");
    EXPECT_EQ(active(), "ws_default");

    // A fact already in the reserved scope may still be removed.
    exec("INSERT INTO workspace_memory_facts (workspace_id, scope, key, value_text) "
         "VALUES ('ws_default', 'dq_gate_evidence', 'gate', 'pass')");
    // The row was inserted by SQL because the upsert command refuses this scope; its id has to be
    // looked up for the delete.
    const auto id = scalar("SELECT id FROM workspace_memory_facts WHERE scope = 'dq_gate_evidence'");
    EXPECT_EQ(value("delete_workspace_memory_fact", {{"id", id}}), true);
}

TEST_F(WorkspaceMemoryCommands, ListingFallsBackToTheActiveWorkspaceAndClampsItsLimit) {
    open_kb();
    // Opening the knowledge base creates a default workspace. It has to go, both to reach the
    // error for having none and to keep it from winning the fallback below.
    exec("DELETE FROM workspaces");
    EXPECT_EQ(error("list_workspace_memory_facts"), "no workspaces exist");
    // Neither workspace is marked as default. The fallback settles on ws_old, the one with the
    // earlier created_at, and stores it as active.
    add_workspace("ws_old", 0, "2023-01-01 00:00:00");
    add_workspace("ws_new", 0, "2024-01-01 00:00:00");
    // Seventy facts are more than the default listing of 64, so the default can be told from a
    // larger limit. They expired in 2000 and are still listed.
    for (int i = 0; i < 70; ++i)
        exec("INSERT INTO workspace_memory_facts (workspace_id, key, value_text, expires_at) VALUES ('ws_old', 'k" +
             std::to_string(i) + "', 'v', '2000-01-01')");
    struct Case { Json limit; std::size_t count; };
    // A null limit here means the argument is left out, which gives 64 rows. 0 and -3 are raised
    // to 1, and 1000 returns the 70 rows that exist.
    for (const auto& c : std::vector<Case>{{nullptr, 64}, {0, 1}, {-3, 1}, {1000, 70}}) {
        Json args = Json::object();
        if (!c.limit.is_null()) args["limit"] = c.limit;
        EXPECT_EQ(value("list_workspace_memory_facts", args).size(), c.count) << c.limit.dump();
    }
    EXPECT_EQ(active(), "ws_old");
    // A workspace named in the call is used as it is: ws_new has no facts, so the answer is an
    // empty array and not the facts of the active ws_old.
    EXPECT_EQ(value("list_workspace_memory_facts", {{"workspaceId", "ws_new"}}), Json::array());
}

TEST_F(WorkspaceMemoryCommands, AWorkspaceCreatedByTheCommandHasDefaultSettings) {
    open_kb();
    // The settings are read right after creation, with no settings write in between, so the
    // defaults below must be there from the start.
    const std::string id = value("create_workspace", {{"name", "Later"}})["workspace_id"].get<std::string>();
    Json settings = value("get_workspace_llm_settings", {{"workspaceId", id}});
    EXPECT_EQ(settings["workspaceId"], id);
    EXPECT_EQ(settings["adapterId"], "inherit");
    EXPECT_EQ(settings["accuracyMode"], "balanced");
    EXPECT_EQ(settings["offline"], 0);

    // The empty adapter id and the unknown mode "odd" are stored as sent: neither is checked
    // against a list of known values. The boolean offline comes back as the number 1.
    Json stored = value("upsert_workspace_llm_settings",
                        {{"workspaceId", id}, {"input", {{"adapterId", ""}, {"accuracyMode", "odd"}, {"offline", true}}}});
    EXPECT_EQ(stored["adapterId"], "");
    EXPECT_EQ(stored["accuracyMode"], "odd");
    EXPECT_EQ(stored["offline"], 1);
    // Leaving offline out sets it back to 0 and does not keep the 1 from the previous write.
    EXPECT_EQ(value("upsert_workspace_llm_settings",
                    {{"workspaceId", id}, {"input", {{"adapterId", "a"}, {"accuracyMode", "m"}}}})["offline"],
              0);
    // Two upserts for the same workspace still leave a single settings row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM workspace_llm_settings WHERE workspace_id = '" + id + "'"), 1);

    // An unknown workspace is an error on reading; the defaults are not made up for it.
    EXPECT_EQ(error("get_workspace_llm_settings", {{"workspaceId", "ws_none"}}),
              "no rows returned by a query that expected to return at least one row");
}

TEST_F(WorkspaceMemoryCommands, OversizedSettingsAreRefusedBeforeTheWorkspaceIsChosen) {
    open_kb();
    // The knowledge base opens with its default workspace; the stored active
    // one is gone, so resolving the workspace would store the fallback.
    exec("INSERT OR REPLACE INTO schema_meta (key, value) VALUES ('identity.active_workspace_id', 'gone')");
    // The old timestamp marks the row as untouched. A write that refreshed updated_at would
    // replace it, so the later comparison catches a write that went through despite the error.
    exec("UPDATE workspace_llm_settings SET updated_at = '2000-01-01 00:00:00'");
    EXPECT_EQ(error("upsert_workspace_llm_settings",
                    {{"input", {{"adapterId", "a"}, {"accuracyMode", std::string(kLimit + 1, 'm')}}}}),
              guard_message("workspace_llm_settings.accuracy_mode", kLimit + 1));
    EXPECT_EQ(active(), "gone");
    EXPECT_EQ(scalar<std::string>("SELECT updated_at FROM workspace_llm_settings"), "2000-01-01 00:00:00");
    EXPECT_EQ(error("upsert_workspace_llm_settings", {{"input", {{"adapterId", "a"}}}}),
              "invalid args `input` for command `upsert_workspace_llm_settings`: missing field `accuracyMode`");
}

}  // namespace
}  // namespace korvu
