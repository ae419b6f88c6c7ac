// Sign-in recorded in the knowledge base: one row per person, the current
// session and mode, the previous session's tokens dropped; and the command's
// refusals before any browser opens.
#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>
#include <thread>

#include "app/identity/session_sign_in.hpp"
#include "app/identity/token_store.hpp"
#include "app/memory/identity/oidc.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "tests/fakes/fake_idp.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu::identity {
namespace {

using Env = testsupport::ScopedEnv;

//! A store in memory that remembers every account written.
class RecordingStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(const std::string& s, const std::string& a) override { return inner_.get(s, a); }
    Result<void> set(const std::string& s, const std::string& a, const std::string& secret) override {
        // The account is noted before the inner store runs and is not taken out by remove, so a
        // test can still name an account whose tokens have been deleted.
        written.push_back(a);
        return inner_.set(s, a, secret);
    }
    Result<bool> remove(const std::string& s, const std::string& a) override { return inner_.remove(s, a); }
    std::vector<std::string> written;

private:
    MemoryCredentialStore inner_;
};

// Runs whole sign-ins: sign_in() starts the flow, the opener from env() sends a request to the
// listener as a browser would, and the result lands in a real database and the recording store.
class SessionSignIn : public ::testing::Test {
protected:
    SessionSignIn() {
        auto kb = KnowledgeBase::open(dir_.path() / "knowledge.db");
        // A constructor cannot use ASSERT, because that macro returns a value of type void.
        EXPECT_TRUE(kb) << kb.error().message();
        kb_ = *kb;
        *slot_.lock() = kb_;
    }
    ~SessionSignIn() override {
        // Destroying a thread that is still joinable ends the program. The joins run before the
        // members are destroyed, so the provider is still there meanwhile.
        for (auto& t : browsers_) t.join();
    }

    SignInEnvironment env() {
        SignInEnvironment e;
        e.store = &store_;
        // Port 0 lets the system pick a free port; the opener learns the number from the
        // redirect_uri in the URL.
        e.port = 0;
        e.redirect_timeout = std::chrono::seconds(20);
        e.open_browser = [this](const std::string& url) -> Result<void> {
            // The provider must put this sign-in's nonce into the ID token, so it is handed over
            // before the redirect can trigger the token request.
            idp_.nonce = fakes::query_value(url, "nonce");
            const std::string redirect = fakes::query_value(url, "redirect_uri");
            const std::string state = fakes::query_value(url, "state");
            // The request runs on its own thread so that the opener returns and the flow can go on
            // to its wait. The strings are captured by value because they go out of scope with the
            // opener.
            browsers_.emplace_back([redirect, state] {
                httplib::Client c(redirect.substr(0, redirect.rfind('/')));
                (void)c.Get(("/callback?code=c&state=" + state).c_str());
            });
            return {};
        };
        return e;
    }
    Result<IdentitySessionRow> sign_in() {
        return sign_in_and_record(slot_, ensure_openid_scope(idp_.issuer(), idp_.client_id, {"openid"}), "github", env());
    }
    std::int64_t rows() { return *(*kb_->connection())->query_one<std::int64_t>("SELECT COUNT(*) FROM identity_sessions"); }
    std::optional<std::string> meta(std::string_view key) { return *get_schema_meta(*kb_, key); }
    // Tokens are stored under the session id as the account name, so looking them up by session is
    // enough.
    bool has_tokens(const std::string& session) { return load_stored_tokens(store_, session)->has_value(); }

    testing::TempDir dir_;
    KbSlot slot_;
    std::shared_ptr<KnowledgeBase> kb_;
    RecordingStore store_;
    fakes::FakeIdp idp_;
    std::vector<std::thread> browsers_;
};

TEST_F(SessionSignIn, OneRowPerPersonAndOnlyTheCurrentTokens) {
    auto first = sign_in();
    ASSERT_TRUE(first) << first.error().chain_text();
    EXPECT_TRUE(first->user_id.starts_with("user_oidc_"));
    // A new person's row starts with both times equal; the second sign-in must later keep the
    // creation time.
    EXPECT_EQ(first->created_at, first->last_seen_at);
    EXPECT_EQ(first->email, "ada@example.com");
    // The expiry carries an explicit offset, a form the refresh cycle can read back.
    EXPECT_TRUE(first->expires_at.ends_with("+00:00"));
    EXPECT_EQ(meta(kMetaOidcCurrentSession), first->session_id);
    EXPECT_EQ(meta(kMetaIdentityMode), "oidc");
    EXPECT_TRUE(has_tokens(first->session_id));

    // The same person again: one row, moved to the new session; the first
    // session's tokens are gone.
    idp_.name.reset();
    idp_.email.reset();
    auto again = sign_in();
    ASSERT_TRUE(again) << again.error().chain_text();
    EXPECT_EQ(rows(), 1);
    EXPECT_NE(again->session_id, first->session_id);
    // The user id belongs to the person, not to the session: it stays while the session id
    // changes.
    EXPECT_EQ(again->user_id, first->user_id);
    EXPECT_EQ(again->created_at, first->created_at);
    // Claims that are absent this time clear the columns instead of leaving the address and name
    // from the first sign-in.
    EXPECT_EQ(again->email, std::nullopt);
    EXPECT_EQ(again->display_name, std::nullopt);
    EXPECT_FALSE(has_tokens(first->session_id));
    EXPECT_TRUE(has_tokens(again->session_id));

    // Another person: a second row with its own user id.
    idp_.subject = "user-2";
    auto other = sign_in();
    ASSERT_TRUE(other) << other.error().chain_text();
    EXPECT_EQ(rows(), 2);
    // The issuer is the same in both sign-ins, so the subject alone makes this a different person.
    EXPECT_NE(other->user_id, first->user_id);
    EXPECT_EQ(meta(kMetaOidcCurrentSession), other->session_id);
    // A change of person drops the previous session's tokens as well, while that person's row
    // stays.
    EXPECT_FALSE(has_tokens(again->session_id));
}

TEST_F(SessionSignIn, ARecordThatFailsLeavesNoRowsKeysOrTokens) {
    // A trigger makes the mode write fail inside the transaction.
    ASSERT_TRUE((*kb_->connection())->execute_batch(
        "CREATE TRIGGER no_mode BEFORE INSERT ON schema_meta WHEN NEW.key = 'identity.mode' "
        "BEGIN SELECT RAISE(ABORT, 'mode refused'); END"));
    auto out = sign_in();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "mode refused");
    // The trigger refuses only the identity.mode key, so the session row and the current-session
    // key are missing because the whole transaction was rolled back.
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(meta(kMetaOidcCurrentSession), std::nullopt);
    // The flow stored the tokens; the failed record took them away again.
    ASSERT_EQ(store_.written.size(), 1u);
    EXPECT_FALSE(has_tokens(store_.written[0]));
}

TEST_F(SessionSignIn, FlowFailureIsTheWholeChainAndTouchesNothing) {
    idp_.discovery_override = [] { return fakes::FakeIdp::TokenAnswer{404, "nope", "text/plain"}; };
    auto out = sign_in();
    ASSERT_FALSE(out);
    // The causes are already joined into message() here, whereas the error of oidc_sign_in needs
    // chain_text() to show them.
    EXPECT_TRUE(out.error().message().starts_with("OIDC discovery failed for " + idp_.issuer() + "\n  caused by: "))
        << out.error().message();
    EXPECT_EQ(rows(), 0);
    // The mode key is not written at all, not even as "local".
    EXPECT_EQ(meta(kMetaIdentityMode), std::nullopt);
}

TEST(StoredSession, ExpiryUpdateMovesOnlyExpiryAndLastSeen) {
    testing::TempDir dir;
    auto kb = *KnowledgeBase::open(dir.path() / "knowledge.db");
    auto row = record_oidc_sign_in(*kb, {"sess_1", "sub", "https://i/", "e@x", "E", "hash",
                                         "2031-05-01T12:00:00+00:00", "2031-05-01T11:00:00+00:00"});
    ASSERT_TRUE(row) << row.error().message();
    // The nine-digit fraction must come back character for character; the expiry is stored as
    // given, not reformatted.
    ASSERT_TRUE(update_identity_session_expiry(*kb, "sess_1", "2031-05-01T13:00:00.123456700+00:00"));
    auto after = **get_identity_session(*kb, "sess_1");
    EXPECT_EQ(after.expires_at, "2031-05-01T13:00:00.123456700+00:00");
    // The new value is a moment the test cannot know, so only its shape is checked: 19 characters,
    // with neither fraction nor offset.
    EXPECT_EQ(after.last_seen_at.size(), std::string("2031-05-01 11:00:00").size());
    EXPECT_EQ(after.created_at, row->created_at);
    EXPECT_EQ(after.id_token_hash, "hash");
    EXPECT_EQ(after.email, "e@x");
    // Mode names are case-sensitive, unlike provider names, and the refusal lists the two accepted
    // spellings.
    auto refused = set_identity_mode(*kb, "OIDC");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid identity mode 'OIDC' — expected 'local' or 'oidc'");
}

class SignInCommand : public testsupport::CommandFixture {};

TEST_F(SignInCommand, RefusesBeforeAnyBrowserOpens) {
    // A PATH without an opener: reaching the browser would fail differently.
    Env path("PATH", "/nonexistent");
    struct Case {
        const char* domain;
        const char* client;
        bool kb;
        std::string provider;
        std::string error;
    };
    const std::string not_configured(kAuth0NotConfigured);
    // The first row has both a bad provider and an unset domain, and the provider error wins, so
    // the name is checked before the configuration. A client id of "REPLACE_x" counts as not
    // configured just like "REPLACE_ME". The last row passes both checks and fails for want of a
    // knowledge base.
    const std::vector<Case> cases = {
        {"REPLACE_ME", "cid", true, " google", "unknown provider ' google'"},
        {"t.example", "cid", true, "google-oauth2", "unknown provider 'google-oauth2'"},
        {"t.example", "cid", true, "", "unknown provider ''"},
        {"REPLACE_ME", "cid", true, "google", not_configured},
        {"t.example", "REPLACE_x", true, "GitHub", not_configured},
        {"t.example", "cid", false, "msft", "Knowledge base not initialized"},
    };
    for (const auto& c : cases) {
        Env domain("KORVUDB_AUTH0_DOMAIN", c.domain);
        Env client("KORVUDB_AUTH0_CLIENT_ID", c.client);
        // The knowledge base is opened once, for the first case that needs it. A case without one
        // only empties the slot; kb_ keeps the database open so that it can be put back
        // afterwards.
        if (c.kb && !kb_) open_kb();
        if (!c.kb) *app_->kb->lock() = nullptr;
        EXPECT_EQ(error("identity_sign_in_with", {{"provider", c.provider}}), c.error) << c.provider;
        if (!c.kb && kb_) *app_->kb->lock() = kb_;
    }
    // A missing argument is refused while the arguments are read, while the empty name in the
    // table gets as far as the provider check.
    EXPECT_TRUE(error("identity_sign_in_with", Json::object()).starts_with("invalid args `provider` for command `identity_sign_in_with`"));
}

}  // namespace
}  // namespace korvu::identity

namespace korvu::identity {
namespace {

class DetectCommands : public testsupport::CommandFixture {};

TEST_F(DetectCommands, LookUnderTheHomeFolder) {
    // Pointing HOME at the temporary folder keeps the real credentials of the machine running the
    // test out of the result.
    Env home("HOME", dir_.path().string().c_str());
    // The objects are kept in a vector so that the variables stay unset until the test ends; one
    // declared in the loop body would be destroyed after its iteration.
    std::vector<std::unique_ptr<Env>> unset;
    for (const char* v : {"AWS_ACCESS_KEY_ID", "AWS_SHARED_CREDENTIALS_FILE", "AWS_PROFILE",
                          "GOOGLE_APPLICATION_CREDENTIALS", "CLOUDSDK_CONFIG"})
        unset.push_back(std::make_unique<Env>(v, nullptr));
    const auto aws = dir_.path() / ".aws" / "credentials";
    const auto adc = dir_.path() / ".config" / "gcloud" / "application_default_credentials.json";
    // The refusals are checked before the files exist. The second one names the exact path that
    // was searched, under the changed home folder.
    EXPECT_EQ(value("detect_aws_credentials")["error"],
              "no AWS credentials found — set AWS_ACCESS_KEY_ID / run `aws configure` / run `aws sso login`");
    EXPECT_EQ(value("detect_gcloud_credentials")["error"],
              "no ADC file at " + adc.string() + " — run `gcloud auth application-default login` to create one");

    std::filesystem::create_directories(aws.parent_path());
    std::ofstream(aws) << "[default]\naws_access_key_id = AKIAHOME\naws_secret_access_key = s\n";
    std::filesystem::create_directories(adc.parent_path());
    std::ofstream(adc) << R"({"type":"authorized_user","account":"me@example.com","refresh_token":"r"})";
    // The whole object is compared, so an extra field would fail the test. The hint shows the
    // first four characters of the key id, "AKIA" out of "AKIAHOME", and the secret key does not
    // appear.
    EXPECT_EQ(value("detect_aws_credentials"),
              (Json{{"available", true}, {"source", "shared_profile"}, {"profile", "default"}, {"path", aws.string()},
                    {"principal_hint", "default (AKIA…)"}, {"credential_kind", "shared_profile"}, {"valid", true}}));
    // The hint is the account named in the file; the refresh token beside it is not part of the
    // result.
    EXPECT_EQ(value("detect_gcloud_credentials"),
              (Json{{"available", true}, {"source", "gcloud_default_path"}, {"path", adc.string()},
                    {"principal_hint", "me@example.com"}, {"credential_kind", "authorized_user"}, {"valid_json", true}}));
}

}  // namespace
}  // namespace korvu::identity
