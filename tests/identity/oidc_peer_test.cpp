// Sign-in, refresh and sign-out through the command dispatcher against a real
// OpenID Connect provider (npm oidc-provider over https with a CA made for the
// run); the system opener is a stand-in that logs in and consents like a user.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/identity/session_refresh.hpp"
#include "app/identity/token_store.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/state/app_state.hpp"
#include "tests/fakes/oidc_provider_peer.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu::identity {
namespace {

using Env = testsupport::ScopedEnv;

// Runs the identity commands end to end against a live provider, with environment variables
// steering the app to it. The constructor starts the peer, sets the environment, then wires a
// dispatcher to an in-memory credential store and a knowledge base in a temporary directory. Tests
// act through call() and then read the same store and database directly, so a command's answer is
// checked against what it left behind.
class OidcPeer : public ::testing::Test {
protected:
    OidcPeer()
        : domain_("KORVUDB_AUTH0_DOMAIN", fmt::format("127.0.0.1:{}", idp_.port())),
          client_("KORVUDB_AUTH0_CLIENT_ID", "korvu-test"),
          ca_("KORVUDB_AUTH0_CA_FILE", idp_.ca_file()),
          node_ca_("NODE_EXTRA_CA_CERTS", idp_.ca_file()),
          port_("KORVUDB_LOOPBACK_PORT", "0"),
          path_("PATH", fakes::OidcProviderPeer::opener_dir() + ":" + std::string(std::getenv("PATH"))),
          log_("KORVU_TEST_BROWSER_LOG", (dir_.path() / "browser.log").string()) {
        auto table = std::make_shared<CommandTable>();
        register_all_commands(*table);
        Context ctx;
        ctx.app = AppState::create();
        ctx.credentials = store_;
        app_ = ctx.app;
        dispatcher_ = std::make_unique<Dispatcher>(table, ctx, runtime_);
        // The app state and the fixture share this one KnowledgeBase, so rows written by commands
        // can be read through kb_. It has to be in place before the first call.
        kb_ = *KnowledgeBase::open(dir_.path() / "knowledge.db");
        *app_->kb->lock() = kb_;
    }

    CommandOutcome call(const std::string& name, Json args = Json::object()) {
        return dispatcher_->invoke_blocking(name, std::move(args));
    }
    std::string browser_log() {
        std::ifstream in(dir_.path() / "browser.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The arrow goes through the Result to the optional inside, so false means that the load
    // worked and found no entry.
    bool has_tokens(const std::string& session) { return load_stored_tokens(*store_, session)->has_value(); }
    std::int64_t rows() { return *(*kb_->connection())->query_one<std::int64_t>("SELECT COUNT(*) FROM identity_sessions"); }

    // Members are built in this order, whatever the constructor's list says: the peer and the
    // directory come first because the variables below take their port, CA file and path. Teardown
    // runs in reverse, so the dispatcher goes before the runtime it was given.
    fakes::OidcProviderPeer idp_;
    testing::TempDir dir_;
    Env domain_, client_, ca_, node_ca_, port_, path_, log_;
    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
    Runtime runtime_{2, 8};
    std::shared_ptr<AppState> app_;
    std::shared_ptr<KnowledgeBase> kb_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

// The steps build on each other: the second sign-in replaces the first session, the refresh works
// on the second, and sign-out clears that one.
TEST_F(OidcPeer, SignInRefreshAndSignOut) {
    auto first = call("identity_sign_in_with", {{"provider", "google"}});
    ASSERT_TRUE(first.ok) << first.text << "\nbrowser: " << browser_log();
    const Json row = Json::parse(first.text);
    EXPECT_EQ(row["subject"], "alice");
    EXPECT_EQ(row["issuer"], idp_.issuer());
    EXPECT_EQ(row["email"], "alice@example.com");
    EXPECT_EQ(row["display_name"], "Person alice");
    const std::string first_session = row["session_id"];
    EXPECT_EQ(*get_schema_meta(*kb_, kMetaIdentityMode), "oidc");
    EXPECT_EQ(*get_current_oidc_session_id(*kb_), first_session);
    // The first star unwraps the Result, the second the optional.
    auto tokens = **load_stored_tokens(*store_, first_session);
    ASSERT_TRUE(tokens.refresh_token);

    // The same person again: one row, the first session's tokens gone.
    auto again = call("identity_sign_in_with", {{"provider", "GitHub"}});
    ASSERT_TRUE(again.ok) << again.text << "\nbrowser: " << browser_log();
    const std::string second_session = Json::parse(again.text)["session_id"];
    EXPECT_NE(second_session, first_session);
    EXPECT_EQ(rows(), 1);
    EXPECT_FALSE(has_tokens(first_session));
    // Tokens and expiry are copied now because the refresh writes its new values under the same
    // session id.
    const auto before = **load_stored_tokens(*store_, second_session);
    const std::string old_expiry = (*get_identity_session(*kb_, second_session))->expires_at;

    // The access token lives two minutes: the session is due at once.
    std::vector<std::string> lines;
    // The environment holds plain pointers to the fixture's knowledge base slot and store, which
    // both outlive this local.
    RefreshCycleEnv env;
    env.kb = app_->kb.get();
    env.store = store_.get();
    env.client_config = []() -> std::optional<OidcClientConfig> {
        return build_oidc_client_config(*identity_provider_config_from_env());
    };
    env.print = [&](const std::string& line) { lines.push_back(line); };
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later second for the new expiry
    // Calls one cycle directly on this thread, so its result and printed lines can be checked as
    // soon as it returns.
    auto cycle = identity_refresh_cycle(env);
    ASSERT_TRUE(cycle) << error_chain_line(cycle.error());
    const auto after = **load_stored_tokens(*store_, second_session);
    EXPECT_NE(after.access_token, before.access_token);
    EXPECT_EQ(after.token_type, before.token_type);
    const std::string new_expiry = (*get_identity_session(*kb_, second_session))->expires_at;
    // The comparison is strict, which is why the wait exceeds one second: from 10.95 s, 1.1 s
    // later is 12.05 s, so even whole-second expiries differ.
    EXPECT_GT(*parse_kb_timestamp(new_expiry), *parse_kb_timestamp(old_expiry));
    // One line for one session: the first sign-in's row was replaced, so there is nothing else to
    // refresh.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[identity-refresh] refreshed session " + second_session + " — new expiry " + new_expiry);

    auto out = call("identity_sign_out");
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(has_tokens(second_session));
    // Comparing the unwrapped Result with nullopt requires the read itself to succeed and to find
    // no current session.
    EXPECT_EQ(*get_current_oidc_session_id(*kb_), std::nullopt);
    EXPECT_EQ(*get_schema_meta(*kb_, kMetaIdentityMode), "local");
}

TEST_F(OidcPeer, WithoutTheCaFileDiscoveryFails) {
    // Declared after the fixture's own setting of this variable, so it takes effect over it for
    // the length of the test body.
    Env no_ca("KORVUDB_AUTH0_CA_FILE", std::nullopt);
    auto out = call("identity_sign_in_with", {{"provider", "microsoft"}});
    ASSERT_FALSE(out.ok);
    // Only the fixed part is compared; the cause that follows is left open and shown on failure.
    EXPECT_TRUE(out.text.starts_with("OIDC discovery failed for " + idp_.issuer() + "\n  caused by: ")) << out.text;
    // A failed discovery must leave no session row behind.
    EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace korvu::identity
