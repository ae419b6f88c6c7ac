// Digests and the two SigV4 forms against published vectors, and where the
// run targets find AWS keys.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "app/run_targets/aws_signing.hpp"
#include "query_engine/object_store/store.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/scoped_tmpdir.hpp"

namespace korvu {
namespace {

using testsupport::ScopedEnv;

// Pins SHA-256, HMAC-SHA256 and SigV4 signatures to fixed expected strings, then checks the two
// lookups that supply AWS keys. The signatures are built from the digests, so a failure here
// usually explains failures in the SigV4 tests. Signing takes its date as input and gives the same
// result on any day. The key tests run rows of cases, each with its own environment, and flatten
// either the keys or the error message into one string that is compared by its start.
TEST(Digests, MatchPublishedVectors) {
    EXPECT_EQ(objstore::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(objstore::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes plus the padding byte and the 8-byte length make 65, one more than a SHA-256
    // block, so the digest needs a second block. The shorter inputs above fit in one.
    EXPECT_EQ(objstore::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // RFC 4231 case 1, and case 6 whose 131-byte key is hashed first.
    EXPECT_EQ(objstore::to_hex(objstore::hmac_sha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(objstore::to_hex(objstore::hmac_sha256(std::string(131, '\xaa'),
                                                     "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// The AWS documentation's example request (IAM ListUsers, AKIDEXAMPLE, 2015-08-30 12:36:00 UTC).
TEST(SigV4, SignsTheDocumentationExample) {
    objstore::SigV4Input in;
    in.method = "GET";
    in.host = "iam.amazonaws.com";
    in.path = "/";
    in.canonical_query = "Action=ListUsers&Version=2010-05-08";
    // The first eight characters, 20150830, are also the date in the credential scope expected
    // below.
    in.amz_date = "20150830T123600Z";
    in.region = "us-east-1";
    in.service = "iam";
    in.access_key_id = "AKIDEXAMPLE";
    in.secret_access_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    // A GET has no body, but SigV4 still signs a payload hash: that of the empty string.
    in.payload_hash = objstore::sha256_hex("");
    // Lower-case names in alphabetical order, as SigV4 wants them, and the same order as in the
    // expected SignedHeaders. The x-amz-date value has to agree with `amz_date`, or the request
    // would name two times.
    in.headers = {{"content-type", "application/x-www-form-urlencoded; charset=utf-8"},
                  {"host", "iam.amazonaws.com"},
                  {"x-amz-date", "20150830T123600Z"}};
    in.separator = ", ";
    EXPECT_EQ(objstore::sigv4_authorization(in),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
              "SignedHeaders=content-type;host;x-amz-date, "
              "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

// `sigv4_sign` signs x-amz-content-sha256, while `sigv4_sign_json_request` signs content-type
// instead. A session token adds x-amz-security-token at the end of either list.
TEST(SigV4, BothFormsSignTheirHeaderSets) {
    // `sys_days` is midnight UTC, so 12 hours and 36 minutes more give 20150830T123600Z whatever
    // the machine's time zone.
    const auto at = std::chrono::sys_days{std::chrono::year{2015} / 8 / 30} + std::chrono::hours{12} +
                    std::chrono::minutes{36};
    const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    // The ", " that ends each list is part of the check: without it, the row with no token would
    // also match a list that goes on with ;x-amz-security-token.
    struct Case {
        std::optional<std::string> token;
        const char* sign_list;
        const char* json_list;
    };
    const Case cases[] = {
        {std::nullopt, "SignedHeaders=host;x-amz-content-sha256;x-amz-date, ", "SignedHeaders=content-type;host;x-amz-date, "},
        {"tok", "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token, ",
         "SignedHeaders=content-type;host;x-amz-date;x-amz-security-token, "},
    };
    for (const auto& c : cases) {
        const auto h = sigv4_sign("GET", "emr-serverless.us-east-1.amazonaws.com", "/applications/a/jobruns/j", "", "",
                                  "us-east-1", "emr-serverless", "AKIDEXAMPLE", secret, c.token, at);
        EXPECT_EQ(h.amz_date, "20150830T123600Z");
        EXPECT_EQ(h.payload_hash, objstore::sha256_hex(""));
        EXPECT_NE(h.authorization.find("Credential=AKIDEXAMPLE/20150830/us-east-1/emr-serverless/aws4_request, "),
                  std::string::npos);
        EXPECT_NE(h.authorization.find(c.sign_list), std::string::npos) << h.authorization;
        // This form takes the scope date and the timestamp as text, so the two must name the same
        // day.
        const auto j = sigv4_sign_json_request("AKIDEXAMPLE", secret, c.token, "us-east-1", "emr-serverless", "POST",
                                               "h", "/", "{}", "20150830", "20150830T123600Z");
        EXPECT_NE(j.find(c.json_list), std::string::npos) << j;
        // The token is signed, so a different one changes the signature.
        if (c.token)
            EXPECT_NE(h.authorization, sigv4_sign("GET", "emr-serverless.us-east-1.amazonaws.com",
                                                  "/applications/a/jobruns/j", "", "", "us-east-1", "emr-serverless",
                                                  "AKIDEXAMPLE", secret, std::string("other"), at)
                                           .authorization);
    }
}

// Each key is looked up on its own, so an id from the configuration may be paired with a secret
// from the environment: the "mixed" row gives CID/ESECRET. With both missing, the error names the
// id, which is checked first.
TEST(AwsKeys, RunTargetKeysComeFromTheConfigThenTheEnvironment) {
    // In the environment fields, nullptr stands for a variable that is not set and "" for one that
    // is set but empty.
    struct Case {
        const char* name;
        std::optional<std::string> config_id, config_secret;
        const char *env_id, *env_secret;
        const char* expected;  // id/secret, or the error's start
    };
    const Case cases[] = {
        {"config wins", "CID", "CSECRET", "EID", "ESECRET", "CID/CSECRET"},
        {"mixed", "CID", std::nullopt, "EID", "ESECRET", "CID/ESECRET"},
        {"secret missing", "CID", std::nullopt, nullptr, nullptr,
         "EMR Serverless: no secret_access_key configured"},
        {"nothing names the id first", std::nullopt, std::nullopt, nullptr, nullptr,
         "EMR Serverless: no access_key_id configured"},
        {"empty env id is absent", std::nullopt, "CSECRET", "", nullptr, "EMR Serverless: no access_key_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so these settings last for one row only.
        ScopedEnv id("AWS_ACCESS_KEY_ID", c.env_id), secret("AWS_SECRET_ACCESS_KEY", c.env_secret),
            token("AWS_SESSION_TOKEN", nullptr);
        EmrServerlessConfig cfg;
        cfg.access_key_id = c.config_id;
        cfg.secret_access_key = c.config_secret;
        auto r = resolve_emr_serverless_credentials(cfg);
        const std::string got = r ? r->access_key_id + "/" + r->secret_access_key : r.error().message();
        // `rfind` from position 0 can only match at the start, which lets a row give just the
        // beginning of an error.
        EXPECT_EQ(got.rfind(c.expected, 0), 0u) << got;
    }
}

// Here the environment counts only as a complete pair. With EID and a blank secret the result is
// FID/FSECRET, not EID with the file's secret, since an id signed with another key's secret would
// be refused.
TEST(AwsKeys, ComputeKeysComeFromTheEnvironmentThenTheSharedFile) {
    test::ScopedTmpdir dir("korvu-aws-keys");
    const std::string file = dir.path() + "/credentials";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // first lookup reads it.
    std::ofstream(file) << "[default]\naws_access_key_id = FID\naws_secret_access_key = FSECRET\naws_session_token =\n"
                           "[ci]\naws_access_key_id = CIID\naws_secret_access_key = CISECRET\naws_session_token = CITOK\n";
    struct Case {
        const char* name;
        const char *env_id, *env_secret, *profile;
        const char* expected;
    };
    // The last row stops before the path, which differs from run to run.
    const Case cases[] = {
        {"environment", "EID", "ESECRET", nullptr, "EID/ESECRET/"},
        {"blank secret falls back to the file", "EID", "  ", nullptr, "FID/FSECRET/"},
        {"profile", nullptr, nullptr, "ci", "CIID/CISECRET/CITOK"},
        {"unknown profile", nullptr, nullptr, "prod", "AWS profile `prod` not found in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is on offer in every row, so the "environment" row also shows that the
        // variables come before it.
        ScopedEnv id("AWS_ACCESS_KEY_ID", c.env_id), secret("AWS_SECRET_ACCESS_KEY", c.env_secret),
            token("AWS_SESSION_TOKEN", nullptr), profile("AWS_PROFILE", c.profile),
            path("AWS_SHARED_CREDENTIALS_FILE", file);
        auto r = resolve_aws_credentials_for_compute();
        const std::string got =
            r ? r->access_key_id + "/" + r->secret_access_key + "/" + r->session_token.value_or("") : r.error().message();
        EXPECT_EQ(got.rfind(c.expected, 0), 0u) << got;
    }
}

}  // namespace
}  // namespace korvu
