#include "app/util/redaction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvu {
namespace {

struct RedactCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(UtilRedaction, HidesUrlPasswordsLongTokensAndSecretPairs) {
    const std::string t47(47, 'a');
    const std::string t48 = std::string(40, 'A') + "0+/=_-zz";
    const std::vector<RedactCase> cases = {
        {"url password, user kept",
         "could not connect to postgresql://alice:hunter2@db.example:5432/app",
         "could not connect to postgresql://alice:[REDACTED]@db.example:5432/app"},
        {"scheme in capitals", "POSTGRES://bob:pw@h", "POSTGRES://bob:[REDACTED]@h"},
        {"user without password untouched", "postgresql://alice@db:5432/app", "postgresql://alice@db:5432/app"},
        {"two urls", "a://u:p@h b://v:q@k", "a://u:[REDACTED]@h b://v:[REDACTED]@k"},
        {"48-char token hidden", "token " + t48 + " end", "token [REDACTED] end"},
        {"47-char run kept", "id " + t47 + " end", "id " + t47 + " end"},
        {"letters only, 60 long", std::string(60, 'x'), "[REDACTED]"},
        {"token cut by dots stays", std::string(30, 'a') + "." + std::string(30, 'b'),
         std::string(30, 'a') + "." + std::string(30, 'b')},
        {"no match unchanged", "relation \"users\" does not exist", "relation \"users\" does not exist"},
        {"libpq keyword password", "host=db user=alice password=s3cr3t dbname=app",
         "host=db user=alice password=[REDACTED] dbname=app"},
        {"quoted keyword value with blank", "password='a b c' user=x", "password=[REDACTED] user=x"},
        {"url query token", "GET /v1?access_token=abc123&page=2", "GET /v1?access_token=[REDACTED]&page=2"},
        {"api key with blanks around =", "API_KEY = zzz9", "API_KEY = [REDACTED]"},
        {"client secret", "client_secret=xyz;tenant=t", "client_secret=[REDACTED];tenant=t"},
        {"credential word", "credentials=abc", "credentials=[REDACTED]"},
        {"json string pair", R"({"user":"a","password":"p\"w"})", R"({"user":"a","password":"[REDACTED]"})"},
        {"json pair with blanks", R"({"apiKey" : "k1", "n": 1})", R"({"apiKey" : "[REDACTED]", "n": 1})"},
        {"json number value", R"({"pin_token":1234})", R"({"pin_token":"[REDACTED]"})"},
        {"json value named key is not a key",
         R"({"note":"key","v":"x"})", R"({"note":"key","v":"x"})"},
        {"identifier keys stay readable", "profile_key=pg_main workspace_key=ws_1 primary-key=id",
         "profile_key=pg_main workspace_key=ws_1 primary-key=id"},
        {"identifier keys in json stay readable", R"({"profileKey":"pg","workspaceKey":"ws","profile_key":"p"})",
         R"({"profileKey":"pg","workspaceKey":"ws","profile_key":"p"})"},
        {"secret keys beside an identifier key",
         "profile_key=pg api_key=a1 apiKey=b2 secret_key=c3 private_key=d4 access_key=e5 key=f6",
         "profile_key=pg api_key=[REDACTED] apiKey=[REDACTED] secret_key=[REDACTED] private_key=[REDACTED] "
         "access_key=[REDACTED] key=[REDACTED]"},
        {"secret key named after a profile", R"({"profile_api_key":"k","profileSecret":"s"})",
         R"({"profile_api_key":"[REDACTED]","profileSecret":"[REDACTED]"})"},
        {"postgres key detail untouched", "DETAIL:  Key (id)=(1) already exists.",
         "DETAIL:  Key (id)=(1) already exists."},
        {"unicode blank ends url password", "x://u:pw\u2003@h", "x://u:pw\u2003@h"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.input), c.expected) << c.name;
}

// Secrets go by what they are; an error that names the fields to fill in, a
// path or an identifier keeps its words however long the run of them is.
TEST(UtilRedaction, HidesSecretsByWhatTheyAreAndKeepsRunsOfWords) {
    const std::string fields = "region/application_id/execution_role_arn/s3_staging_bucket";
    const std::vector<RedactCase> kept = {
        {"field list of a run target",
         "AWS EMR Serverless RunTarget is not configured (set configured:true and " + fields + " in config_json)", ""},
        {"camelCase field list", "expected regionName/applicationId/executionRoleArn/stagingBucketName", ""},
        {"path of words", "cannot open /home/analyst/projects/quarterly_revenue_dashboard/exports/v2", ""},
        {"dated path", "missing /warehouse/raw/orders/2024/06/30/part_0001/incoming_files_ARN", ""},
        {"kebab identifier", "job nightly-warehouse-refresh-for-the-finance-team-of-emea failed", ""},
        {"snake identifier in capitals", "env KORVU_PIPELINE_DEFAULT_RUN_TARGET_PROFILE_NAME_OVERRIDE unset", ""},
        {"prose about bearer tokens", "the bearer token was rejected: Bearer realm", ""},
        {"truncated key id hint", "principal AKIA\u2026 and AKIAEXAMPLE", ""},
    };
    for (const auto& c : kept) EXPECT_EQ(redact_secrets(c.input), c.input) << c.name;

    const std::vector<RedactCase> hidden = {
        {"PEM body with slashes", "key MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7/9xZq/end",
         "key [REDACTED]"},
        {"Base64url blob with _ and -", "got dGhpc19pc19ub3RfYV9yZWFsX2tleV9fXzEyMzQ1Njc4OTA_-QmFzZTY0dXJs",
         "got [REDACTED]"},
        {"hex digest", "sig " + std::string(32, 'a') + std::string(32, '7'), "sig [REDACTED]"},
        {"words joined by plus are Base64", "v region+application+execution+role+staging+bucket+name",
         "v [REDACTED]"},
        {"padding marks Base64", "v region/application/execution/role/staging/bucket==", "v [REDACTED]"},
        {"one piece too long for a word", "at/" + std::string(60, 'x') + "/end", "[REDACTED]"},
        {"case changing at random", "x kQZpwRTyuIOpaS/dFGhjKLzxC/vbNMqwERtyUIopASdfgHJmm", "x [REDACTED]"},
        {"digits inside pieces", "x a1b2c3d4e5/f6g7h8i9j0/k1l2m3n4o5/p6q7r8s9t0/u1v2w3x4", "x [REDACTED]"},
        {"short bearer credential", "Authorization: Bearer abc123XYZ", "Authorization: Bearer [REDACTED]"},
        {"bearer credential without digits", "bearer AbCdEfGhIjKlMnOpQr rejected", "bearer [REDACTED] rejected"},
        {"JWT cut by dots", "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl ok", "jwt [REDACTED] ok"},
        {"AWS access key id", "id AKIAZ7Q2W4E6R8T0Y1U3, temp ASIAZ7Q2W4E6R8T0Y1U3", "id [REDACTED], temp [REDACTED]"},
        {"secret pair whose value reads as words", "client_secret=" + fields, "client_secret=[REDACTED]"},
        {"json token whose value reads as words", R"({"token":")" + fields + R"("})",
         R"({"token":"[REDACTED]"})"},
    };
    for (const auto& c : hidden) EXPECT_EQ(redact_secrets(c.input), c.expected) << c.name;
}

TEST(UtilRedaction, InvalidUtf8PassesThroughTheRules) {
    std::string text = "bad \xff\xfe bytes postgresql://u:pw@h ";
    text += std::string(50, 'Q');
    EXPECT_EQ(redact_secrets(text), "bad \xff\xfe bytes postgresql://u:[REDACTED]@h [REDACTED]");
    // A broken byte right before a pair's name still lets the name start there.
    EXPECT_EQ(redact_secrets("\xffpassword=x y"), "\xffpassword=[REDACTED] y");
    EXPECT_EQ(redact_secrets("a\xff\"token\":\"v\""), "a\xff\"token\":\"[REDACTED]\"");
}

// Driver errors can quote whole literals; the pair rules must stay linear in
// the text so that such an error still comes back (and comes back redacted).
TEST(UtilRedaction, LongTextsAreRedactedWithoutBacktrackingBlowUp) {
    const std::string blob(200000, 'a');
    std::string keys;
    for (int i = 0; i < 20000; ++i) keys += "key";
    const std::vector<RedactCase> cases = {
        {"pair before a long run that = follows", "password=hunter2 " + blob + "=1",
         "password=[REDACTED] [REDACTED]"},
        {"pair after a long run", blob + " x token=abc", "[REDACTED] x token=[REDACTED]"},
        {"json pair after a long quoted text", "\"" + blob + "\",\"apiKey\":\"k1\"",
         "\"[REDACTED]\",\"apiKey\":\"[REDACTED]\""},
        {"name full of secret words, unclosed value", "\"" + keys + "\":\"v", "\"[REDACTED]\":\"v"},
        {"a run full of JWT headers", [] {
             std::string j;
             for (int i = 0; i < 60000; ++i) j += "eyJ";
             return j + ".x";
         }(),
         "[REDACTED].x"},
        {"many urls without an at sign", [] {
             std::string u;
             for (int i = 0; i < 20000; ++i) u += "://a:b";
             return u;
         }(),
         [] {
             std::string u;
             for (int i = 0; i < 20000; ++i) u += "://a:b";
             return u;
         }()},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.input), c.expected) << c.name;
}

TEST(UtilRedaction, HidesValuesOfTheSecretDocument) {
    auto values = secret_values_of_document(
        R"({"password":"Tr0ub4dor&3","nested":{"sa_key":"-----BEGIN KEY-----"},"list":["abcd"],"x":"ab"})");
    ASSERT_EQ(values.size(), 4u);
    // The driver repeats a fragment of the string it could not parse.
    const std::string msg =
        "missing \"=\" after \"Tr0ub4dor&3\" in connection info string; pem -----BEGIN KEY----- abcd ab";
    EXPECT_EQ(redact_secrets(msg, values),
              "missing \"=\" after \"[REDACTED]\" in connection info string; pem [REDACTED] [REDACTED] ab");
    // A secret that contains another is hidden whole.
    std::vector<std::string> nested = {"pass", "password123"};
    EXPECT_EQ(redact_secrets("got password123 and pass", nested), "got [REDACTED] and [REDACTED]");
    // A raw, non-JSON secret is hidden as one value.
    EXPECT_EQ(secret_values_of_document("rawtoken!"), std::vector<std::string>{"rawtoken!"});
    EXPECT_TRUE(secret_values_of_document("").empty());
}

TEST(UtilRedaction, ErrorMessageIsOutermostOnlyAndChainIsRedacted) {
    Error err = Error("dial postgresql://u:pw@h failed").context("engine build failed");
    EXPECT_EQ(redact_error_message(Error("conn postgresql://u:pw@h")), "conn postgresql://u:[REDACTED]@h");
    EXPECT_EQ(redact_error_message(err), "engine build failed");

    Error three = Error("root token=abc").context("middle").context("top");
    testing::internal::CaptureStderr();
    std::string chain = format_error_chain(three);
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chain, "top\n  caused by: middle\n  caused by: root token=[REDACTED]");
    EXPECT_EQ(written, "[identity] " + chain + "\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(format_error_chain(Error("alone")), "alone");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[identity] alone\n");
}

}  // namespace
}  // namespace korvu
