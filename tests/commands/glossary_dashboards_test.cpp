/*
 * Runs the glossary and dashboard commands against a knowledge base and checks both their answers
 * and the rows they leave behind. The first test of each group sends its commands before open_kb,
 * to see them refused; the others open it first. Commands go through value, for an answer, or
 * error, for a message. Direct SQL through exec and scalar sets up or reads what the commands do
 * not offer, such as an older creation time or a dashboard's owner.
 */
#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu::command_tests {
namespace {

using GlossaryCommands = CommandFixture;
using DashboardCommands = CommandFixture;

// The arguments are complete for each command, so the missing knowledge base is the one thing left
// to complain about.
TEST_F(GlossaryCommands, EveryCommandNeedsTheKnowledgeBase) {
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"add_knowledge", {{"term", "t"}, {"definition", "d"}}},
             {"get_knowledge", Json::object()},
             {"delete_knowledge", {{"term", "t"}}}}) {
        EXPECT_EQ(error(name, args), "Knowledge base not initialized") << name;
    }
}

TEST_F(GlossaryCommands, AddingATermAgainReplacesOnlyItsDefinition) {
    open_kb();
    EXPECT_EQ(value("get_knowledge"), Json::array());
    EXPECT_TRUE(value("add_knowledge", {{"term", "ARR"}, {"definition", "first"}}).is_null());
    // Moves the creation time into the past. Both adds may fall within the same second, and a row
    // written anew could then not be told from one that was kept.
    exec("UPDATE knowledge SET created_at = '2020-01-01 00:00:00'");
    const auto first_id = scalar("SELECT id FROM knowledge WHERE term = 'ARR'");
    value("add_knowledge", {{"term", "ARR"}, {"definition", "second"}});

    auto rows = value("get_knowledge");
    ASSERT_EQ(rows.size(), 1u);
    // The same id shows that the row was updated in place, not deleted and inserted again.
    EXPECT_EQ(rows[0]["id"], first_id);
    EXPECT_EQ(rows[0]["definition"], "second");
    EXPECT_EQ(rows[0]["created_at"], "2020-01-01 00:00:00");
    std::vector<std::string> keys;
    for (const auto& [k, v] : rows[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "term", "definition", "created_at"}));
}

// Terms are neither trimmed nor folded in case, so these are four separate entries. Byte order
// puts the blank (0x20) before "C" (0x43), and capitals before small letters.
TEST_F(GlossaryCommands, TermsAreExactAndListedInByteOrder) {
    open_kb();
    for (const char* term : {"churn", "Churn", " churn", "arr"}) value("add_knowledge", {{"term", term}, {"definition", "x"}});
    std::vector<std::string> terms;
    for (const auto& row : value("get_knowledge")) terms.push_back(row["term"]);
    EXPECT_EQ(terms, (std::vector<std::string>{" churn", "Churn", "arr", "churn"}));

    // Deleting a term that does not exist answers null, just like a real deletion.
    EXPECT_TRUE(value("delete_knowledge", {{"term", "unknown"}}).is_null());
    EXPECT_TRUE(value("delete_knowledge", {{"term", "Churn"}}).is_null());
    // Four terms less the exact "Churn": "churn" and " churn" must survive.
    EXPECT_EQ(value("get_knowledge").size(), 3u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM knowledge WHERE term = 'Churn'"), 0);
}

// The limit is inclusive: 262144 bytes are stored, 262145 are refused. With both texts too long
// the message names the term, which shows that it is checked first.
TEST_F(GlossaryCommands, SizeGuardChecksTheTermFirstAndWritesNothing) {
    open_kb();
    const std::string limit(262144, 'a');
    const std::string over(262145, 'b');
    EXPECT_EQ(error("add_knowledge", {{"term", over}, {"definition", over}}), guard_message("knowledge.term", 262145));
    EXPECT_EQ(error("add_knowledge", {{"term", "short"}, {"definition", over}}),
              guard_message("knowledge.definition", 262145));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM knowledge"), 0);
    value("add_knowledge", {{"term", limit}, {"definition", limit}});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM knowledge"), 1);
}

// The dashboard commands word this refusal differently from the glossary commands.
TEST_F(DashboardCommands, EveryCommandNeedsTheKnowledgeBase) {
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"get_dashboards", Json::object()},
             {"get_dashboard_by_id", {{"id", 1}}},
             {"save_dashboard", {{"name", "n"}, {"configuration", "{}"}}},
             {"delete_dashboard", {{"id", 1}}}}) {
        EXPECT_EQ(error(name, args), "Database not initialized") << name;
    }
}

TEST_F(DashboardCommands, SaveReadListAndDelete) {
    open_kb();
    EXPECT_EQ(value("get_dashboards"), Json::array());
    EXPECT_TRUE(value("get_dashboard_by_id", {{"id", 42}}).is_null());

    // The uneven spacing is deliberate: the configuration must come back as the text that was
    // saved, not as JSON written out again.
    const std::string config = R"({"widgets": [ 1 ]})";
    const auto a = value("save_dashboard", {{"name", "Sales"}, {"configuration", config}, {"owner", "ann"}});
    // Without an id each save makes a new dashboard, even when name, owner and content are the
    // same.
    const auto b = value("save_dashboard", {{"name", "Sales"}, {"configuration", config}, {"owner", "ann"}});
    ASSERT_TRUE(a.is_number_integer());
    EXPECT_NE(a, b);
    // Makes a clearly older than b, so that the newest-first listing below does not hang on two
    // saves within one second.
    exec("UPDATE dashboards SET created_at = '2020-01-01 00:00:00' WHERE id = " + a.dump());

    auto one = value("get_dashboard_by_id", {{"id", b}});
    // The creation time is copied from the answer because it depends on when the test runs. The
    // owner is not among the fields returned.
    EXPECT_EQ(one, (Json{{"id", b}, {"name", "Sales"}, {"description", nullptr}, {"configuration", config},
                         {"created_at", one["created_at"]}}));
    std::vector<std::string> keys;
    for (const auto& [k, v] : one.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "configuration", "created_at"}));

    auto all = value("get_dashboards");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["id"], b);
    EXPECT_EQ(all[1]["id"], a);

    EXPECT_TRUE(value("delete_dashboard", {{"id", a}}).is_null());
    // Deleting an id that is already gone is no error.
    EXPECT_TRUE(value("delete_dashboard", {{"id", a}}).is_null());
    EXPECT_EQ(value("get_dashboards").size(), 1u);
}

// Saving with an id writes over that dashboard: no second row, its creation
// time and owner kept; an id no dashboard has is refused and creates nothing.
TEST_F(DashboardCommands, SavingWithAnIdUpdatesThatDashboard) {
    open_kb();
    const auto id = value("save_dashboard", {{"name", "Sales overview Q1"}, {"configuration", "[]"}, {"owner", "ana"}});
    // An old creation time, so that an update which renewed it would show.
    exec("UPDATE dashboards SET created_at = '2020-01-01 00:00:00' WHERE id = " + id.dump());
    const std::string five = R"({"widgets":[1,2,3,4,5]})";
    EXPECT_EQ(value("save_dashboard",
                    {{"id", id}, {"name", "Sales overview"}, {"description", "Q1"}, {"configuration", five}}),
              id);
    auto all = value("get_dashboards");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], (Json{{"id", id}, {"name", "Sales overview"}, {"description", "Q1"}, {"configuration", five},
                            {"created_at", "2020-01-01 00:00:00"}}));
    // The update sent no owner, and the one from the first save must stay.
    EXPECT_EQ(scalar<std::optional<std::string>>("SELECT owner FROM dashboards WHERE id = " + id.dump()), "ana");

    EXPECT_EQ(error("save_dashboard", {{"id", 999}, {"name", "x"}, {"configuration", "{}"}}),
              "Dashboard 999 not found; it may have been deleted. Use Save as to keep a copy.");
    // The size guard holds for updates too. The checks after it show that a refused save leaves
    // the row as it was, still with the configuration of five widgets.
    EXPECT_EQ(error("save_dashboard", {{"id", id}, {"name", "x"}, {"configuration", std::string(262145, 'x')}}),
              guard_message("dashboards.configuration", 262145));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboards"), 1);
    EXPECT_EQ(value("get_dashboard_by_id", {{"id", id}})["configuration"], five);
}

// Goes down the sources of the owner one at a time by blanking the one that just won. Each step
// relies on the values set before it, so the order of the lines matters.
TEST_F(DashboardCommands, OwnerComesFromTheArgumentOrTheIdentity) {
    open_kb();
    // Saves a new dashboard and reads its owner by SQL, since the commands do not return it. The
    // arguments are taken by value, so the added name and configuration stay inside.
    auto owner_of = [&](Json args) {
        args["name"] = "d";
        args["configuration"] = "{}";
        const auto id = value("save_dashboard", args);
        return scalar<std::optional<std::string>>("SELECT owner FROM dashboards WHERE id = " + id.dump());
    };
    // Inserts or overwrites, so the same key can be set several times during the test.
    auto set_meta = [&](const std::string& key, const std::string& v) {
        exec("INSERT INTO schema_meta (key, value) VALUES ('" + key + "', '" + v +
             "') ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    };
    // The argument is trimmed before it is stored.
    EXPECT_EQ(owner_of({{"owner", "  ann  "}}), "ann");

    // Local identity: the display name before the e-mail address.
    set_meta("identity.user_id", "u-local");
    set_meta("identity.user_display_name", "Ann Local");
    set_meta("identity.user_email", "ann@local");
    // An owner of blanks and tabs counts as not given, like null here and the missing key further
    // down.
    EXPECT_EQ(owner_of({{"owner", " \t "}}), "Ann Local");
    EXPECT_EQ(owner_of({{"owner", nullptr}}), "Ann Local");
    // A blank display name is passed over, and the e-mail address is next.
    set_meta("identity.user_display_name", "  ");
    EXPECT_EQ(owner_of(Json::object()), "ann@local");
    set_meta("identity.user_email", "");
    // With name and address both blank, the user id is what remains.
    EXPECT_EQ(owner_of(Json::object()), "u-local");

    // Signed in: the provider's e-mail address first; without a current
    // session the mode alone changes nothing.
    set_meta("identity.mode", "oidc");
    // The name and address are still blank from above, so the user id wins again although the mode
    // has changed.
    EXPECT_EQ(owner_of(Json::object()), "u-local");
    set_meta("identity.user_display_name", "Ann Local");
    EXPECT_EQ(owner_of(Json::object()), "Ann Local");
    // The session carries both a name and an address, so the result below shows which one goes
    // first. The expiry lies far ahead to keep the session valid.
    exec("INSERT INTO identity_sessions (session_id, user_id, subject, issuer, email, display_name, id_token_hash, "
         "expires_at) VALUES ('s1', 'u-oidc', 'sub', 'iss', 'ann@corp', 'Ann Corp', 'h', '2999-01-01 00:00:00')");
    // The session row alone is not enough; this key names the one that is current.
    set_meta("identity.oidc.current_session", "s1");
    EXPECT_EQ(owner_of(Json::object()), "ann@corp");

    // Without the table no identity can be read. The save must still succeed, with a fixed owner
    // name.
    exec("DROP TABLE schema_meta");
    EXPECT_EQ(owner_of(Json::object()), "local-user");
}

// The same limit for a new dashboard: one byte too many creates no row, exactly 262144 bytes are
// stored.
TEST_F(DashboardCommands, ConfigurationSizeGuard) {
    open_kb();
    EXPECT_EQ(error("save_dashboard", {{"name", "d"}, {"configuration", std::string(262145, 'x')}}),
              guard_message("dashboards.configuration", 262145));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboards"), 0);
    value("save_dashboard", {{"name", "d"}, {"configuration", std::string(262144, 'x')}});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dashboards"), 1);
}

}  // namespace
}  // namespace korvu::command_tests
