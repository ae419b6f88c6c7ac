// Where a Google run target's credential document comes from, and the
// documents that are refused before any token is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/run_targets/google_credentials.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/scoped_tmpdir.hpp"

namespace korvu {
namespace {

using testsupport::ScopedEnv;

// Checks which source supplies a Google credential document and how bad documents are refused. The
// configured key comes first, then the file named by GOOGLE_APPLICATION_CREDENTIALS, then the
// gcloud file below CLOUDSDK_CONFIG; a blank key or variable counts as unset, but a named file
// that cannot be read ends the search. Each round sets both variables and rebuilds the gcloud
// file, so rounds do not depend on each other.
TEST(GoogleCredentials, DocumentComesFromTheKeyThenTheVariableThenGcloud) {
    test::ScopedTmpdir dir("korvu-adc");
    const std::string gac = dir.path() + "/gac.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(gac) << "GAC";
    std::filesystem::create_directories(dir.path() + "/gcloud");
    const std::string adc = dir.path() + "/gcloud/application_default_credentials.json";
    struct Case {
        const char* name;
        const char* key;
        const char* variable;
        bool adc_file;
        const char* expected;  // the text, or the error's start
    };
    const std::string missing = dir.path() + "/nope.json";
    // The rows hold pointers into gac and missing, so both strings must outlive the table.
    const Case cases[] = {
        {"key wins", "KEY", gac.c_str(), true, "KEY"},
        {"blank key", "  ", gac.c_str(), true, "GAC"},
        {"missing variable file does not fall through", "", missing.c_str(), true,
         "Dataproc: failed to read GOOGLE_APPLICATION_CREDENTIALS at "},
        {"blank variable", "", "  ", true, "ADC"},
        {"no gcloud file", "", nullptr, false, "Dataproc: no service_account_key_json configured and no ADC file at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file left by an earlier round; removing a file that does not exist is no
        // error.
        std::filesystem::remove(adc);
        if (c.adc_file) std::ofstream(adc) << "ADC";
        // Pointing gcloud's directory at the temporary one keeps the machine's real credentials
        // out of the test.
        ScopedEnv var("GOOGLE_APPLICATION_CREDENTIALS", c.variable), config("CLOUDSDK_CONFIG", dir.path() + "/gcloud");
        DataprocConfig cfg;
        cfg.service_account_key_json = c.key;
        auto r = find_gcloud_adc(cfg);
        const std::string got = r ? *r : r.error().message();
        EXPECT_EQ(got.rfind(c.expected, 0), 0u) << got;
    }
}

TEST(GoogleCredentials, RefusedDocuments) {
    struct Case {
        const char* key;
        const char* expected;
    };
    // A document without a type is read as a service account, so {"client_email":"a@b"} fails for
    // its other fields and not for the missing type.
    const Case cases[] = {
        {"not json", "invalid GCP credential JSON: "},
        {R"({"type":"external_account"})", "GCP credential type `external_account` is not supported."},
        {R"({"client_email":"a@b"})", "invalid service-account JSON: "},
        {R"({"type":"authorized_user"})", "invalid authorized-user JSON: "},
    };
    for (const auto& c : cases) {
        DataprocConfig cfg;
        cfg.service_account_key_json = c.key;
        auto r = dataproc_access_token(cfg);
        // Must stop the test here, because the next line reads the error, which a success does not
        // have.
        ASSERT_FALSE(r) << c.key;
        EXPECT_EQ(r.error().message().rfind(c.expected, 0), 0u) << r.error().message();
    }
    // The key is malformed JSON, and the failure has to surface while the client is built, under
    // BigQuery's own prefix.
    BigQueryRunTargetConfig bq{"p", "d", "{not a key"};
    auto engine = bigquery_run_target_client(bq);
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().message().rfind("BigQuery client init failed: ", 0), 0u);
}

}  // namespace
}  // namespace korvu
