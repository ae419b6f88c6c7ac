// Connecting remote engines from connection forms and saved profiles, and the
// commands that describe or query whatever engine is active.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/execution/engine_factory.hpp"
#include "app/util/connection_inputs.hpp"
#include "common/text.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/pg_server.hpp"
#include "trino_fake.hpp"
#include "bigquery_fake.hpp"
#include "mongodb_fake.hpp"
#include "app/execution/dry_run.hpp"
#include "app/identity/gcp_credentials.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/memory/test_dir.hpp"
#include <fstream>
#include "query_engine/trino/trino_engine.hpp"

namespace korvu {
namespace {

// Polls until `pred` holds, for at most 20 s.
template <class F>
bool eventually(F pred) {
    // The steady clock keeps the limit right when the system time is changed during a test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, so that a condition which came true during the final sleep
    // still counts.
    return pred();
}
using testsupport::PgServer;

// Postgres and Redshift take the same form. The default password is the one the test server
// accepts, so a call without it is a valid login, and a test passes its own to be refused.
Json pg_form(std::string host, int port, std::string database, std::string password = PgServer::kPassword) {
    return {{"host", std::move(host)}, {"port", port},          {"database", std::move(database)},
            {"username", "korvu"},     {"password", password}, {"sslMode", "disable"}};
}

// Holds just the public settings. Secrets are not part of the row; they go to
// build_engine_from_profile as a separate map, as they would come from the keychain.
ConnectionProfileRow profile(std::string provider, std::string config) {
    ConnectionProfileRow row;
    row.profile_key = "p1";
    row.workspace_id = "ws_default";
    row.provider = std::move(provider);
    row.public_config_json = std::move(config);
    return row;
}

class RemoteEngineCommands : public testsupport::CommandFixture {
protected:
    // Reads the epoch through a command. It starts at 0 and rises by one with each engine
    // installed, so an unchanged value shows that a refused or failed command left the session
    // alone.
    std::uint64_t epoch() { return value("get_analytical_session")["epoch"].get<std::uint64_t>(); }
};

TEST_F(RemoteEngineCommands, FormChecksComeBeforeAnyConnection) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // One byte over the limit; 253 bytes are tried below and pass.
    const std::string long_host(254, 'h');
    // The first case leaves host and database both blank and gets the host message, which fixes
    // the order of the checks. Port 65536 is one above the largest 16-bit value, so it is refused
    // while the arguments are read, before the form checks.
    const Case cases[] = {
        {"configure_postgres_engine", pg_form("   ", 5432, "   "), "Host is required"},
        {"configure_postgres_engine", pg_form(long_host, 5432, "db"), "Host name exceeds maximum length"},
        {"configure_redshift_engine", pg_form("localhost", 5439, " \t"), "Database name is required"},
        {"configure_postgres_engine", pg_form("localhost", 65536, "db"),
         "invalid args `port` for command `configure_postgres_engine`: invalid value: integer `65536`, expected u16"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command;
    EXPECT_EQ(epoch(), 0u);
    // A host of 253 bytes passes the check; only the connection fails then.
    auto refused = error("configure_postgres_engine", pg_form(std::string(253, 'h'), 1, "db"));
    // What a failed connection says depends on the resolver, so the test just rules out the length
    // message.
    EXPECT_NE(refused, "Host name exceeds maximum length");
    EXPECT_EQ(epoch(), 0u) << "a failed connection leaves the session as it was";
}

// A host is a name or an address only: user information, a port, a path or a
// conninfo fragment pasted into it is refused before anything is dialled, for
// every engine kind and whether the host comes from the form or a profile.
TEST_F(RemoteEngineCommands, HostileHostsAndNulFieldsAreRefusedBeforeConnecting) {
    // A listening fake makes the check meaningful: a request that slipped past the host check
    // would show up in its statement list.
    fakes::TrinoFake trino;
    const std::string port = std::to_string(trino.port());
    const std::string host_error =
        "Host must be a host name or address only, without user, password, port, path or spaces";
    // The entries cover the characters that would change the meaning of a URL or a conninfo
    // string, along with broken brackets, a control character and a no-break space. A bare ::1 is
    // refused because its colons look like a port; the bracketed form is accepted further down.
    const std::string hosts[] = {
        "user:pw@127.0.0.1", "127.0.0.1:" + port + "/evil?", "127.0.0.1 password=x", "127.0.0.1/x",
        "127.0.0.1#frag",    "127.0.0.1?q",                  "::1",                  "[::1",
        "[::1]x",            "[127.0.0.1@x]",                "h\x01st",             "h\u00a0st",
        "127.0.0.1\\x",
    };
    // The other fields are valid, so the host is the one thing that can be refused.
    const auto trino_form = [&](const std::string& host) {
        return Json{{"host", host}, {"port", trino.port()}, {"catalog", "hive"}, {"schema", "web"},
                    {"username", "u"}, {"password", nullptr}};
    };
    for (const auto& host : hosts) {
        EXPECT_EQ(error("configure_trino_engine", trino_form(host)), host_error) << host;
        EXPECT_EQ(error("configure_postgres_engine", pg_form(host, 5432, "db")), host_error) << host;
        EXPECT_EQ(error("configure_redshift_engine", pg_form(host, 5439, "db")), host_error) << host;
        // One config serves three providers: it has a database for Postgres and Redshift and a
        // catalog for Trino, so none of them can stop at another missing setting.
        const std::string config = Json{{"host", host}, {"port", trino.port()}, {"database", "d"},
                                        {"catalog", "hive"}}.dump();
        for (const char* provider : {"trino", "postgres", "redshift"}) {
            // Saved profiles do not pass through the form commands, so the same check has to hold
            // on this path as well.
            auto built = build_engine_from_profile(profile(provider, config), {});
            ASSERT_FALSE(built) << provider << " " << host;
            EXPECT_EQ(built.error().message(), host_error) << provider << " " << host;
        }
    }
    EXPECT_TRUE(trino.statements().empty()) << "no request reached the coordinator";

    // A REST URL names its host the same way, and carries no user information
    // that the transfer would send as Basic authorization over plain http.
    const std::string userinfo_error =
        "URL must not carry a user name or password; send credentials as a bearer token or header";
    // In the second URL the text before the @ is user information and the real host is
    // evil.example, although the address seems to start with 127.0.0.1. The third has an opening
    // bracket without its closing one, which is a host error instead.
    const std::pair<std::string, std::string> urls[] = {
        {"http://user:pw@127.0.0.1:" + port + "/v1/info", userinfo_error},
        {"http://127.0.0.1:" + port + "@evil.example/x", userinfo_error},
        {"http://[::1/x", host_error},
    };
    for (const auto& [url, want] : urls) {
        EXPECT_EQ(error("configure_rest_json_engine", {{"url", url}}), want) << url;
        auto built = build_engine_from_profile(profile("rest_json", Json{{"url", url}}.dump()), {});
        ASSERT_FALSE(built) << url;
        EXPECT_EQ(built.error().message(), want) << url;
    }

    struct NulCase {
        std::string command;
        Json args;
        std::string error;
    };
    // The length is given because a plain C string would end at the NUL: "pw" is 2 bytes, the NUL
    // 1 and "tail" 4, which makes 7. The host below needs 14 for the same reason.
    const std::string nul("pw\0tail", 7);
    // The form is taken by value, so each case changes its own copy and no bad field leaks into
    // the next.
    const auto with = [](Json form, const char* key, const std::string& v) {
        form[key] = v;
        return form;
    };
    const NulCase nul_cases[] = {
        {"configure_postgres_engine", with(pg_form("127.0.0.1", 5432, "db"), "password", nul),
         "password must not contain a NUL character"},
        {"configure_redshift_engine", with(pg_form("127.0.0.1", 5439, "db"), "password", nul),
         "password must not contain a NUL character"},
        {"configure_redshift_engine", with(pg_form("127.0.0.1", 5439, "db"), "database", nul),
         "database must not contain a NUL character"},
        {"configure_postgres_engine", pg_form(std::string("127.0.0.1\0evil", 14), 5432, "db"),
         "host must not contain a NUL character"},
        {"configure_postgres_engine", with(pg_form("127.0.0.1", 5432, "db"), "username", nul),
         "username must not contain a NUL character"},
        {"configure_trino_engine", with(trino_form("127.0.0.1"), "schema", nul),
         "schema must not contain a NUL character"},
        {"configure_trino_engine", with(trino_form("127.0.0.1"), "username", nul),
         "username must not contain a NUL character"},
        {"configure_mongodb_engine", {{"connectionUri", "mongodb://127.0.0.1:1/" + nul}, {"database", "d"}},
         "connectionUri must not contain a NUL character"},
        {"configure_bigquery_engine", {{"projectId", "p"}, {"datasetId", "d"}, {"serviceAccountKey", nul}},
         "serviceAccountKey must not contain a NUL character"},
        {"configure_rest_json_engine", {{"url", "http://127.0.0.1:1/"}, {"bearerToken", nul}},
         "bearerToken must not contain a NUL character"},
        {"configure_rest_json_engine", {{"url", "http://127.0.0.1:1/"}, {"extraHeadersJson", R"({"X-Key":"a\u0000b"})"}},
         "extraHeadersJson must not contain a NUL character"},
        {"configure_lakehouse_engine",
         {{"bucketUri", "s3://b/"}, {"awsAccessKey", "AKIA"}, {"awsSecretKey", nul}, {"awsRegion", "us-east-1"},
          {"gcpKey", ""}},
         "awsSecretKey must not contain a NUL character"},
    };
    for (const auto& c : nul_cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
    const std::string pg_config = R"({"host": "127.0.0.1", "port": 1, "database": "d"})";
    // Secrets supplied next to a profile go through the same check as typed ones.
    auto cut = build_engine_from_profile(profile("postgres", pg_config), {{"password", nul}});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "password must not contain a NUL character");
    EXPECT_EQ(epoch(), 0u);

    // Names, addresses and a bracketed IPv6 address still pass, trimmed.
    for (const char* ok : {"db.example.com", " 10.0.0.7 ", "[::1]", "[fe80::1]", "pg_host-1"})
        EXPECT_EQ(checked_host(ok).value_or("refused"), std::string(trim_unicode_ws(ok))) << ok;
    PostgresConnectionSettings v6;
    v6.host = "[::1]";
    v6.database = "d";
    // The check also normalises: it takes the settings by reference and strips the brackets from
    // the host, so it has to run before the settings are handed to the driver.
    ASSERT_TRUE(check_connection_settings(v6));
    EXPECT_EQ(v6.host, "::1") << "the driver takes the address without brackets";
}

TEST_F(RemoteEngineCommands, StubEngineIsDescribedAndProbed) {
    auto before = value("probe_connector_capabilities");
    // With no engine active the probe still answers: the kind is null, and the capabilities are
    // filled with "unknown" instead of being left out.
    EXPECT_TRUE(before["engine_kind"].is_null());
    EXPECT_EQ(before["capabilities"]["provider"], "unknown");
    EXPECT_EQ(before["capabilities"]["query_language"], "unknown");

    EXPECT_EQ(value("configure_local_stub_engine"), Json::array({"eval_fixture"}));
    // The first installation moves the epoch from 0 to 1.
    EXPECT_EQ(epoch(), 1u);
    EXPECT_EQ(value("get_analytical_session")["engineKind"], "local_stub");
    auto schema = value("get_schema_info");
    EXPECT_EQ(schema["engine_kind"], "local_stub");
    const auto& cols = schema["tables"][0]["columns"];
    // Each column carries both the engine's own type name and a common one, so Utf8 appears next
    // to string.
    EXPECT_EQ(cols[0]["raw_data_type"], "Utf8");
    EXPECT_EQ(cols[0]["normalized_type"], "string");
    EXPECT_EQ(cols[1]["normalized_type"], "float");
    auto probe = value("probe_connector_capabilities");
    // Comparing the serialised text fixes the order of the keys as well as their values.
    EXPECT_EQ(to_json_text(probe),
              R"({"engine_kind":"local_stub","capabilities":{"provider":"local_stub","query_language":"sql",)"
              R"("supports_schema_introspection":true,"supports_sql_generation":true,"supports_window_functions":true,)"
              R"("supports_timeseries_analysis":true,"supports_forecasting":true,"supports_ml_experimental":false,)"
              R"("lake_zones":true,"open_table_read":false,"snapshot_ops":false,"hdfs_probe":false,"bigquery_batch":false}})");
    // The table is listed as eval_fixture, so the upper-case name also shows that lookup ignores
    // case.
    auto result = value("execute_query", {{"sql", "SELECT * FROM EVAL_FIXTURE"}});
    EXPECT_EQ(result["rows"], Json::parse(R"([["US",10.0],["EU",20.5]])"));
}

TEST(RemoteEngineFactory, ProfileSettingsAndRefusals) {
    struct Case {
        std::string provider;
        std::string config;
        std::string error;
    };
    // A config that is no JSON object, or no JSON at all, counts as empty and ends at the first
    // missing setting. A numeric host is not converted to text and counts as missing too. Provider
    // names are matched with their exact case.
    const Case cases[] = {
        {"postgres", "[1,2]", "Host is required"},
        {"postgres", "not json", "Host is required"},
        {"redshift", R"({"host": 5432, "database": "d"})", "Host is required"},
        {"postgres", R"({"host": "h"})", "Database name is required"},
        {"Postgres", R"({"host": "h", "database": "d"})",
         "Provider 'Postgres' is not supported for one-click activation"},
    };
    for (const auto& c : cases) {
        auto built = build_engine_from_profile(profile(c.provider, c.config), {});
        ASSERT_FALSE(built) << c.provider << " " << c.config;
        EXPECT_EQ(built.error().message(), c.error) << c.config;
    }
    auto stub = build_engine_from_profile(profile("local_stub", "{}"), {});
    ASSERT_TRUE(stub) << stub.error().message();
    // The factory's label differs from the engine's kind name: here it is local, while the session
    // reports local_stub.
    EXPECT_EQ(stub->kind_label, "local");
    EXPECT_EQ(stub->tables, std::vector<std::string>{"eval_fixture"});
}

// Each kind's default port is the one dialled when the profile names none
// (nothing listens on these ports here, so the driver's refusal names it).
TEST(RemoteEngineFactory, DefaultPortsWhenTheProfileHasNone) {
    struct Case {
        const char* provider;
        const char* config;
        const char* port;
    };
    // A port saved as text is accepted if it reads as a whole number: "+1" gives 1, but "5433.0"
    // does not qualify and the default 5439 is used. The last case looks for "port 1" because a
    // lone 1 would already be found in 127.0.0.1.
    const Case cases[] = {
        {"postgres", R"({"host": "127.0.0.1", "database": "d"})", "5432"},
        {"redshift", R"({"host": "127.0.0.1", "database": "d"})", "5439"},
        {"redshift", R"({"host": "127.0.0.1", "database": "d", "port": "5433.0"})", "5439"},
        {"postgres", R"({"host": "127.0.0.1", "database": "d", "port": "+1"})", "port 1"},
    };
    for (const auto& c : cases) {
        auto built = build_engine_from_profile(profile(c.provider, c.config), {});
        ASSERT_FALSE(built) << c.provider << " " << c.config;
        EXPECT_NE(built.error().message().find(c.port), std::string::npos) << built.error().message();
    }
}

TEST_F(RemoteEngineCommands, TrinoFromTheFormAndFromAProfile) {
    fakes::TrinoFake trino;
    // Scripts the reply to the table listing: four column names and one row, which says that
    // visits has a bigint column id that is not nullable. The script is keyed by the exact SQL
    // text, so the fake answers when the engine sends this very statement.
    trino.script(trino_listing_sql("hive", "web"),
                 {{{"columns", Json::array({{{"name", "table_name"}}, {{"name", "column_name"}},
                                            {{"name", "data_type"}}, {{"name", "is_nullable"}}})},
                   {"data", {{"visits", "id", "bigint", "NO"}}}}});
    Json form = {{"host", "127.0.0.1"}, {"port", trino.port()}, {"catalog", "hive"}, {"schema", "web"},
                 {"username", nullptr}};
    // A null user name stands for the default user, while the empty one tried next is passed on as
    // it is; the recorded statements are checked for both below.
    EXPECT_EQ(value("configure_trino_engine", form), Json::array({"visits"}));
    EXPECT_EQ(value("probe_connector_capabilities")["engine_kind"], "trino");
    form["username"] = "";
    EXPECT_EQ(value("configure_trino_engine", form), Json::array({"visits"}));
    // The fake speaks plain HTTP, over which a password would travel readable, so the engine
    // refuses to send one.
    form["password"] = "hunter2-secret";
    const auto refused = error("configure_trino_engine", form);
    EXPECT_NE(refused.find("plain HTTP"), std::string::npos) << refused;
    EXPECT_EQ(epoch(), 2u) << "the refused form changed nothing";

    // Saved profiles may spell the settings trinoCatalog and trinoSchema, where the form uses
    // catalog and schema.
    const std::string config = R"({"host": "127.0.0.1", "port": )" + std::to_string(trino.port()) +
                               R"(, "trinoCatalog": "hive", "trinoSchema": "web"})";
    auto built = build_engine_from_profile(profile("trino", config), {});
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->kind_label, "trino");
    EXPECT_EQ(built->tables, std::vector<std::string>{"visits"});
    const auto sent = trino.statements();
    // Each configuration lists twice: once for its answer, once for the session.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].user, "default");
    // An empty user name stays empty (the fake's server library drops empty headers).
    EXPECT_NE(sent[2].user, "default");
    EXPECT_EQ(sent[4].user, "default");
    // The rule against a password over plain HTTP holds for profiles as well.
    EXPECT_FALSE(build_engine_from_profile(profile("trino", config), {{"password", "pw"}}));
}

TEST_F(RemoteEngineCommands, BigQueryFromTheFormProfileAndDryRun) {
    using testsupport::ScopedEnv;
    // Stands in for both the BigQuery API and the token service, so no real account is needed.
    fakes::BigQueryFake bq;
    bq.dataset("proj", "shop", "EU");
    bq.script("SELECT table_name, column_name, data_type, is_nullable FROM `proj.shop.INFORMATION_SCHEMA.COLUMNS`",
              {{{"rows", {{{"f", {{{"v", "orders"}}, {{"v", "id"}}, {{"v", "INT64"}}, {{"v", "NO"}}}}}}}}});
    // Serves as the gcloud configuration directory. It starts empty, which lets the test show
    // first the failure without credentials and then the success once a file is there.
    testing::TempDir gcloud;
    // The endpoints point at the fake, and both places where default credentials are looked up are
    // redirected or unset. Without this, the outcome would depend on the login of the machine
    // running the test.
    ScopedEnv api("KORVUDB_BIGQUERY_ENDPOINT", bq.base_url()), oauth("KORVUDB_GOOGLE_OAUTH_ENDPOINT", bq.token_url()),
        adc("GOOGLE_APPLICATION_CREDENTIALS", std::nullopt), config("CLOUDSDK_CONFIG", gcloud.path().string());

    struct Case {
        Json form;
        std::string error;
    };
    // Blank text counts as missing. The two cases with an empty dataset still complain about the
    // key, so the key is checked ahead of the dataset.
    const Case refusals[] = {
        {{{"projectId", " "}, {"datasetId", "shop"}, {"serviceAccountKey", " "}}, "Project ID is required"},
        {{{"projectId", "proj"}, {"datasetId", ""}, {"serviceAccountKey", "\n "}}, "Service account key is required"},
        {{{"projectId", "proj"}, {"datasetId", ""}, {"serviceAccountKey", "{}"}},
         "Bad service account key: missing field `private_key`"},
    };
    for (const auto& c : refusals) EXPECT_EQ(error("configure_bigquery_engine", c.form), c.error);
    // A refused form must not leave a half-valid configuration behind, since the dry run reads
    // this state.
    EXPECT_TRUE(app_->bigquery_config->snapshot() == std::nullopt);

    // Before any BigQuery connection the dry run says so.
    EXPECT_EQ(value("configure_local_stub_engine"), Json::array({"eval_fixture"}));
    const Json form = {{"projectId", "proj"}, {"datasetId", "shop"}, {"serviceAccountKey", bq.service_account_json()}};
    EXPECT_EQ(value("configure_bigquery_engine", form), Json::array({"orders"}));
    EXPECT_EQ(value("probe_connector_capabilities")["capabilities"]["bigquery_batch"], true);
    // A successful configuration also saves its settings in the app state, apart from the engine
    // itself.
    ASSERT_TRUE(app_->bigquery_config->snapshot());
    EXPECT_EQ(app_->bigquery_config->snapshot()->dataset_id, "shop");
    // The dry run uses a token from the saved key.
    auto dry = dry_run_for_engine(*app_, "SELECT id FROM orders", "{}");
    EXPECT_TRUE(dry.ok) << dry.error.value_or("");
    EXPECT_EQ(dry.engine, "bigquery");
    // This is 2^40 bytes, too large for 32 bits, so the estimate has to be carried in a 64-bit
    // integer.
    EXPECT_EQ(dry.estimated_bytes, 1099511627776LL);
    auto refused = dry_run_for_engine(*app_, "SELECT nope", "{}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "Unrecognized name: nope at [1:8]");

    // A saved profile without a key needs application-default credentials on this machine.
    auto no_adc = build_engine_from_profile(profile("bigquery", R"({"projectId": "proj", "dataset": "shop"})"), {});
    ASSERT_FALSE(no_adc);
    EXPECT_EQ(no_adc.error().message(),
              "BigQuery: no service-account key in keychain and no usable ADC ($CLOUDSDK_CONFIG resolves to " +
                  gcloud.path().string() +
                  "/application_default_credentials.json, but the file does not exist — run `gcloud auth "
                  "application-default login`). Either paste a service-account JSON in the connection wizard or run "
                  "`gcloud auth application-default login`.");
    // The project is checked before credentials are looked for; otherwise this profile would get
    // the same message as the one above.
    EXPECT_EQ(build_engine_from_profile(profile("bigquery", R"({"dataset": "shop"})"), {}).error().message(),
              "BigQuery: project_id missing from saved profile");
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the next line looks for credentials.
    std::ofstream(gcloud.path() / "application_default_credentials.json") << bq.authorized_user_json();
    const auto found = identity::discover_gcp_adc();
    EXPECT_TRUE(found.available);
    EXPECT_EQ(found.credential_kind, GcpCredentialKind::AuthorizedUser);
    // A blank saved key counts as no key, so the build falls back to the default credentials. The
    // setting names differ from the earlier profile on purpose: project_id and projectId are both
    // read, and so are datasetId and dataset.
    auto with_adc = build_engine_from_profile(profile("bigquery", R"({"project_id": "proj", "datasetId": "shop"})"),
                                              {{"credentials_json", "  "}});
    ASSERT_TRUE(with_adc) << with_adc.error().message();
    EXPECT_EQ(with_adc->kind_label, "bigquery");
    EXPECT_EQ(with_adc->tables, std::vector<std::string>{"orders"});
}

TEST_F(RemoteEngineCommands, MongoDbFromTheFormAndFromAProfile) {
    fakes::MongoFake mongo;
    // Orders is inserted before customers, while the expected table list has customers first, so
    // the names are sorted and do not follow insertion.
    mongo.insert("orders", R"({"_id": 1, "status": "open"})");
    mongo.insert("customers", R"({"name": "Ana"})");
    struct Case {
        Json form;
        std::string error;
    };
    const Case refusals[] = {
        {{{"connectionUri", " \t"}, {"database", "shop"}}, "Connection URI is required"},
        {{{"connectionUri", "MONGODB://127.0.0.1"}, {"database", "shop"}},
         "Connection URI must start with mongodb:// or mongodb+srv://"},
        {{{"connectionUri", "mongodb://"}, {"database", "shop"}}, ""},
    };
    for (const auto& c : refusals) {
        const auto got = error("configure_mongodb_engine", c.form);
        // The later failure comes from the driver and its wording is not fixed, so for that case
        // the test just rules out the scheme message.
        if (!c.error.empty()) EXPECT_EQ(got, c.error);
        else EXPECT_NE(got, "Connection URI must start with mongodb:// or mongodb+srv://") << "the bare scheme passes the check";
    }
    EXPECT_EQ(epoch(), 0u);
    EXPECT_EQ(value("configure_mongodb_engine", {{"connectionUri", mongo.uri()}, {"database", "shop"}}),
              Json::array({"customers", "orders"}));
    auto probe = value("probe_connector_capabilities");
    // The language is reported as its own dialect, not as plain sql, although the query below is
    // written as a SELECT.
    EXPECT_EQ(probe["capabilities"]["query_language"], "mongosql");
    auto result = value("execute_query", {{"sql", "SELECT status FROM orders WHERE _id = 1"}});
    EXPECT_EQ(result["rows"], Json::parse(R"([["open"]])"));

    // The URI may contain a password, so it is expected among the secrets and not in the public
    // config. The database name may be saved as mongoDatabase or as database.
    EXPECT_EQ(build_engine_from_profile(profile("mongodb", R"({"mongoDatabase": "shop"})"), {}).error().message(),
              "MongoDB: connection URI not found in keychain");
    // The URI from the secrets gets the same scheme check as the form. It runs before the database
    // name is missed, as this config is empty.
    EXPECT_EQ(build_engine_from_profile(profile("mongodb", "{}"), {{"uri", "postgres://x"}}).error().message(),
              "Connection URI must start with mongodb:// or mongodb+srv://");
    auto built = build_engine_from_profile(profile("mongodb", R"({"database": "shop"})"), {{"uri", mongo.uri()}});
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->kind_label, "mongodb");
    EXPECT_EQ(built->tables, (std::vector<std::string>{"customers", "orders"}));
}

class PostgresCommands : public RemoteEngineCommands {
protected:
    void SetUp() override {
        std::string why;
        // Without a usable server the tests are skipped, not failed. The macro returns from SetUp,
        // so the lines below do not run, and the test body is left out as well.
        if (!server_.start(why)) GTEST_SKIP() << why;
        // These two rows are what later tests count on: the amounts add up to 30.5, and the row
        // count of 2 shows that nothing was deleted.
        server_.exec("CREATE TABLE orders (id int, amount numeric); INSERT INTO orders VALUES (1, 10), (2, 20.5)");
        // The job tests list checkpoints, which are kept in the knowledge base.
        open_kb();
    }
    //! The job's record once it has ended: completed, failed or canceled.
    Json wait_job(const Json& id) {
        Json job;
        EXPECT_TRUE(eventually([&] {
            job = value("get_query_execution_job", {{"jobId", id}});
            auto s = job["status"].get<std::string>();
            return s == "completed" || s == "failed" || s == "canceled";
        }));
        return job;
    }
    PgServer server_;
};

TEST_F(PostgresCommands, ConfigureDescribeProbeAndQuery) {
    EXPECT_EQ(value("configure_postgres_engine", pg_form("127.0.0.1", server_.port(), "postgres")),
              Json::array({"orders"}));
    auto schema = value("get_schema_info");
    EXPECT_EQ(schema["engine_kind"], "postgresql");
    EXPECT_EQ(schema["tables"][0]["columns"][0]["normalized_type"], "int");
    auto probe = value("probe_connector_capabilities");
    EXPECT_EQ(probe["engine_kind"], "postgresql");
    EXPECT_EQ(probe["capabilities"]["provider"], "sql");
    auto result = value("execute_query", {{"sql", "SELECT id, amount FROM orders ORDER BY id"}});
    // The numeric column comes back as JSON numbers, so 10 is compared as 10.0.
    EXPECT_EQ(result["rows"], Json::parse("[[1,10.0],[2,20.5]]"));

    // Redshift speaks the same protocol; only the kind differs.
    EXPECT_EQ(value("configure_redshift_engine", pg_form("127.0.0.1", server_.port(), "postgres")),
              Json::array({"orders"}));
    EXPECT_EQ(value("probe_connector_capabilities")["engine_kind"], "redshift");

    // A refused login is answered, and the Redshift engine stays active.
    const auto refused =
        error("configure_postgres_engine", pg_form("127.0.0.1", server_.port(), "postgres", "not-the-password"));
    EXPECT_NE(refused.find("password authentication failed"), std::string::npos) << refused;
    // The new engine replaces the old one only after its connection has succeeded, so a refused
    // login leaves the session usable.
    EXPECT_EQ(value("get_analytical_session")["engineKind"], "redshift");
}

// The add-source form's probe connects with the settings typed, not with the
// engine that happens to be active, and leaves the session alone.
TEST_F(PostgresCommands, SettingsProbeTriesTheTypedConnectionOnly) {
    // Builds the text of a saved profile. The login name is under user here, while the forms use
    // username.
    const auto config = [&](int port) {
        return to_json_text(Json{{"host", "127.0.0.1"}, {"port", port}, {"database", "postgres"}, {"user", "korvu"},
                                 {"sslMode", "disable"}});
    };
    const auto secret = [](const std::string& password) { return to_json_text(Json{{"password", password}}); };
    // The settings arrive as two JSON texts, public config and secrets, and the answer combines
    // the capabilities with the number of tables found.
    auto ok = value("probe_connection_settings", {{"provider", "postgres"},
                                                  {"publicConfigJson", config(server_.port())},
                                                  {"secretPayload", secret(PgServer::kPassword)}});
    EXPECT_EQ(ok["engine_kind"], "postgresql");
    EXPECT_EQ(ok["capabilities"]["provider"], "sql");
    EXPECT_EQ(ok["table_count"], 1);
    EXPECT_EQ(epoch(), 0u) << "a probe never makes its engine the active one";
    EXPECT_TRUE(value("get_analytical_session")["engineKind"].is_null());

    struct Case {
        const char* what;
        Json args;
        std::string reason;
    };
    // An unusual value that would not occur in an error message by chance, so finding it there can
    // only mean that the password was passed through.
    const std::string wrong = "Wr0ng-probe-secret";
    // The three cases fail at different stages: at the login, when connecting to a port nobody
    // listens on, and while reading the secrets, where [1] is valid JSON but not an object.
    const Case cases[] = {
        {"wrong password",
         {{"provider", "postgres"}, {"publicConfigJson", config(server_.port())}, {"secretPayload", secret(wrong)}},
         "password authentication failed"},
        {"nothing listens on the port",
         {{"provider", "redshift"}, {"publicConfigJson", config(testsupport::free_loopback_port())}, {"secretPayload", secret(wrong)}},
         "Connection refused"},
        {"secret document that is no object",
         {{"provider", "postgres"}, {"publicConfigJson", config(server_.port())}, {"secretPayload", "[1]"}},
         "Secret payload must be a JSON object of texts"},
    };
    for (const auto& c : cases) {
        const auto text = error("probe_connection_settings", c.args);
        EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(text.find(wrong), std::string::npos) << c.what << ": the typed password is hidden";
    }
    EXPECT_EQ(epoch(), 0u);
}

TEST_F(PostgresCommands, JobsRunAndCancelOnTheServer) {
    // Calls the dispatcher directly because the table list does not matter here, and stops the
    // test at once if the connection fails.
    ASSERT_TRUE(dispatcher_->invoke_blocking("configure_postgres_engine",
                                             pg_form("127.0.0.1", server_.port(), "postgres")).ok);
    auto job = value("submit_query_execution_job", {{"sql", "SELECT sum(amount) AS total FROM orders"}});
    EXPECT_EQ(wait_job(job["job_id"])["status"], "completed");
    auto result = value("get_query_execution_result", {{"jobId", job["job_id"]}});
    // 10 + 20.5 from the two rows inserted in SetUp.
    EXPECT_EQ(result["result"]["rows"], Json::parse("[[30.5]]"));
    auto checkpoints = value("list_query_job_checkpoints", {{"jobId", job["job_id"]}});
    ASSERT_EQ(checkpoints.size(), 3u);
    // The list begins with the last step of the job; status_transition and submitted are the other
    // two.
    EXPECT_EQ(checkpoints[0]["checkpoint_name"], "finished");

    // The sleep lasts 60 s, but eventually gives up after 20 s. The wait below can thus succeed
    // only if the cancel cuts the query short.
    auto slow = value("submit_query_execution_job", {{"sql", "SELECT pg_sleep(60)"}});
    ASSERT_TRUE(eventually([&] {
        return value("get_query_execution_job", {{"jobId", slow["job_id"]}})["status"] == "running";
    }));
    // Give the statement time to reach the server before it is cancelled there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(value("cancel_query_execution_job", {{"jobId", slow["job_id"]}})["status"], "cancel_requested");
    auto ended = wait_job(slow["job_id"]);
    EXPECT_EQ(ended["status"], "canceled");
    EXPECT_EQ(ended["error_info"]["code"], "query_canceled");
    // The server really stopped it: no pg_sleep is left running.
    ASSERT_TRUE(eventually([&] {
        // The text of this counting query also contains the pg_sleep pattern, but LIKE has no
        // leading wildcard and the text starts differently, so it does not count itself. Polling
        // allows for the moment the backend needs to stop.
        auto r = value("execute_query", {{"sql", "SELECT count(*) FROM pg_stat_activity WHERE query LIKE "
                                                 "'SELECT pg_sleep(60)%' AND state = 'active'"}});
        return r["rows"][0][0] == 0;
    }));
    // A completed job can be retried too, not just a failed one.
    auto retried = value("retry_query_execution_job", {{"jobId", job["job_id"]}});
    EXPECT_EQ(wait_job(retried["job_id"])["status"], "completed");
    // The first job, the cancelled one and the retry make three.
    EXPECT_GE(value("list_query_execution_jobs", {{"limit", 10}}).size(), 3u);
}

// The Ask turn submits the SQL a model wrote with `readOnly`: a database
// function that writes changes nothing, a setting it makes does not outlive the
// job, a retry stays read-only, and SQL Lab's jobs (no flag) write as before.
TEST_F(PostgresCommands, ReadOnlyJobsLeaveDataAndTheConnectionAsTheyWere) {
    // Both functions hide their effect behind a plain SELECT, so the text alone does not give it
    // away. The false passed to set_config makes the setting last for the session instead of the
    // transaction, and the quotes are doubled because the function body is itself a quoted string.
    server_.exec("CREATE TABLE stats (n int); INSERT INTO stats VALUES (1);"
                 "CREATE FUNCTION refresh_stats() RETURNS int LANGUAGE sql AS "
                 "'UPDATE stats SET n = n + 1 RETURNING n';"
                 "CREATE FUNCTION go_read_only() RETURNS text LANGUAGE sql AS "
                 "'SELECT set_config(''default_transaction_read_only'', ''on'', false)'");
    ASSERT_TRUE(dispatcher_->invoke_blocking("configure_postgres_engine",
                                             pg_form("127.0.0.1", server_.port(), "postgres")).ok);
    auto run = [&](const std::string& sql, std::optional<bool> read_only) {
        Json args = {{"sql", sql}};
        // Leaving the flag out differs from sending false, so that a job can be submitted just as
        // a client that does not know the flag would do it.
        if (read_only) args["readOnly"] = *read_only;
        return wait_job(value("submit_query_execution_job", args)["job_id"]);
    };
    const Json refused = run("SELECT refresh_stats()", true);
    EXPECT_EQ(refused["status"], "failed");
    // The message comes from the server: the function call passes the text check, and the
    // read-only transaction is what stops the UPDATE.
    EXPECT_NE(to_json_text(refused["error"]).find("read-only transaction"), std::string::npos) << refused.dump();
    // No flag is passed with the retry, so the new job has to take it from the original. Otherwise
    // it would run the same UPDATE and succeed.
    const Json retried = value("retry_query_execution_job", {{"jobId", refused["job_id"]}});
    EXPECT_EQ(wait_job(retried["job_id"])["status"], "failed");
    // Turning the session read-only from a model's job would stop the person's writes later.
    // Wrapped in a function of the database, since set_config itself is refused.
    const Json set = run("SELECT go_read_only() AS v", true);
    EXPECT_EQ(set["status"], "completed") << set.dump();
    // The value is still 1 after the refused job and its retry.
    EXPECT_EQ(run("SELECT n FROM stats", false)["result"]["rows"], Json::parse("[[1]]"));

    // The same statement without the flag does write and raises n from 1 to 2. It also shows that
    // the setting made by go_read_only is gone, as the UPDATE would fail under it.
    const Json written = run("SELECT refresh_stats()", std::nullopt);
    EXPECT_EQ(written["status"], "completed") << written.dump();
    EXPECT_EQ(written["result"]["rows"], Json::parse("[[2]]"));
    // Reads the setting back as well, through the direct query command and not through a job.
    EXPECT_EQ(value("execute_query", {{"sql", "SHOW default_transaction_read_only"}})["rows"],
              Json::parse(R"([["off"]])"));
}

// The read-only flag is checked where the job runs, not only by a command the
// page calls first: server files, large objects, settings reloads and locks
// that no rollback undoes are refused before the server sees the text, and a
// job that is not one query fails the same way.
TEST_F(PostgresCommands, ReadOnlyJobsRefuseServerFunctionsBeforeTheServerSeesThem) {
    ASSERT_TRUE(dispatcher_->invoke_blocking("configure_postgres_engine",
                                             pg_form("127.0.0.1", server_.port(), "postgres")).ok);
    struct Case {
        std::string sql;
        std::string reason;
    };
    // The cases include a function used as a table source and one with a schema prefix inside a
    // subquery, so a check of the outer select list would not be enough. The last two are refused
    // for their form: two statements, and a statement that is not a query.
    const Case cases[] = {
        {"SELECT pg_read_file('/etc/hostname')", "function pg_read_file is not allowed"},
        {"SELECT lo_import('/etc/hostname')", "function lo_import is not allowed"},
        {"SELECT * FROM pg_ls_dir('.')", "pg_ls_dir"},
        {"SELECT pg_reload_conf()", "function pg_reload_conf is not allowed"},
        {"SELECT pg_advisory_lock(1)", "function pg_advisory_lock is not allowed"},
        {"SELECT 1 FROM orders WHERE id IN (SELECT pg_catalog.pg_advisory_lock(2))", "pg_advisory_lock"},
        {"SELECT 1; SELECT 2", "exactly one query"},
        {"DELETE FROM orders", "not a query"},
    };
    for (const auto& c : cases) {
        const Json job = wait_job(value("submit_query_execution_job", {{"sql", c.sql}, {"readOnly", true}})["job_id"]);
        EXPECT_EQ(job["status"], "failed") << c.sql;
        EXPECT_NE(to_json_text(job["error"]).find(c.reason), std::string::npos) << c.sql << ": " << job.dump();
    }
    // Nothing reached the server: no lock is held, no large object made, and
    // the rows are all there.
    auto held = value("execute_query", {{"sql", "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'"}});
    // Session-level advisory locks are not released by a rollback, so one taken by a refused job
    // would still be listed here.
    EXPECT_EQ(held["rows"], Json::parse("[[0]]"));
    // Each large object has a row in this catalogue, so a count of 0 means that lo_import did not
    // create one.
    EXPECT_EQ(value("execute_query", {{"sql", "SELECT count(*) FROM pg_largeobject_metadata"}})["rows"],
              Json::parse("[[0]]"));
    // Both rows are left, so the DELETE had no effect.
    EXPECT_EQ(value("execute_query", {{"sql", "SELECT count(*) FROM orders"}})["rows"], Json::parse("[[2]]"));
    // The same text without the flag is the person's own SQL and runs.
    const Json own = wait_job(value("submit_query_execution_job", {{"sql", "SELECT pg_try_advisory_lock(5) AS got"}})["job_id"]);
    EXPECT_EQ(own["status"], "completed") << own.dump();
    // The function returns true when it obtains the lock, so the job really ran on the server.
    EXPECT_EQ(own["result"]["rows"], Json::parse("[[true]]"));
}

TEST_F(PostgresCommands, SavedProfileBuildsWithItsSecret) {
    // Saved settings may be loosely typed. The port is text with a leading plus sign and still has
    // to be read as a number, and the empty user must give way to username, or the login would
    // fail.
    const std::string config = R"({"host": "127.0.0.1", "port": ")" + std::string("+") +
                               std::to_string(server_.port()) + R"(", "database": "postgres", "user": "", "username": "korvu"})";
    auto built = build_engine_from_profile(profile("postgres", config), {{"password", PgServer::kPassword}});
    ASSERT_TRUE(built) << built.error().message();
    // The label names the provider as the profile spells it, while the engine calls its own kind
    // postgresql.
    EXPECT_EQ(built->kind_label, "postgres");
    EXPECT_EQ(built->tables, std::vector<std::string>{"orders"});
    EXPECT_EQ(built->engine->engine_kind_name(), "postgresql");
    // The same config also works for Redshift up to the login, so the wrong password is what fails
    // here.
    auto wrong = build_engine_from_profile(profile("redshift", config), {{"password", "Secret-Value-123"}});
    ASSERT_FALSE(wrong);
    // The error may be shown to the user or logged, so it must not repeat the secret it was given.
    EXPECT_EQ(wrong.error().message().find("Secret-Value-123"), std::string::npos);
}

}  // namespace
}  // namespace korvu
