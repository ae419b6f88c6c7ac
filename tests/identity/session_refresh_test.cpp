// Refresh cycles against the loopback provider on a real knowledge base.
#include <gtest/gtest.h>

#include "app/identity/session_refresh.hpp"
#include "app/identity/token_store.hpp"
#include "app/memory/kb_time.hpp"
#include "app/memory/identity/oidc.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "tests/fakes/fake_idp.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu::identity {
namespace {

using namespace std::chrono;
using Answer = fakes::FakeIdp::TokenAnswer;

// The unusual token type lets the tests tell a type that was kept from a default of "Bearer" or
// one taken from the provider's answer.
const StoredTokens kTokens{"old-access", "old-refresh", "old.id.token", "DPoP"};

// Each test runs identity_refresh_cycle by hand against a real database file, a credential store
// in memory and the fake provider. The cycle reaches them through env_, and what it prints
// collects in lines.
class RefreshCycle : public ::testing::Test {
protected:
    RefreshCycle() {
        kb_ = *KnowledgeBase::open(dir_.path() / "knowledge.db");
        *slot_.lock() = kb_;
        // The environment holds plain pointers to members of the fixture, so it must not be used
        // after the fixture is gone.
        env_.kb = &slot_;
        env_.store = &store_;
        // The lambda reads the flag when it is called, so a test can switch the configuration off
        // after construction and the next cycle sees it.
        env_.client_config = [this]() -> std::optional<OidcClientConfig> {
            if (!configured) return std::nullopt;
            return ensure_openid_scope(idp_.issuer(), idp_.client_id, {"openid"});
        };
        env_.print = [this](const std::string& line) { lines.push_back(line); };
    }

    // Records a sign-in that makes sess_a the current session and stores its tokens, if given,
    // under the same id. A failed ASSERT leaves only this helper, not the test that called it.
    void session(const std::string& expires_at, std::optional<StoredTokens> tokens = kTokens) {
        auto row = record_oidc_sign_in(*kb_, {"sess_a", "sub", idp_.issuer(), "e@x", "E", "hash", expires_at,
                                              "2031-05-01T11:00:00+00:00"});
        ASSERT_TRUE(row) << row.error().message();
        if (tokens) ASSERT_TRUE(store_tokens(store_, "sess_a", *tokens));
    }
    // Negative seconds give a time in the past.
    static std::string in(seconds s) { return rfc3339_utc(system_clock::now() + s); }
    // Unwraps both the result and the optional inside it, so it may be called only when tokens for
    // sess_a exist.
    StoredTokens stored() { return **load_stored_tokens(store_, "sess_a"); }
    std::string expires() { return (*get_identity_session(*kb_, "sess_a"))->expires_at; }
    // Success gives an empty string whether the cycle renewed something or had nothing to do;
    // tests tell the two apart by the printed lines and the provider's request count.
    std::string cycle_error() {
        auto r = identity_refresh_cycle(env_);
        return r ? std::string() : error_chain_line(r.error());
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the handles to
    // the database inside it.
    testing::TempDir dir_;
    std::shared_ptr<KnowledgeBase> kb_;
    KbSlot slot_;
    MemoryCredentialStore store_;
    fakes::FakeIdp idp_;
    RefreshCycleEnv env_;
    bool configured = true;
    std::vector<std::string> lines;
};

TEST_F(RefreshCycle, NotDueOrNothingToDoIsQuiet) {
    struct Case {
        std::string what;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"601 s away", [this] { session(in(seconds(601))); }},
        {"tenant still a placeholder", [this] {
             // The session is long expired, so only the missing client configuration can keep the
             // cycle quiet.
             session(in(seconds(-86400 * 3)));
             configured = false;
         }},
        {"current session row deleted", [this] {
             session(in(seconds(-5)));
             // Only the row goes; the key naming sess_a as the current session is left in
             // schema_meta and now points at nothing.
             ASSERT_TRUE((*kb_->connection())->execute("DELETE FROM identity_sessions"));
         }},
        {"nobody signed in", [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The identity keys must go along with the rows, or the last case would inherit a current
        // session from the one before it.
        ASSERT_TRUE((*kb_->connection())->execute_batch("DELETE FROM identity_sessions; DELETE FROM schema_meta WHERE key LIKE 'identity.%'"));
        configured = true;
        c.arrange();
        EXPECT_EQ(cycle_error(), "");
        EXPECT_TRUE(lines.empty());
        // The provider is shared by the cases and its counters are not reset, so zero here covers
        // the earlier cases too.
        EXPECT_TRUE(idp_.token_requests().empty());
        EXPECT_EQ(idp_.discovery_requests(), 0);
    }
    *slot_.lock() = nullptr;
    // With no knowledge base in the slot, the cycle ends without an error.
    EXPECT_EQ(cycle_error(), "");
}

TEST_F(RefreshCycle, DueSessionsAreRenewedAndMerged) {
    struct Case {
        std::string what;
        std::string expires_at;
        std::optional<Answer> answer;  // none: the provider's full answer
        StoredTokens expected;         // access token "access-{n}" checked apart
        seconds lifetime;
    };
    // The first row sits exactly on the limit. The second answer has no refresh token, ID token or
    // lifetime, so the old tokens stay and 3600 s is assumed; its type "MAC" does not replace the
    // stored "DPoP". The expiry texts also cover two accepted forms: a space without an offset,
    // and a "T" with one.
    const std::vector<Case> cases = {
        {"exactly 600 s away, full answer", in(seconds(600)), std::nullopt,
         {"", "refresh-1", "<new id token>", "DPoP"}, seconds(3600)},
        {"expired days ago, bare answer", "2020-01-01 00:00:00", Answer{200, R"({"access_token":"bare","token_type":"MAC"})"},
         {"bare", "old-refresh", "old.id.token", "DPoP"}, seconds(3600)},
        {"offset form", "2021-05-01T14:00:00+02:00",
         Answer{200, R"({"access_token":"short","expires_in":60,"refresh_token":"r2"})"},
         {"short", "r2", "old.id.token", "DPoP"}, seconds(60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE((*kb_->connection())->execute_batch("DELETE FROM identity_sessions"));
        lines.clear();
        // Without an override the provider gives its own full answer, so one left from the
        // previous case has to be removed.
        idp_.token_override = nullptr;
        if (c.answer) idp_.token_override = [a = *c.answer](const std::string&) { return a; };
        session(c.expires_at);
        const auto before = system_clock::now();
        EXPECT_EQ(cycle_error(), "");

        const auto got = stored();
        if (c.expected.access_token.empty()) EXPECT_TRUE(got.access_token.starts_with("access-"));
        else EXPECT_EQ(got.access_token, c.expected.access_token);
        EXPECT_EQ(got.refresh_token, c.expected.refresh_token);
        // The new ID token is made at run time and cannot be written in the table; two dots show
        // the three parts of a signed token.
        if (c.expected.id_token == "<new id token>") EXPECT_EQ(std::count(got.id_token.begin(), got.id_token.end(), '.'), 2);
        else EXPECT_EQ(got.id_token, c.expected.id_token);
        EXPECT_EQ(got.token_type, "DPoP");

        const auto expiry = parse_kb_timestamp(expires());
        ASSERT_TRUE(expiry);
        // The new expiry counts from some moment during the cycle, so it must lie between the
        // clock before plus the lifetime and the clock after plus the lifetime.
        EXPECT_GE(*expiry, before + c.lifetime);
        EXPECT_LE(*expiry, system_clock::now() + c.lifetime);
        ASSERT_EQ(lines.size(), 1u);
        // The printed expiry has to be the very text that was stored, not another rendering of the
        // same time.
        EXPECT_EQ(lines[0], "[identity-refresh] refreshed session sess_a — new expiry " + expires());
        const auto body = idp_.token_requests().back();
        // The request must carry the refresh token held before the cycle, even when the answer
        // replaced it.
        EXPECT_EQ(body, "grant_type=refresh_token&refresh_token=old-refresh&client_id=test-client");
    }
}

TEST_F(RefreshCycle, FailuresChangeNothing) {
    struct Case {
        std::string what;
        std::string expires_at;
        std::optional<StoredTokens> tokens;
        std::function<void()> arrange;
        std::string error;  // "" with a line instead
        std::string line;
    };
    // A session without a refresh token is no error: the cycle prints a line and returns normally.
    // The last two rows show the limits of the accepted time forms: "T" requires an offset, and
    // the form with a space takes no fraction. Both lie in 2031, so an unreadable expiry is
    // reported rather than treated as not yet due.
    const std::vector<Case> cases = {
        {"provider refuses the grant", in(seconds(10)), kTokens,
         [this] {
             idp_.token_override = [](const std::string&) {
                 return Answer{400, R"({"error":"invalid_grant","error_description":"revoked"})"};
             };
         },
         "OIDC refresh exchange failed: Server returned error response: invalid_grant: revoked", ""},
        {"no refresh token", in(seconds(10)), StoredTokens{"a", std::nullopt, "i", "Bearer"}, nullptr, "",
         "[identity-refresh] session sess_a has no refresh token; leaving for next tick"},
        {"no stored tokens", in(seconds(10)), std::nullopt, nullptr, "no stored tokens for session sess_a", ""},
        {"discovery down", in(seconds(10)), kTokens,
         [this] { idp_.discovery_override = [] { return Answer{503, "down", "text/plain"}; }; },
         "OIDC discovery failed during refresh: provider metadata request returned HTTP status 503 Service Unavailable", ""},
        {"no offset", "2031-05-01T12:00:00", kTokens, nullptr, "unparseable expires_at: 2031-05-01T12:00:00", ""},
        {"fraction in the SQLite form", "2031-05-01 12:00:00.5", kTokens, nullptr,
         "unparseable expires_at: 2031-05-01 12:00:00.5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE((*kb_->connection())->execute_batch("DELETE FROM identity_sessions"));
        (void)clear_stored_tokens(store_, "sess_a");
        lines.clear();
        idp_.token_override = nullptr;
        idp_.discovery_override = nullptr;
        // Rows without a special arrangement hold an empty function, and calling one would throw.
        if (c.arrange) c.arrange();
        session(c.expires_at, c.tokens);
        // The request list grows across the cases, so the count is taken right before the cycle
        // and compared afterwards.
        const auto requests = idp_.token_requests().size();
        EXPECT_EQ(cycle_error(), c.error);
        EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
        EXPECT_EQ(expires(), c.expires_at);
        // The guard is needed because stored() would unwrap an empty optional in the case without
        // tokens.
        if (c.tokens) EXPECT_EQ(stored(), *c.tokens);
        if (!c.tokens || !c.tokens->refresh_token) EXPECT_EQ(idp_.token_requests().size(), requests);
    }
}

TEST_F(RefreshCycle, ASessionEndedDuringTheRequestIsNotWrittenBack) {
    session(in(seconds(10)));
    // The user signs out while the provider answers.
    idp_.token_override = [this](const std::string&) {
        // This runs after the cycle has sent the old refresh token and before it sees the answer,
        // which is the gap under test. It has to be an EXPECT, since ASSERT cannot be used in a
        // lambda that returns a value.
        EXPECT_TRUE(clear_current_oidc_session(*kb_));
        return Answer{200, R"({"access_token":"late"})"};
    };
    EXPECT_EQ(cycle_error(), "");
    // The sign-out above is handed only the knowledge base, not the store, so an empty entry means
    // the cycle left neither the late tokens nor the old ones.
    EXPECT_EQ(*load_stored_tokens(store_, "sess_a"), std::nullopt);
    EXPECT_TRUE(lines.empty());
    // One request proves that the session was due and the provider was reached, so the silence is
    // not that of a cycle with nothing to do.
    EXPECT_EQ(idp_.token_requests().size(), 1u);
}

}  // namespace
}  // namespace korvu::identity
