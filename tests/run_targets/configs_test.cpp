// What each remote kind reads out of its config_json, batch ids and regions.
#include <gtest/gtest.h>

#include <regex>

#include "app/run_targets/configs.hpp"

namespace korvu {
namespace {

// Pins how the four run target loaders accept, refuse and default their config text, what shape
// generated batch ids have, and how region and bucket strings are checked. Loader and checker
// results are flattened to one string, "ok" or the error's message, so tables can hold accepted
// and refused input side by side. Where a loaded value matters, the tests open the result itself.
// The tests share no state and each works on literal text, so they can run in any order.
template <class T>
std::string outcome(const Result<T>& r) {
    return r ? "ok" : r.error().message();
}

TEST(RunTargetConfigs, ReadersRefuseInTheirOrder) {
    struct Case {
        const char* kind;
        const char* json;
        const char* expected;
    };
    // A kind other than the first three falls through to the BigQuery loader, so a misspelt kind
    // in the table would be tested against the wrong reader.
    auto read = [](std::string_view kind, std::string_view json) -> std::string {
        if (kind == "emr") return outcome(load_emr_serverless_config(json));
        if (kind == "dataproc") return outcome(load_dataproc_config(json));
        if (kind == "glue") return outcome(load_glue_run_target_config(json));
        return outcome(load_bigquery_run_target_config(json));
    };
    // The configured flag is judged before the fields, and only a JSON true counts: the string
    // "true" and a non-object such as [] both answer "not configured". After that the first
    // missing field in the loader's order is named. An empty string counts as missing for EMR, but
    // Glue only asks for a string, so an empty region moves on to job_name and two empty strings
    // are accepted.
    const Case cases[] = {
        {"emr", "{}",
         "AWS EMR Serverless RunTarget is not configured (set configured:true and "
         "region/application_id/execution_role_arn/s3_staging_bucket in config_json)"},
        {"dataproc", R"({"configured":"true"})",
         "GCP Dataproc RunTarget is not configured (set configured:true and project_id/region/staging_bucket in "
         "config_json)"},
        {"glue", "[]", "AWS Glue RunTarget is not configured (set configured:true and region/job_name in config_json)"},
        {"bigquery", "{}",
         "GCP BigQuery RunTarget is not configured (set configured:true and project_id/dataset_id in config_json)"},
        {"emr", R"({"configured":true})", "EMR Serverless config_json missing field region"},
        {"emr", R"({"configured":true,"region":""})", "EMR Serverless config_json missing field region"},
        {"emr", R"({"configured":true,"region":"us-east-1","application_id":"a","execution_role_arn":"r"})",
         "EMR Serverless config_json missing field s3_staging_bucket"},
        {"dataproc", R"({"configured":true})", "Dataproc config_json missing field project_id"},
        {"dataproc", R"({"configured":true,"project_id":"p","region":"r"})",
         "Dataproc config_json missing field staging_bucket"},
        {"glue", R"({"configured":true})", "Glue config_json missing string field region"},
        {"glue", R"({"configured":true,"region":""})", "Glue config_json missing string field job_name"},
        {"glue", R"({"configured":true,"region":"","job_name":""})", "ok"},
        {"bigquery", R"({"configured":true,"project_id":"p","dataset_id":1})",
         "BigQuery config_json missing string field dataset_id"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.kind, c.json), c.expected) << c.kind << " " << c.json;
}

// The EMR reader keeps `configuration_overrides` as a value and sends it on;
// copying one nested 100,000 levels deep overflowed the stack.
TEST(RunTargetConfigs, ConfigNestedWithoutEndIsRefused) {
    // The brackets balance, so the text is well-formed JSON and depth is the one reason left to
    // refuse it.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    // All required EMR fields are filled in, so no missing-field error can stand in for the depth
    // error.
    const std::string emr =
        R"({"configured":true,"region":"us-east-1","application_id":"a","execution_role_arn":"r",)"
        R"("s3_staging_bucket":"b","configuration_overrides":)" + deep + "}";
    // This one lacks the required fields on purpose: the depth error must come before the loaders
    // look for them.
    const std::string other = R"({"configured":true,"arguments":)" + deep + "}";
    EXPECT_EQ(outcome(load_emr_serverless_config(emr)), "recursion limit exceeded");
    EXPECT_EQ(outcome(load_dataproc_config(other)), "recursion limit exceeded");
    EXPECT_EQ(outcome(load_glue_run_target_config(other)), "recursion limit exceeded");
    EXPECT_EQ(outcome(load_bigquery_run_target_config(other)), "recursion limit exceeded");
}

// The parser quotes the token it broke on; in a config that is a key.
TEST(RunTargetConfigs, AConfigThatIsNotJsonIsRefusedWithoutQuotingIt) {
    // The \n is a real newline inside a JSON string, which JSON forbids, so the parser stops in
    // the middle of the secret value.
    const std::string broken = "{\"configured\":true,\"secret_access_key\":\"wJiejBTlvKCXP/J8GAMUQ\nbPxRfiCY\"}";
    const std::string error = outcome(load_emr_serverless_config(broken));
    EXPECT_EQ(error.rfind("[json.exception.parse_error.101] parse error at line 2, column 0: ", 0), 0u) << error;
    EXPECT_EQ(error.find("wJalr"), std::string::npos) << error;
    // "last read" is how the JSON library introduces the text it quotes, so the quoting part must
    // be gone as a whole.
    EXPECT_EQ(error.find("last read"), std::string::npos) << error;
}

TEST(RunTargetConfigs, OptionalFieldsAndPlaceholders) {
    // A REPLACE_ME, a run of asterisks and an empty string each have to load as an unset
    // credential, not as a value to sign with.
    auto emr = load_emr_serverless_config(
        R"({"configured":true,"region":"us-east-1","application_id":"a","execution_role_arn":"r","s3_staging_bucket":"b",)"
        R"("access_key_id":"REPLACE_ME","secret_access_key":"********","session_token":"","configuration_overrides":null})");
    ASSERT_TRUE(emr) << emr.error().message();
    EXPECT_FALSE(emr->access_key_id);
    EXPECT_FALSE(emr->secret_access_key);
    EXPECT_FALSE(emr->session_token);
    EXPECT_FALSE(emr->name);
    // An explicit null is kept as a present value holding JSON null, which differs from leaving
    // the member out; hence two checks.
    ASSERT_TRUE(emr->configuration_overrides);
    EXPECT_TRUE(emr->configuration_overrides->is_null());

    auto dp = load_dataproc_config(R"({"configured":true,"project_id":"p","region":"r","staging_bucket":"b"})");
    ASSERT_TRUE(dp);
    // The default applies only when the member is absent. An empty prefix is kept as given below,
    // and make_dataproc_batch_id turns it into "korvu" later.
    EXPECT_EQ(dp->batch_id_prefix, "korvu");
    EXPECT_EQ(dp->service_account_key_json, "");
    auto dp_empty = load_dataproc_config(
        R"({"configured":true,"project_id":"p","region":"r","staging_bucket":"b","batch_id_prefix":""})");
    ASSERT_TRUE(dp_empty);
    EXPECT_EQ(dp_empty->batch_id_prefix, "");

    auto glue = load_glue_run_target_config(
        R"({"configured":true,"region":"us-east-1","job_name":"j","arguments":{"--a":"1","--n":2}})");
    ASSERT_TRUE(glue);
    ASSERT_TRUE(glue->arguments);
    // An argument whose value is not a string is dropped, not converted: "--n":2 disappears and
    // "--a":"1" stays.
    EXPECT_EQ(*glue->arguments, (std::map<std::string, std::string>{{"--a", "1"}}));
}

TEST(RunTargetConfigs, BatchIds) {
    struct Case {
        std::string prefix;
        const char* expected_prefix;
    };
    // Capitals are lowered, an underscore becomes a hyphen, and blanks, punctuation and non-ASCII
    // bytes are dropped: "Nightly_ETL Run!" gives "nightly-etlrun". A long prefix is cut, and one
    // with nothing left falls back to "korvu".
    const Case cases[] = {{"Nightly_ETL Run!", "nightly-etlrun"},
                          {std::string(50, 'a'), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
                          {"\xc3\xa9t\xc3\xa9", "t"},
                          {"\xc3\xa9\xc3\xa9", "korvu"},
                          {"", "korvu"}};
    for (const auto& c : cases) {
        const std::string id = make_dataproc_batch_id(c.prefix);
        // regex_match must cover the whole id, so extra characters before the prefix or after the
        // six letters fail too.
        EXPECT_TRUE(std::regex_match(id, std::regex(std::string(c.expected_prefix) + "-[0-9]{13}-[a-z]{6}"))) << id;
    }
}

TEST(RunTargetConfigs, AwsRegions) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Case is ignored and the hyphens may be missing, but the result is the hyphenated lower-case
    // name. An unknown region is quoted back as it was typed.
    const Case cases[] = {{"us-east-1", "us-east-1"},
                          {"US-EAST-1", "us-east-1"},
                          {"useast1", "us-east-1"},
                          {"EuWest2", "eu-west-2"},
                          {"mars-1", "invalid AWS region string: mars-1"},
                          {"", "invalid AWS region string: "}};
    for (const auto& c : cases) {
        auto r = parse_aws_region(c.text);
        EXPECT_EQ(r ? *r : r.error().message(), c.expected);
    }
    // This check has its own message, without the word "string" that parse_aws_region uses. Dots
    // and a slash make the text more than a single label.
    EXPECT_EQ(outcome(check_region_label("us-east-1.evil.com/")), "invalid AWS region: us-east-1.evil.com/");
    // S3 bucket names allow neither capitals nor underscores, and this name has both.
    EXPECT_EQ(outcome(check_s3_bucket_name("Bad_Bucket")), "invalid bucket name: Bad_Bucket");
    EXPECT_EQ(outcome(check_s3_bucket_name("korvu-staging")), "ok");
}

}  // namespace
}  // namespace korvu
