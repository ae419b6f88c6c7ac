// A stored connection secret goes only to the scheme, host and port it was
// saved for: a masked form field, a saved profile and a re-registered profile
// aimed at another host (127.0.0.2, this machine too) never carry it there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "tests/fakes/loopback_server.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/core_fixture.hpp"

namespace korvu {
namespace {

// A JSON endpoint that remembers the credentials each request carried.
class Api {
public:
    explicit Api(std::string host) : server_(std::move(host)) {
        server_.server().Get("/data", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lk(mu_);
            seen_.push_back(req.get_header_value("Authorization") + "|" + req.get_header_value("X-Api-Key"));
            res.set_content(R"([{"a":1}])", "application/json");
        });
        server_.start();
    }
    std::string url() const { return server_.base_url() + "/data"; }
    std::string origin() const { return server_.base_url(); }
    std::vector<std::string> seen() {
        std::lock_guard lk(mu_);
        return seen_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> seen_;
    fakes::LoopbackServer server_;
};

// A TCP listener on 127.0.0.2 that accepts nothing: a pending connection shows
// that a driver dialled it.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }
    bool dialled() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class SecretHosts : public testsupport::CoreFixture {
protected:
    void SetUp() override {
        core_ = build_core(store_);
        auto kb = KnowledgeBase::open(dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        kb_ = *kb;
        *core_->app->kb->lock() = kb_;
    }
    void TearDown() override { core_.reset(); }

    static std::string rest_config(const Api& api) { return to_json_text(Json{{"restUrl", api.url()}}); }
    static std::string pg_config(const std::string& host, int port) {
        return to_json_text(Json{{"host", host}, {"port", port}, {"database", "postgres"}, {"username", "korvu"}});
    }
    Json register_profile(const std::string& key, const std::string& provider, const std::string& config) {
        return ok("register_connection_profile", {{"profileKey", key}, {"label", key}, {"provider", provider},
                                                  {"publicConfigJson", config}, {"hasSecret", true}});
    }
    void save(const std::string& key, const std::string& payload, Json extra = Json::object()) {
        Json args = {{"profileKey", key}, {"secretPayload", payload}};
        for (auto& [k, v] : extra.items()) args[k] = v;
        ok("save_connection_credentials", args);
    }
    std::string moved(const std::string& key, const std::string& from, const std::string& to) {
        return "The stored secret of " + key + " belongs to " + from + "; enter it again to use it with " + to;
    }

    korvu::testing::TempDir dir_;
    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<KnowledgeBase> kb_;
    const std::string rest_secret_ = R"({"bearerToken":"s3cret","extraHeadersJson":"{\"X-Api-Key\":\"k3y\"}"})";
};

TEST_F(SecretHosts, MaskedFieldsFillOnlyForTheirOwnHost) {
    Api home("127.0.0.1"), other("127.0.0.2");
    register_profile("api", "rest_json", rest_config(home));
    save("api", rest_secret_);
    const auto form = [](const std::string& url) {
        return Json{{"url", url}, {"bearerToken", "********"}, {"extraHeadersJson", "********"}, {"profileKey", "api"}};
    };
    EXPECT_EQ(err("configure_rest_json_engine", form(other.url())), moved("api", home.origin(), other.origin()));
    // Same host, another scheme or port is another place too.
    const std::string https_home = "https" + home.url().substr(4);
    EXPECT_NE(err("configure_rest_json_engine", form(https_home)).find("belongs to " + home.origin()), std::string::npos);
    EXPECT_TRUE(other.seen().empty()) << "nothing reached the other host";
    EXPECT_EQ(ok("configure_rest_json_engine", form(home.url())), Json::array({"api_dataset"}));
    EXPECT_EQ(home.seen(), std::vector<std::string>{"Bearer s3cret|k3y"});

    // A save that keeps masked values cannot move them to another host either.
    auto refused = call("save_connection_credentials",
                        {{"profileKey", "api"}, {"secretPayload", R"({"bearerToken":"********"})"},
                         {"provider", "rest_json"}, {"publicConfigJson", rest_config(other)}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, moved("api", home.origin(), other.origin()));
}

TEST_F(SecretHosts, ARegisteredHostChangeDropsTheStoredSecret) {
    Api home("127.0.0.1"), other("127.0.0.2");
    // Saved before origins were recorded: it belongs to the host of the row.
    register_profile("api", "rest_json", rest_config(home));
    ASSERT_TRUE(save_connection_secret(*store_, "ws_default", "api", rest_secret_));
    EXPECT_EQ(ok("activate_profile", {{"profileKey", "api"}})["engineKind"], "rest_json");
    EXPECT_EQ(home.seen(), std::vector<std::string>{"Bearer s3cret|k3y"});

    // A label change keeps it; a new host does not.
    EXPECT_EQ(register_profile("api", "rest_json", rest_config(home))["has_secret"], 1);
    EXPECT_FALSE(ok("load_connection_credentials", {{"profileKey", "api"}}).is_null());
    EXPECT_EQ(register_profile("api", "rest_json", rest_config(other))["has_secret"], 0);
    EXPECT_TRUE(ok("load_connection_credentials", {{"profileKey", "api"}}).is_null());
    ok("activate_profile", {{"profileKey", "api"}});
    EXPECT_EQ(other.seen(), std::vector<std::string>{"|"}) << "the other host got no credentials";

    // New secrets saved for the new host come along with the change.
    register_profile("api", "rest_json", rest_config(home));
    save("api", R"({"bearerToken":"fresh"})", {{"provider", "rest_json"}, {"publicConfigJson", rest_config(other)}});
    EXPECT_EQ(register_profile("api", "rest_json", rest_config(other))["has_secret"], 1);
    ok("activate_profile", {{"profileKey", "api"}});
    EXPECT_EQ(other.seen().back(), "Bearer fresh|");
}

// The PostgreSQL password of a profile: dropped when the host changes, and a
// secret recorded for one host is refused for a row that names another before
// the driver dials anything.
TEST_F(SecretHosts, PostgresPasswordStaysWithItsHost) {
    SilentListener other;
    register_profile("pg", "postgres", pg_config("127.0.0.1", 5432));
    save("pg", R"({"password":"pg-secret"})");
    EXPECT_EQ(register_profile("pg", "postgres", pg_config("127.0.0.2", other.port()))["has_secret"], 0);
    EXPECT_TRUE(ok("load_connection_credentials", {{"profileKey", "pg"}}).is_null());
    // Going back does not bring it back: it is gone.
    EXPECT_EQ(register_profile("pg", "postgres", pg_config("127.0.0.1", 5432))["has_secret"], 0);

    save("pg", R"({"password":"pg-secret"})");
    EXPECT_EQ(register_profile("pg", "postgres", pg_config("127.0.0.1", 5432))["has_secret"], 1);
    // The row changed behind the secret's back (another writer, an older build).
    auto conn = kb_->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute("UPDATE connection_profiles SET public_config_json = ?1 WHERE profile_key = 'pg'",
                                 pg_config("127.0.0.2", other.port())));
    EXPECT_EQ(err("activate_profile", {{"profileKey", "pg"}}),
              moved("pg", "postgres://127.0.0.1:5432", "postgres://127.0.0.2:" + std::to_string(other.port())));
    EXPECT_EQ(err("execute_query", {{"sql", "SELECT 1"}, {"profileKey", "pg"}}),
              moved("pg", "postgres://127.0.0.1:5432", "postgres://127.0.0.2:" + std::to_string(other.port())));
    EXPECT_FALSE(other.dialled());
}

// A masked field sent back by a connection form is never sent to a server:
// for every engine kind it stands for the profile's stored secret only with
// the profileKey it came from, and only for the host that secret was saved for.
TEST_F(SecretHosts, AMaskIsNeverSentForAnyEngine) {
    SilentListener other;
    const std::string port = std::to_string(other.port());
    register_profile("pg", "postgres", pg_config("127.0.0.1", 5432));
    save("pg", R"({"password":"pg-secret"})");
    register_profile("rs", "redshift", pg_config("127.0.0.1", 5439));
    save("rs", R"({"password":"rs-secret"})");
    register_profile("tr", "trino", to_json_text(Json{{"host", "127.0.0.1"}, {"port", 8080}, {"catalog", "c"}}));
    save("tr", R"({"password":"tr-secret"})");
    register_profile("bq", "bigquery", to_json_text(Json{{"projectId", "p"}}));
    save("bq", R"({"other":"x"})");

    const auto pg_form = [&](const std::string& profile) {
        Json form = {{"host", "127.0.0.2"}, {"port", other.port()}, {"database", "postgres"},
                     {"username", "korvu"},  {"password", "********"}, {"sslMode", "disable"}};
        if (!profile.empty()) form["profileKey"] = profile;
        return form;
    };
    const std::string no_key = "a masked secret needs the profileKey it was loaded from; enter the secret again";
    struct Case {
        const char* command;
        Json form;
        std::string error;
    };
    const Case cases[] = {
        {"configure_postgres_engine", pg_form("pg"), moved("pg", "postgres://127.0.0.1:5432", "postgres://127.0.0.2:" + port)},
        {"configure_postgres_engine", pg_form(""), no_key},
        {"configure_redshift_engine", pg_form("rs"), moved("rs", "redshift://127.0.0.1:5439", "redshift://127.0.0.2:" + port)},
        {"configure_trino_engine",
         {{"host", "127.0.0.2"}, {"port", other.port()}, {"catalog", "c"}, {"schema", "s"}, {"username", "u"},
          {"password", "********"}, {"profileKey", "tr"}},
         moved("tr", "http://127.0.0.1:8080", "http://127.0.0.2:" + port)},
        {"configure_trino_engine",
         {{"host", "127.0.0.2"}, {"port", other.port()}, {"catalog", "c"}, {"schema", "s"}, {"password", "********"}},
         no_key},
        {"configure_bigquery_engine", {{"projectId", "p"}, {"datasetId", "d"}, {"serviceAccountKey", "********"}}, no_key},
        {"configure_bigquery_engine",
         {{"projectId", "p"}, {"datasetId", "d"}, {"serviceAccountKey", "********"}, {"profileKey", "bq"}},
         "no stored value for `credentials_json` of connection 'bq'; enter it again"},
        {"configure_mongodb_engine",
         {{"connectionUri", "********"}, {"database", "d"}}, no_key},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.command, c.form), c.error) << c.command << " " << c.form.dump();
    EXPECT_FALSE(other.dialled()) << "no driver dialled the other host";
}

}  // namespace
}  // namespace korvu
