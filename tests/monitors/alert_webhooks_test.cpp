// Posting an alert to webhooks over real TLS: a loopback HTTPS server with a
// certificate authority made here answers 204, 404, 500, a redirect and a
// stall; the addresses kept in the credential store stand behind the mask and
// never reach the knowledge base or an error text.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/monitors/tls_fake.hpp"
#include "tests/support/core_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

// Sends the webhook command through a real core and checks each delivery from both ends: the
// report the command returns, and the requests the loopback server recorded in hits_. The core
// takes its secrets from an in-memory credential store, which a test can also read directly, and
// its knowledge base from a file in the temporary folder. Handlers run on the server's threads
// while the test thread waits or reads, so hits_ is guarded by mutex_ and stopping_ is atomic.
class AlertWebhooks : public testsupport::CoreFixture {
protected:
    void SetUp() override {
        auto& s = fake_.server();
        // Shared by all handlers, which call it before they answer, so a request that ends in an
        // error or a time-out is still recorded.
        auto keep = [this](const httplib::Request& req) {
            std::lock_guard lock(mutex_);
            hits_.push_back(req.path + " " + req.body);
        };
        s.Post("/ok", [keep](const httplib::Request& req, httplib::Response& res) { keep(req), res.status = 204; });
        s.Post("/missing", [keep](const httplib::Request& req, httplib::Response& res) { keep(req), res.status = 404; });
        s.Post("/boom", [keep](const httplib::Request& req, httplib::Response& res) { keep(req), res.status = 500; });
        // Points at a route that also records, so a client that followed the redirect would leave
        // an extra /ok entry.
        s.Post("/moved", [keep](const httplib::Request& req, httplib::Response& res) {
            keep(req);
            res.set_redirect("/ok", 302);
        });
        // The loop lasts at most 100 x 50 ms = 5 s, well past the client's one-second time-out,
        // and ends early once stopping_ is set.
        s.Post("/stall", [this, keep](const httplib::Request& req, httplib::Response& res) {
            keep(req);
            // Held until the test ends or the client has long given up.
            for (int i = 0; i < 100 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            res.status = 204;
        });
        s.Post("/hooks.slack.com/T1/B2/tok3", [keep](const httplib::Request& req, httplib::Response& res) {
            keep(req), res.status = 200;
        });
        fake_.start();
        core_ = build_core(store_);
        auto kb = KnowledgeBase::open(dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        // Kept so that a test can use the same connection that the core uses.
        kb_ = *kb;
        *core_->app->kb->lock() = kb_;
    }
    void TearDown() override {
        // Set before the server is stopped, so a handler still in the stall loop can leave it and
        // does not hold up the shutdown.
        stopping_ = true;
        core_.reset();
        fake_.stop();
    }
    Json dispatch(const std::vector<std::string>& urls, const std::string& title = "Orders", const std::string& body = "late") {
        return ok("dispatch_dataops_alert_webhooks", {{"input", {{"urls", urls}, {"title", title}, {"body", body}}}});
    }
    // Returns a copy made under the lock, so callers can inspect it without holding the mutex.
    std::vector<std::string> hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }

    // Must stay ahead of fake_ and ca_: members are initialised in declaration order and both take
    // their path from it. Destruction runs in reverse, so the folder outlives them.
    testing::TempDir dir_;
    testsupport::TlsFake fake_{dir_.path() / "ca.pem"};
    testsupport::ScopedEnv ca_{"KORVUDB_WEBHOOK_CA_FILE", (dir_.path() / "ca.pem").string()};
    testsupport::ScopedEnv timeout_{"KORVUDB_WEBHOOK_TIMEOUT_S", "1"};
    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<KnowledgeBase> kb_;
    std::mutex mutex_;
    std::vector<std::string> hits_;
    std::atomic<bool> stopping_{false};
};

TEST_F(AlertWebhooks, EachAnswerAndRefusalIsReportedInOrder) {
    const std::string site = fake_.url("");
    // The only form in which an address may appear in an error: scheme, host and port, with the
    // path replaced by an ellipsis.
    const std::string shown = site + "/…";
    // Of twelve entries, the two blank ones are dropped without a word. Surrounding blanks are
    // trimmed and an upper-case scheme is accepted, so /ok is posted three times: an explicit list
    // is not deduplicated. With the Slack address that makes four sent, and the other six each
    // give one error.
    const Json report = dispatch({fake_.url("/ok"), "  " + fake_.url("/ok") + "\t", "", "   ",
                                  "HTTPS" + fake_.url("/ok").substr(5), fake_.url("/missing"), fake_.url("/boom"),
                                  fake_.url("/moved"), fake_.url("/stall"), "http://example.com/hook/tok",
                                  "ftp://example.com/tok", fake_.url("/hooks.slack.com/T1/B2/tok3")});
    EXPECT_EQ(report["sent"], 4);
    // Errors keep the order of the input. A redirect counts as a failure with its own status, and
    // the stalled request is a failure although the server received its body.
    EXPECT_EQ(report["errors"], Json::array({shown + " -> HTTP 404 Not Found", shown + " -> HTTP 500 Internal Server Error",
                                             shown + " -> HTTP 302 Found",
                                             shown + " -> error sending request for url (" + shown + ")",
                                             "skip non-https URL: http://example.com/…",
                                             "skip non-https URL: ftp://example.com/…"}));
    const std::string generic = R"({"source":"korvudb.dataops","title":"Orders","body":"late"})";
    // The Slack body has a single text field with the title in bold. Here hooks.slack.com occurs
    // only in the path of a loopback address, and that is enough to select it. No /ok entry
    // follows /moved, so the redirect was not followed.
    EXPECT_EQ(hits(), (std::vector<std::string>{"/ok " + generic, "/ok " + generic, "/ok " + generic,
                                                "/missing " + generic, "/boom " + generic, "/moved " + generic,
                                                "/stall " + generic,
                                                std::string("/hooks.slack.com/T1/B2/tok3 ") + R"({"text":"*Orders*\nlate"})"}));
}

// Link-local and metadata addresses are never posted to, in any written
// form, while the hooks around them are still delivered.
TEST_F(AlertWebhooks, LinkLocalAndMetadataAddressesAreSkipped) {
    const std::string skipped = "skip link-local or metadata address: ";
    // Covers a port, upper-case hex with an extra zero group, an IPv4 address mapped into IPv6,
    // and a user name before the host. The shown text keeps the host as written and the port, but
    // drops the user name and the path.
    const std::pair<std::string, std::string> urls[] = {
        {"https://169.254.169.254/latest/meta-data/", "https://169.254.169.254/…"},
        {"https://169.254.0.1:8443/hook", "https://169.254.0.1:8443/…"},
        {"https://[fd00:ec2::254]/latest/meta-data/", "https://[fd00:ec2::254]/…"},
        {"https://[FD00:EC2:0::254]/x", "https://[FD00:EC2:0::254]/…"},
        {"https://[fe80::1]/hook", "https://[fe80::1]/…"},
        {"https://[::ffff:169.254.169.254]/x", "https://[::ffff:169.254.169.254]/…"},
        {"https://user@169.254.169.254/x", "https://169.254.169.254/…"},
    };
    // One deliverable hook goes at each end of the list, so a skipped address that stopped the run
    // would lower the sent count.
    std::vector<std::string> sent = {fake_.url("/ok")};
    Json expected = Json::array();
    for (const auto& [url, shown] : urls) {
        sent.push_back(url);
        expected.push_back(skipped + shown);
    }
    sent.push_back(fake_.url("/ok"));
    const Json report = dispatch(sent);
    EXPECT_EQ(report["sent"], 2);
    EXPECT_EQ(report["errors"], expected);
    EXPECT_EQ(hits().size(), 2u);
}

TEST_F(AlertWebhooks, AnUntrustedCertificateIsAFailedDelivery) {
    // Without the test authority's file, the server's certificate has no issuer the client knows.
    testsupport::ScopedEnv no_ca("KORVUDB_WEBHOOK_CA_FILE", nullptr);
    const Json report = dispatch({fake_.url("/ok")});
    EXPECT_EQ(report["sent"], 0);
    EXPECT_EQ(report["errors"].size(), 1u);
    // The TLS handshake fails before any HTTP request is sent, so no handler runs.
    EXPECT_TRUE(hits().empty());
}

TEST_F(AlertWebhooks, TheMaskStandsForTheStoredAddressesAndRoutesSurviveAMaskedSave) {
    // The text mixes commas, line breaks, a blank line, a repeated address and a plain http one,
    // to exercise the splitting.
    const Json settings = {
        {"webhookUrlsText", fake_.url("/ok") + ", " + fake_.url("/ok") + "\nhttp://example.com/x\n\n" + fake_.url("/missing")},
        {"routes", {{"rule_a", fake_.url("/hooks.slack.com/T1/B2/tok3")}, {"rule_b", fake_.url("/boom")}}}};
    ok("save_connection_credentials", {{"profileKey", "dataops_alert_webhooks"}, {"secretPayload", to_json_text(settings)}});
    const Json masked = Json::parse(ok("load_connection_credentials", {{"profileKey", "dataops_alert_webhooks"}}).get<std::string>());
    // The whole routes object comes back as one mask, so not even the rule names are shown.
    EXPECT_EQ(masked, Json({{"webhookUrlsText", "********"}, {"routes", "********"}}));

    // The screen changes one route and sends the other back masked.
    const Json edit = {{"webhookUrlsText", "********"}, {"routes", {{"rule_a", "********"}, {"rule_b", fake_.url("/ok")}}}};
    ok("save_connection_credentials", {{"profileKey", "dataops_alert_webhooks"}, {"secretPayload", to_json_text(edit)}});
    auto stored = load_connection_secret(*store_, "ws_default", "dataops_alert_webhooks");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(Json::parse(**stored)["routes"],
              Json({{"rule_a", fake_.url("/hooks.slack.com/T1/B2/tok3")}, {"rule_b", fake_.url("/ok")}}));

    // /ok once though listed thrice, /missing, then the routes' Slack hook.
    const Json report = dispatch({"********"});
    // The two sent are /ok and the Slack hook. The stored http address gives no skip message here,
    // unlike one passed directly to the command.
    EXPECT_EQ(report["sent"], 2);
    EXPECT_EQ(report["errors"], Json::array({fake_.url("") + "/… -> HTTP 404 Not Found"}));
    ASSERT_EQ(hits().size(), 3u);
    EXPECT_TRUE(hits()[2].starts_with("/hooks.slack.com/T1/B2/tok3 "));

    (void)(*kb_->connection())->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
    std::string disk;
    // Searches the raw bytes of both the database and its write-ahead log, since a leaked address
    // could sit in either. A file that is absent simply adds nothing.
    for (const char* name : {"knowledge.db", "knowledge.db-wal"}) {
        std::ifstream in(dir_.path() / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        disk += s.str();
    }
    EXPECT_EQ(disk.find("tok3"), std::string::npos);
    EXPECT_EQ(disk.find("/missing"), std::string::npos);
}

TEST_F(AlertWebhooks, ArgumentsAreRefusedBeforeAnyRequest) {
    // The address given is deliverable, so the empty hit list shows that arguments are checked
    // before any posting.
    EXPECT_EQ(err("dispatch_dataops_alert_webhooks", {{"input", {{"urls", {fake_.url("/ok")}}, {"title", "t"}}}}),
              "invalid args `input` for command `dispatch_dataops_alert_webhooks`: missing field `body`");
    EXPECT_TRUE(hits().empty());
    // An empty list is a valid request that reports zero sent and no errors.
    EXPECT_EQ(dispatch({}), Json({{"sent", 0}, {"errors", Json::array()}}));
}

}  // namespace
}  // namespace korvu
