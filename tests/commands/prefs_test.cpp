// Application preferences, workspace preferences and style profiles through
// the dispatcher, on a knowledge base in a private folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Saves, lists, marks and deletes preferences and style profiles through the commands, and uses
// SQL where a test needs a state the commands do not offer, such as an old creation time or a
// failing update. Much of it concerns the active mark: moving it is one step that clears the old
// mark and one that sets the new, and both must hold or neither. The helpers turn listings into
// maps from name to mark so a whole list is compared at once. kLimit is the largest payload in
// bytes; one more is refused.
constexpr std::size_t kLimit = 262144;

// Builds the full text of the size error. The label names the table and column, and the byte count
// is that of the refused payload.
std::string guard_message(const std::string& label, std::size_t bytes) {
    return "KB metadata contract violation: '" + label + "' payload is " + std::to_string(bytes) +
           " bytes (limit 262144 bytes)";
}

class PrefsCommands : public testsupport::CommandFixture {
protected:
    // Sends the workspace id as given, so reading a list does not depend on which workspace is
    // active.
    Json prefs(const std::string& ws) { return value("list_workspace_preferences", {{"workspaceId", ws}}); }
    //! is_active of each preference, by name.
    std::map<std::string, std::int64_t> marks(const Json& list) {
        // Entries are keyed by name, so this fits lists in which a name occurs once. That holds
        // within one workspace, where saving a name again updates its entry.
        std::map<std::string, std::int64_t> out;
        for (const auto& p : list) out[p["name"].get<std::string>()] = p["is_active"].get<std::int64_t>();
        return out;
    }
    std::map<std::string, std::int64_t> style_marks() { return marks(value("list_style_profiles")); }
    void add_workspace(const std::string& id) {
        exec("INSERT INTO workspaces (workspace_id, name, is_default) VALUES ('" + id + "', '" + id + "', 0)");
    }
};

TEST_F(PrefsCommands, EveryCommandWaitsForTheKnowledgeBase) {
    // One byte too long, so a command that measured the payload first would answer with the size
    // error and fail the comparison.
    const std::string big(kLimit + 1, 'x');
    struct Case { std::string name; Json args; };
    // Several cases carry arguments that are odd in themselves, such as the ingest mode "bad" or
    // empty ids. They too must get the same answer, since the knowledge base is looked for first.
    for (const auto& c : std::vector<Case>{
             {"get_app_preferences", Json::object()},
             // The missing knowledge base is told before the size.
             {"update_app_preferences", {{"payload", big}}},
             {"save_workspace_preference", {{"name", "n"}, {"payload", big}}},
             {"list_workspace_preferences", Json::object()},
             {"delete_workspace_preference", {{"id", 1}}},
             {"set_active_workspace_preference", {{"id", 1}}},
             {"list_style_profiles", Json::object()},
             {"save_style_profile", {{"name", "n"}, {"payload", big}}},
             {"delete_style_profile", {{"id", 1}}},
             {"set_active_style_profile", {{"id", 1}}},
             {"get_data_profile", {{"schemaJson", "{}"}}},
             {"get_insight_catalog", {{"schemaJson", "{}"}}},
             {"build_insight_catalog", {{"schemaJson", "{}"}}},
             {"get_semantic_model_for_signature", {{"schemaSignature", "s"}}},
             {"list_catalog_datasets", Json::object()},
             {"upsert_catalog_dataset",
              {{"dataset", {{"datasetId", "d"}, {"name", "n"}, {"layer", "l"}, {"sinkUri", "s"}, {"version", 0}}}}},
             {"delete_catalog_dataset", {{"datasetId", "d"}}},
             {"set_catalog_engine_binding", {{"datasetId", "d"}}},
             {"list_published_assets", Json::object()},
             {"upsert_published_asset",
              {{"asset", {{"assetId", "a"}, {"datasetId", "d"}, {"name", "n"}, {"sinkUri", "s"}}}}},
             {"upsert_ingest_registration",
              {{"registration",
                {{"registrationId", ""}, {"datasetId", ""}, {"sourceId", ""}, {"ingestMode", "bad"},
                 {"storageClass", "x"}, {"tableFormat", "y"}}}}}}) {
        EXPECT_EQ(error(c.name, c.args), "Knowledge base not initialized") << c.name;
    }
}

TEST_F(PrefsCommands, ArgumentsAreCheckedBeforeTheBody) {
    open_kb();
    struct Case { std::string name; Json args; std::string error; };
    // The cases cover a required key that is missing, an object where text is expected, and a
    // fraction where a whole number is expected. The message names the argument and the command
    // each time.
    for (const auto& c : std::vector<Case>{
             {"update_app_preferences", Json::object(),
              "invalid args `payload` for command `update_app_preferences`: command update_app_preferences missing "
              "required key payload"},
             {"save_workspace_preference", {{"name", "n"}, {"payload", {{"a", 1}}}},
              "invalid args `payload` for command `save_workspace_preference`: invalid type: map, expected a string"},
             {"set_active_style_profile", {{"id", 1.5}},
              "invalid args `id` for command `set_active_style_profile`: invalid type: floating point `1.5`, "
              "expected i64"},
         }) {
        EXPECT_EQ(error(c.name, c.args), c.error) << c.name;
    }
}

// Each guarded field takes exactly 262,144 bytes and refuses one more, naming
// its label; the bytes are counted, not the characters.
TEST_F(PrefsCommands, PayloadGuardsCountBytes) {
    open_kb();
    // The function builds a command's arguments around a given payload, so the same three size
    // checks can run for commands with different argument lists.
    struct Case { std::string command; std::string label; std::function<Json(const std::string&)> args; };
    const std::vector<Case> cases{
        {"update_app_preferences", "app_preferences.payload", [](const std::string& p) { return Json{{"payload", p}}; }},
        {"save_workspace_preference", "workspace_preferences.payload",
         [](const std::string& p) { return Json{{"name", "n"}, {"payload", p}}; }},
        {"save_style_profile", "style_profiles.payload",
         [](const std::string& p) { return Json{{"name", "n"}, {"payload", p}}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The accepted payload is made of 'a' and the refused one of 'b', so a refused write that
        // got through could be recognised by its content.
        value(c.command, c.args(std::string(kLimit, 'a')));
        EXPECT_EQ(error(c.command, c.args(std::string(kLimit + 1, 'b'))), guard_message(c.label, kLimit + 1));
        std::string two_byte;
        // Each round adds one character of two bytes: 131073 characters make 262146 bytes. Counted
        // in characters this would be about half the limit and would pass.
        for (int i = 0; i < 131073; ++i) two_byte += "\xc3\xa9";
        EXPECT_EQ(error(c.command, c.args(two_byte)), guard_message(c.label, 262146));
    }
    // The refused writes left the accepted ones in place.
    EXPECT_EQ(value("get_app_preferences").get<std::string>().size(), kLimit);
    // Compares content and not just length: the text is still made of 'a', so neither of the two
    // refused saves replaced it.
    EXPECT_EQ(prefs("ws_default")[0]["payload"].get<std::string>(), std::string(kLimit, 'a'));
    // A long name alone is never measured.
    value("save_workspace_preference", {{"name", std::string(kLimit + 10, 'n')}, {"payload", "p"}});
}

TEST_F(PrefsCommands, AppPreferencesAreOneOpaqueDocument) {
    open_kb();
    // Null means that nothing has been saved yet. The empty text saved next must come back as
    // empty text, so the two states stay apart.
    EXPECT_TRUE(value("get_app_preferences").is_null());
    EXPECT_TRUE(value("update_app_preferences", {{"payload", ""}}).is_null());
    EXPECT_EQ(value("get_app_preferences"), Json(""));
    value("update_app_preferences", {{"payload", "abc"}});
    // The payload looks like JSON but comes back as the same text; it is neither parsed nor merged
    // with the "abc" before it.
    value("update_app_preferences", {{"payload", R"({"mode":"light"})"}});
    EXPECT_EQ(value("get_app_preferences"), Json(R"({"mode":"light"})"));
    // The repeated updates all went to the row with id 1. The second count makes sure that no
    // other row was added beside it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_preferences WHERE id = 1"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_preferences"), 1);
}

TEST_F(PrefsCommands, WorkspacePreferencesKeepIdsMarksAndNames) {
    open_kb();
    // "Layout" and "layout" are two names, and the empty name is a third, so these saves must make
    // three preferences.
    auto a = value("save_workspace_preference", {{"name", "Layout"}, {"payload", "one"}});
    auto b = value("save_workspace_preference", {{"name", "layout"}, {"payload", "two"}});
    auto empty = value("save_workspace_preference", {{"name", ""}, {"payload", "three"}});
    EXPECT_NE(a, b);
    EXPECT_NE(b, empty);
    // The creation time is moved far into the past because a row that was deleted and inserted
    // again within the same second could otherwise look unchanged.
    exec("UPDATE workspace_preferences SET created_at = '2000-01-01 00:00:00' WHERE id = " + a.dump());
    value("set_active_workspace_preference", {{"id", a}});

    // A re-save replaces the payload only: same id, creation time and mark.
    EXPECT_EQ(value("save_workspace_preference", {{"name", "Layout"}, {"payload", "changed"}}), a);
    auto list = prefs("ws_default");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], a);
    EXPECT_EQ(list[0]["payload"], "changed");
    EXPECT_EQ(list[0]["created_at"], "2000-01-01 00:00:00");
    EXPECT_EQ(list[0]["is_active"], 1);
    // Collects the keys in the order they were sent, so the order of the fields is checked along
    // with their names.
    std::vector<std::string> keys;
    for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "workspace_id", "name", "payload", "is_active", "created_at"}));

    // The mark moves; only one preference carries it.
    value("set_active_workspace_preference", {{"id", b}});
    EXPECT_EQ(marks(prefs("ws_default")), (std::map<std::string, std::int64_t>{{"Layout", 0}, {"layout", 1}, {"", 0}}));

    // An id of another workspace clears this one's marks and leaves the other alone.
    add_workspace("ws_other");
    // This preference is marked active in its own workspace first, so there is a mark that the
    // next call could wrongly take away.
    auto other = value("save_workspace_preference", {{"name", "x"}, {"payload", "p"}, {"workspaceId", "ws_other"}});
    value("set_active_workspace_preference", {{"id", other}, {"workspaceId", "ws_other"}});
    // No workspaceId is sent, so this works on ws_default. Its marks are cleared, but the id
    // matches no row there, and so none is set; the mark in ws_other stays at 1.
    value("set_active_workspace_preference", {{"id", other}});
    EXPECT_EQ(marks(prefs("ws_default")), (std::map<std::string, std::int64_t>{{"Layout", 0}, {"layout", 0}, {"", 0}}));
    EXPECT_EQ(marks(prefs("ws_other")), (std::map<std::string, std::int64_t>{{"x", 1}}));
    // ... and its delete through this workspace removes nothing.
    value("delete_workspace_preference", {{"id", other}});
    EXPECT_EQ(prefs("ws_other").size(), 1u);

    // Deleting the active preference leaves none active; an unknown id is no error.
    value("set_active_workspace_preference", {{"id", a}});
    // The deleted preference was the active one. No other takes over its mark, so the two that
    // remain are both at 0.
    EXPECT_TRUE(value("delete_workspace_preference", {{"id", a}}).is_null());
    EXPECT_TRUE(value("delete_workspace_preference", {{"id", 99999}}).is_null());
    EXPECT_EQ(marks(prefs("ws_default")), (std::map<std::string, std::int64_t>{{"layout", 0}, {"", 0}}));
}

TEST_F(PrefsCommands, WorkspaceIdIsUsedAsSent) {
    open_kb();
    add_workspace("ws_b");
    // Absent: the active workspace (stored or fallen back to).
    value("save_workspace_preference", {{"name", "n"}, {"payload", "p"}});
    EXPECT_EQ(prefs("ws_default").size(), 1u);
    // Moves the stored active workspace to ws_b. The next save sends a null workspaceId, which
    // counts as absent, and so lands in ws_b and not in ws_default.
    exec("INSERT OR REPLACE INTO schema_meta (key, value) VALUES ('identity.active_workspace_id', 'ws_b')");
    value("save_workspace_preference", {{"name", "m"}, {"payload", "p"}, {"workspaceId", nullptr}});
    EXPECT_EQ(prefs("ws_b").size(), 1u);

    // The empty text is a workspace id like any other, one that does not exist.
    EXPECT_EQ(value("list_workspace_preferences", {{"workspaceId", ""}}), Json::array());
    // Saving needs a workspace that exists, so the empty id fails on the foreign key, while
    // listing with it merely finds nothing.
    EXPECT_EQ(error("save_workspace_preference", {{"name", "n"}, {"payload", "p"}, {"workspaceId", ""}}),
              "FOREIGN KEY constraint failed");
    auto id = prefs("ws_b")[0]["id"];
    value("set_active_workspace_preference", {{"id", id}, {"workspaceId", "ws_b"}});
    // Activating and deleting under the empty id match no rows and report no error. The mark set
    // in ws_b just before must survive both.
    EXPECT_TRUE(value("set_active_workspace_preference", {{"id", id}, {"workspaceId", ""}}).is_null());
    EXPECT_TRUE(value("delete_workspace_preference", {{"id", id}, {"workspaceId", ""}}).is_null());
    EXPECT_EQ(prefs("ws_b")[0]["is_active"], 1);
    // A padded id is another workspace.
    EXPECT_EQ(value("list_workspace_preferences", {{"workspaceId", " ws_b"}}), Json::array());

    // Deleting a workspace deletes its preferences.
    exec("DELETE FROM workspaces WHERE workspace_id = 'ws_b'");
    // The workspace row was removed with plain SQL, so the database itself removes the
    // preferences, without help from a command.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM workspace_preferences WHERE workspace_id = 'ws_b'"), 0);
}

TEST_F(PrefsCommands, StyleProfilesKeepOneMark) {
    open_kb();
    // A newly opened knowledge base already holds one profile, "Default", and it is active. Later
    // checks count from this state.
    auto fresh = value("list_style_profiles");
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0]["name"], "Default");
    EXPECT_EQ(fresh[0]["is_active"], Json(1));  // a number, never true
    const auto default_id = fresh[0]["id"].get<std::int64_t>();

    auto dark = value("save_style_profile", {{"name", "Dark"}, {"payload", "d1"}}).get<std::int64_t>();
    auto dark_blank = value("save_style_profile", {{"name", "Dark "}, {"payload", "x"}}).get<std::int64_t>();
    auto dark_lower = value("save_style_profile", {{"name", "dark"}, {"payload", "x"}}).get<std::int64_t>();
    // The trailing space and the lower case each make a new profile, and the ids rise in the order
    // of saving. Saving gives no mark, so Default stays the active one.
    EXPECT_GT(dark, default_id);
    EXPECT_GT(dark_blank, dark);
    EXPECT_GT(dark_lower, dark_blank);
    EXPECT_EQ(style_marks(), (std::map<std::string, std::int64_t>{
                                 {"Default", 1}, {"Dark", 0}, {"Dark ", 0}, {"dark", 0}}));

    value("set_active_style_profile", {{"id", dark}});
    // Saving an existing name returns the old id and changes the payload. The mark set just before
    // must stay on it.
    EXPECT_EQ(value("save_style_profile", {{"name", "Dark"}, {"payload", "d2"}}), Json(dark));
    auto list = value("list_style_profiles");
    for (const auto& p : list)
        if (p["name"] == "Dark") {
            EXPECT_EQ(p["payload"], "d2");
            EXPECT_EQ(p["is_active"], 1);
        }
    EXPECT_EQ(style_marks()["Default"], 0);

    // Ids are never given out twice, not even after a delete.
    value("delete_style_profile", {{"id", dark_lower}});
    // dark_lower was the highest id when it was deleted. SQLite would by default hand out the
    // highest remaining id plus one, which is that same id again, so the new one must be greater.
    EXPECT_GT(value("save_style_profile", {{"name", "again"}, {"payload", "p"}}).get<std::int64_t>(), dark_lower);

    // An unknown id clears every mark and is no error, for activation and delete alike.
    EXPECT_TRUE(value("set_active_style_profile", {{"id", 424242}}).is_null());
    EXPECT_TRUE(value("delete_style_profile", {{"id", 424242}}).is_null());
    // Activation clears the old mark before it looks for the new id, so an unknown id leaves no
    // profile active. The call still reports success.
    for (const auto& [name, mark] : style_marks()) EXPECT_EQ(mark, 0) << name;

    // With every profile gone the list is empty; the next opening seeds Default again.
    exec("DELETE FROM style_profiles");
    EXPECT_EQ(value("list_style_profiles"), Json::array());
    // Both the fixture and the application hold the knowledge base. Each has to let go before it
    // is opened again, since the Default profile is put back on opening.
    kb_.reset();
    app_->kb->lock()->reset();
    open_kb();
    auto reseeded = value("list_style_profiles");
    ASSERT_EQ(reseeded.size(), 1u);
    EXPECT_EQ(reseeded[0]["name"], "Default");
    EXPECT_EQ(reseeded[0]["is_active"], 1);
}

// A second statement that fails takes the first one back with it: the mark
// stays where it was instead of leaving the workspace with none.
TEST_F(PrefsCommands, FailedActivationKeepsTheOldMark) {
    open_kb();
    // Default is active from the start, which gives the test a mark that must still be there after
    // the failed change.
    const auto default_id = value("list_style_profiles")[0]["id"].get<std::int64_t>();
    auto refused = value("save_style_profile", {{"name", "Refused"}, {"payload", "p"}}).get<std::int64_t>();
    // The trigger lets the clearing of the old mark pass, because that sets is_active to 0. It
    // fails when this one id is set to 1, so the error comes in the second step, after the first
    // has already changed a row.
    exec("CREATE TRIGGER refuse_style BEFORE UPDATE OF is_active ON style_profiles "
         "WHEN NEW.is_active = 1 AND NEW.id = " + std::to_string(refused) +
         " BEGIN SELECT RAISE(ABORT, 'activation refused'); END");
    EXPECT_EQ(error("set_active_style_profile", {{"id", refused}}), "activation refused");
    // The old mark is back, so both updates belong to one transaction. Without it Default would
    // now be at 0 and this query would find no active row.
    EXPECT_EQ(scalar("SELECT id FROM style_profiles WHERE is_active = 1"), default_id);

    auto kept = value("save_workspace_preference", {{"name", "kept"}, {"payload", "p"}});
    auto blocked = value("save_workspace_preference", {{"name", "blocked"}, {"payload", "p"}});
    value("set_active_workspace_preference", {{"id", kept}});
    // The same for workspace preferences, with the trigger watching the name "blocked". "kept" is
    // activated before the trigger exists, and it has to hold the mark afterwards.
    exec("CREATE TRIGGER refuse_pref BEFORE UPDATE OF is_active ON workspace_preferences "
         "WHEN NEW.is_active = 1 AND NEW.name = 'blocked' BEGIN SELECT RAISE(ABORT, 'activation refused'); END");
    EXPECT_EQ(error("set_active_workspace_preference", {{"id", blocked}}), "activation refused");
    EXPECT_EQ(marks(prefs("ws_default")), (std::map<std::string, std::int64_t>{{"kept", 1}, {"blocked", 0}}));
}

}  // namespace
}  // namespace korvu
