// The AWS and Google credential discoveries over a private folder and a made-up
// environment, the INI reader they share, and the commands that answer them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/identity/aws_credentials.hpp"
#include "app/identity/detected_credentials.hpp"
#include "app/identity/gcp_credentials.hpp"
#include "app/identity/ini.hpp"
#include "app/identity/local_files.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu::identity {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'893'456'000;  // 2030-01-01T00:00:00Z

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

//! A home folder in a private temporary folder and an environment of our own.
class AwsDiscovery : public ::testing::Test {
protected:
    AwsDiscoveryEnv env() {
        AwsDiscoveryEnv e = real_aws_discovery_env();
        e.env_var = [this](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        e.aws_config_dir = [this] { return aws(); };
        e.unix_now_secs = [] { return kNow; };
        return e;
    }
    fs::path aws() const { return dir_.path() / ".aws"; }
    Json run(AwsFoundKeys* keys = nullptr) { return records::encode(discover_aws_credentials(env(), keys)); }

    testing::TempDir dir_;
    std::map<std::string, std::string> vars;
};

TEST_F(AwsDiscovery, EnvironmentKeysDecideAlone) {
    // A credentials file that would answer otherwise is never read.
    write(aws() / "credentials", "[default]\naws_access_key_id = AKIAFILE\naws_secret_access_key = x\n");
    struct Case {
        std::map<std::string, std::string> vars;
        Json expected;
    };
    const std::vector<Case> cases = {
        {{{"AWS_ACCESS_KEY_ID", " AKIAEXAMPLE "}, {"AWS_SECRET_ACCESS_KEY", "s"}},
         {{"available", true}, {"source", "environment_variable"}, {"principal_hint", "AKIA…"},
          {"credential_kind", "static_keys"}, {"valid", true}}},
        {{{"AWS_ACCESS_KEY_ID", "AKIAEXAMPLE"}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_SESSION_TOKEN", "t"}},
         {{"available", true}, {"source", "environment_variable"}, {"principal_hint", "AKIA…"},
          {"credential_kind", "static_keys_with_session"}, {"valid", true}}},
        {{{"AWS_ACCESS_KEY_ID", "AKIAEXAMPLE"}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_SESSION_TOKEN", " \t"}},
         {{"available", true}, {"source", "environment_variable"}, {"principal_hint", "AKIA…"},
          {"credential_kind", "static_keys"}, {"valid", true}}},
        {{{"AWS_ACCESS_KEY_ID", "AKI"}, {"AWS_SECRET_ACCESS_KEY", "  "}},
         {{"available", false}, {"source", "environment_variable"}, {"principal_hint", "(short key)"},
          {"credential_kind", "static_keys"}, {"valid", false},
          {"error", "$AWS_ACCESS_KEY_ID is set but $AWS_SECRET_ACCESS_KEY is missing"}}},
    };
    for (const auto& c : cases) {
        vars = c.vars;
        EXPECT_EQ(run(), c.expected) << Json(c.vars).dump();
    }
}

TEST_F(AwsDiscovery, SharedCredentialsFileIsFinalOnceItExists) {
    // A valid SSO token is cached throughout: no failure of the file falls through to it.
    write(aws() / "sso" / "cache" / "a.json", R"({"expiresAt":"2031-01-01T00:00:00Z","startUrl":"https://sso"})");
    const fs::path file = aws() / "credentials";
    const std::string path = file.string();
    auto failure = [&](const std::string& profile, const std::string& error) {
        return Json{{"available", false}, {"source", "shared_profile"}, {"profile", profile}, {"path", path},
                    {"valid", false}, {"error", error}};
    };
    struct Case {
        std::string what;
        std::string text;
        std::map<std::string, std::string> vars;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"default profile",
         "# written by aws configure\n[default]\r\naws_access_key_id = AKIAFILEKEY\r\naws_secret_access_key = sec\r\n",
         {},
         {{"available", true}, {"source", "shared_profile"}, {"profile", "default"}, {"path", path},
          {"principal_hint", "default (AKIA…)"}, {"credential_kind", "shared_profile"}, {"valid", true}}},
        {"blank AWS_PROFILE selects default", "[default]\naws_access_key_id=AKIA1\naws_secret_access_key=s\n",
         {{"AWS_PROFILE", "  "}},
         {{"available", true}, {"source", "shared_profile"}, {"profile", "default"}, {"path", path},
          {"principal_hint", "default (AKIA…)"}, {"credential_kind", "shared_profile"}, {"valid", true}}},
        {"[profile default] is another name", "[profile default]\naws_access_key_id=AKIA1\naws_secret_access_key=s\n",
         {}, failure("default", "profile `default` not found in credentials file")},
        {"section names keep their case", "[Dev]\naws_access_key_id=AKIA1\naws_secret_access_key=s\n",
         {{"AWS_PROFILE", "dev"}}, failure("dev", "profile `dev` not found in credentials file")},
        {"blank secret", "[default]\naws_access_key_id=AKIA1\naws_secret_access_key=   \n", {},
         failure("default", "profile is missing aws_access_key_id or aws_secret_access_key")},
        {"not INI", "[default]\njust words\n", {},
         failure("default", "AWS credentials file is malformed INI: line 2: expected `key = value`")},
    };
    for (const auto& c : cases) {
        write(file, c.text);
        vars = c.vars;
        EXPECT_EQ(run(), c.expected) << c.what;
    }

    // A folder where the file should be exists but cannot be read as one.
    fs::remove(file);
    fs::create_directories(file);
    vars.clear();
    auto got = run();
    EXPECT_TRUE(got["error"].get<std::string>().starts_with("failed to read AWS credentials file: ")) << got;
}

TEST_F(AwsDiscovery, SsoCacheTakesTheFirstUnexpiredTokenInNameOrder) {
    // A named credentials file that does not exist sends discovery to the cache without a word about it.
    vars["AWS_SHARED_CREDENTIALS_FILE"] = (dir_.path() / "nope").string();
    const fs::path cache = aws() / "sso" / "cache";
    write(cache / "0-expired-now.json", R"({"expiresAt":"2030-01-01T00:00:00Z","startUrl":"old"})");
    write(cache / "1-capital.JSON", R"({"expiresAt":"2031-01-01T00:00:00Z","startUrl":"capital"})");
    write(cache / "2-broken.json", "{not json");
    write(cache / "3-array.json", "[]");
    write(cache / "4-offset.json", R"({"expiresAt":"2031-01-01T00:00:00+02:00","startUrl":"offset"})");
    write(cache / "5-numeric.json", R"({"expiresAt":1924992000,"startUrl":"numeric"})");
    write(cache / ".json", R"({"expiresAt":"2031-01-01T00:00:00Z","startUrl":"dotfile"})");
    write(cache / "6-valid.ext_json", R"({"expiresAt":" 2030-01-01T00:00:01.5Z ","region":"eu-west-1"})");
    write(cache / "7-later.json", R"({"expiresAt":"2031-01-01T00:00:00Z","startUrl":"later"})");
    EXPECT_EQ(run(), (Json{{"available", true}, {"source", "sso_cache"}, {"path", (cache / "6-valid.ext_json").string()},
                           {"principal_hint", "eu-west-1"}, {"credential_kind", "sso_session"}, {"valid", true}}));

    fs::remove(cache / "6-valid.ext_json");
    write(cache / "7-later.json", R"({"expiresAt":"2031-01-01T00:00:00+0000"})");
    EXPECT_EQ(run()["principal_hint"], "aws sso session");

    // An SSO session has no keys to hand to a connection.
    AwsFoundKeys keys;
    EXPECT_EQ(run(&keys)["available"], true);
    EXPECT_TRUE(keys.access_key_id.empty());
}

TEST_F(AwsDiscovery, NothingFoundCarriesOnlyTheFlagsAndTheError) {
    EXPECT_EQ(run().dump(),
              R"({"available":false,"valid":false,"error":"no AWS credentials found — set AWS_ACCESS_KEY_ID / run `aws configure` / run `aws sso login`"})");
}

TEST(AwsExpiry, ReadsTheCacheTimeForms) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> secs;
    };
    const std::vector<Case> cases = {
        {"2030-01-01T00:00:00Z", 1'893'456'000},
        {"2030-01-01", 1'893'456'000},
        {"2030-01-01T00:00:00+00:00", 1'893'456'000},
        {"2030-01-01T00:00:00+0000", 1'893'456'000},
        {"2030-01-01T00:00:00.999Z", 1'893'456'000},
        {"2030-01-01T01", 1'893'459'600},
        {"1969-12-31T23:59:59Z", -1},
        {"2030-13-01T00:00:00Z", 1'893'456'000 + 365 * 86'400},  // month 13 is the next January
        {"2030-01-01T00:00:00+02:00", std::nullopt},
        {"2030-01", std::nullopt},
        {"2030-01-01T", std::nullopt},
        {"2030-01-x1", std::nullopt},
        {"99999999999999999999-01-01", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_sso_expiry(c.text), c.secs) << c.text;
}

TEST(AwsMask, ShowsFourBytesAtMost) {
    EXPECT_EQ(mask_access_key(""), "(short key)");
    EXPECT_EQ(mask_access_key("AKI"), "(short key)");
    EXPECT_EQ(mask_access_key("AKIA"), "AKIA…");
    EXPECT_EQ(mask_access_key("AKIAIOSFODNN7EXAMPLE"), "AKIA…");
}

TEST(Ini, SectionsKeysAndRefusals) {
    auto doc = parse_ini("; top\n[a]\nk = v = w\n# c\n[ b ]\nk=1\n[a]\nk = last\n");
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ((*doc)["a"]["k"], "last");
    EXPECT_EQ((*doc)["b"]["k"], "1");
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"k = v\n", "line 1: key `k` outside any section"},
        {"[a\n", "line 1: section header without closing `]`"},
        {"[a]\n\n[]\n", "line 3: empty section name"},
        {"[a]\n= v\n", "line 2: empty key"},
    };
    for (const auto& [text, error] : bad) {
        auto r = parse_ini(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message(), error);
    }
}

// --- Google ------------------------------------------------------------------

class GcpDiscovery : public ::testing::Test {
protected:
    Json run() {
        auto env = [this](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        auto def = [this]() -> std::optional<fs::path> { return default_path; };
        return records::encode(discover_gcp_adc_with(env, def, real_gcp_file_ops()));
    }
    testing::TempDir dir_;
    std::map<std::string, std::string> vars;
    std::optional<fs::path> default_path;
};

TEST_F(GcpDiscovery, FirstUsableSettingDecides) {
    const fs::path sdk = dir_.path() / "sdk";
    write(sdk / "application_default_credentials.json", R"({"type":"service_account","client_email":"a@b"})");
    const std::string missing = (dir_.path() / "missing.json").string();
    default_path = dir_.path() / "gcloud" / "application_default_credentials.json";

    vars = {{"GOOGLE_APPLICATION_CREDENTIALS", missing}, {"CLOUDSDK_CONFIG", sdk.string()}};
    EXPECT_EQ(run(), (Json{{"available", false}, {"source", "environment_variable"}, {"path", missing},
                           {"valid_json", false},
                           {"error", "$GOOGLE_APPLICATION_CREDENTIALS points at " + missing +
                                         ", but the file does not exist"}}));

    vars["GOOGLE_APPLICATION_CREDENTIALS"] = " \t ";
    const std::string sdk_file = (sdk / "application_default_credentials.json").string();
    EXPECT_EQ(run(), (Json{{"available", true}, {"source", "cloud_sdk_config"}, {"path", sdk_file},
                           {"principal_hint", "a@b"}, {"credential_kind", "service_account"}, {"valid_json", true}}));

    vars = {{"CLOUDSDK_CONFIG", dir_.path().string()}};
    EXPECT_EQ(run()["error"], "$CLOUDSDK_CONFIG resolves to " +
                                  (dir_.path() / "application_default_credentials.json").string() +
                                  ", but the file does not exist — run `gcloud auth application-default login`");

    vars.clear();
    EXPECT_EQ(run()["error"], "no ADC file at " + default_path->string() +
                                  " — run `gcloud auth application-default login` to create one");
    default_path.reset();
    EXPECT_EQ(run().dump(),
              R"({"available":false,"valid_json":false,"error":"could not resolve a home directory; set GOOGLE_APPLICATION_CREDENTIALS to a JSON path"})");
}

TEST_F(GcpDiscovery, FileContentsGiveKindAndHint) {
    const fs::path file = dir_.path() / "adc.json";
    vars = {{"GOOGLE_APPLICATION_CREDENTIALS", file.string()}};
    struct Case {
        std::string text;
        Json kind;          // null: not available
        Json hint;          // null: no hint
    };
    const std::vector<Case> cases = {
        {R"({"type":"authorized_user","account":"me@x","client_id":"c","refresh_token":"SECRET"})", "authorized_user", "me@x"},
        {R"({"type":"authorized_user","client_id":"c1","client_secret":"SECRET"})", "authorized_user", "client_id=c1"},
        {R"({"type":"authorized_user"})", "authorized_user", nullptr},
        {R"({"type":"service_account","client_email":"sa@p","private_key":"SECRET"})", "service_account", "sa@p"},
        {R"({"type":"service_account","client_email":7})", "service_account", nullptr},
        {R"({"type":"external_account","audience":"//iam/aud"})", "external_account", "//iam/aud"},
        {R"({"type":"impersonated_service_account","service_account_impersonation_url":"https://iam/v1/projects/-/serviceAccounts/sa@p.iam:generateAccessToken"})",
         "impersonated_service_account", "sa@p.iam"},
        {R"({"type":"impersonated_service_account","service_account_impersonation_url":"https://iam/x"})",
         "impersonated_service_account", nullptr},
        {R"({"client_email":"x"})", "unknown", nullptr},
        {R"({"type":"Service_Account"})", "unknown", nullptr},
        {"[1,2]", nullptr, nullptr},
        {"{broken", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        write(file, c.text);
        const Json got = run();
        SCOPED_TRACE(c.text);
        EXPECT_EQ(got.dump().find("SECRET"), std::string::npos);
        if (c.kind.is_null()) {
            EXPECT_EQ(got, (Json{{"available", false}, {"source", "environment_variable"}, {"path", file.string()},
                                 {"valid_json", false}, {"error", "ADC file exists but failed to parse as JSON"}}));
            continue;
        }
        EXPECT_EQ(got["available"], true);
        EXPECT_EQ(got["valid_json"], true);
        EXPECT_EQ(got["credential_kind"], c.kind);
        EXPECT_EQ(got.contains("principal_hint") ? got["principal_hint"] : Json(), c.hint);
        EXPECT_FALSE(got.contains("error"));
    }

    // A folder named as the file is a missing file.
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_EQ(run()["error"], "$GOOGLE_APPLICATION_CREDENTIALS points at " + file.string() + ", but the file does not exist");
}

TEST(GcpImpersonation, AccountFromUrl) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"https://x/v1/projects/-/serviceAccounts/a@b:generateAccessToken", "a@b"},
        {"https://x/serviceAccounts/a@b", "a@b"},
        {"https://x/serviceAccounts/a@b/serviceAccounts/c@d", "a@b"},
        {"https://x/serviceAccounts/:m", std::nullopt},
        {"https://x/serviceaccounts/a@b", std::nullopt},
    };
    for (const auto& [url, account] : cases) EXPECT_EQ(impersonated_account_from_url(url), account) << url;
}

// --- The secret a connection takes from what was found --------------------

TEST_F(AwsDiscovery, DetectedSecretTakesOnlyAvailableKeysByConnectorWords) {
    testing::TempDir other;
    const fs::path adc = other.path() / "adc.json";
    write(adc, R"({"type":"service_account","private_key":"k"})");
    GcpCredentialDetection gcp_found;
    gcp_found.available = gcp_found.valid_json = true;
    gcp_found.path = adc.string();
    auto gcp = [&] { return gcp_found; };

    write(aws() / "credentials",
          "[default]\naws_access_key_id = AKIAFILE\naws_secret_access_key = fsecret\naws_session_token = ftoken\n");
    using Doc = std::map<std::string, std::string>;
    const Doc aws_doc = {{"access_key_id", "AKIAFILE"}, {"secret_access_key", "fsecret"}, {"session_token", "ftoken"}};
    const Doc gcp_doc = {{"credentials_json", R"({"type":"service_account","private_key":"k"})"}};
    Doc both = aws_doc;
    both.insert(gcp_doc.begin(), gcp_doc.end());
    const std::vector<std::pair<std::string, Doc>> cases = {
        {"postgres", {}}, {"S3", aws_doc}, {"aws_glue", aws_doc}, {"redshift-serverless", aws_doc},
        {"BigQuery", gcp_doc}, {"gcp", gcp_doc}, {"gcs", {}}, {"s3_to_bigquery", both},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(detected_connection_secret(id, env(), gcp), expected) << id;

    // Environment keys win over the file; a blank token is none.
    vars = {{"AWS_ACCESS_KEY_ID", " AKIAENV "}, {"AWS_SECRET_ACCESS_KEY", "esecret"}, {"AWS_SESSION_TOKEN", " "}};
    EXPECT_EQ(detected_connection_secret("s3", env(), gcp), (Doc{{"access_key_id", "AKIAENV"}, {"secret_access_key", "esecret"}}));

    // Nothing stored from a source that is not available.
    vars = {{"AWS_ACCESS_KEY_ID", "AKIAENV"}};
    gcp_found.available = false;
    EXPECT_EQ(detected_connection_secret("s3 bigquery", env(), gcp), Doc{});
}

}  // namespace
}  // namespace korvu::identity
