/*
 * Turns a run target's stored JSON text into a typed config, and checks or builds the names that
 * remote jobs need. The loaders share one path: parse the text, stop unless the target is marked
 * configured, then copy fields one at a time, so the first missing mandatory field decides the
 * error text. Credentials take a separate route that treats placeholders as no value. The
 * remaining functions work on plain text and need no config. Nothing is kept between calls except
 * a random generator per thread.
 */
#include "app/run_targets/configs.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <random>

#include "app/platform/credential_entries.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// The regions the AWS partitions publish (commercial, China, GovCloud).
constexpr std::array kAwsRegions = {
    "af-south-1",     "ap-east-1",      "ap-east-2",      "ap-northeast-1", "ap-northeast-2", "ap-northeast-3",
    "ap-south-1",     "ap-south-2",     "ap-southeast-1", "ap-southeast-2", "ap-southeast-3", "ap-southeast-4",
    "ap-southeast-5", "ap-southeast-7", "ca-central-1",   "ca-west-1",      "cn-north-1",     "cn-northwest-1",
    "eu-central-1",   "eu-central-2",   "eu-north-1",     "eu-south-1",     "eu-south-2",     "eu-west-1",
    "eu-west-2",      "eu-west-3",      "il-central-1",   "me-central-1",   "me-south-1",     "mx-central-1",
    "sa-east-1",      "us-east-1",      "us-east-2",      "us-gov-east-1",  "us-gov-west-1",  "us-west-1",
    "us-west-2"};

// Applied to both sides of the region comparison, so "us-east-1" and "useast1" both become
// "useast1".
std::string without_hyphens(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '-') out += c;
    return out;
}

// Only a JSON true passes; the text "true", the number 1 or a missing key leaves the target
// unconfigured. A document that is not an object also gives false, so the loaders can call find on
// it afterwards without another type check.
bool configured(const Json& j) {
    if (!j.is_object()) return false;
    auto it = j.find("configured");
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

// A missing key, a value of another type and a non-object document all give none. An empty string
// is returned as it is, and each caller decides whether that counts as a value.
std::optional<std::string> string_member(const Json& j, std::string_view key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A config holds the target's keys: a fault says where the text breaks, not
// what it read there.
Result<Json> parse_config(std::string_view text) {
    auto config = parse_outside_json(text);
    if (!config) return fail(parse_message_without_input(config.error().message()));
    return config;
}

// The key is appended to the message, giving for example "Dataproc config_json missing field
// region". An empty string is refused just like an absent one.
Result<std::string> required(const Json& j, std::string_view key, std::string_view message) {
    auto v = string_member(j, key);
    if (!v || v->empty()) return fail(fmt::format("{}{}", message, key));
    return *v;
}

}  // namespace

// The whole text is compared exactly, so "replace_me" or a padded "REPLACE_ME " is taken as a real
// value.
bool is_placeholder_secret(std::string_view value) { return value == "REPLACE_ME" || value == kSecretMask; }

// Folds absent, non-string, empty and placeholder values into none, so a caller has one case to
// test before using a credential.
std::optional<std::string> config_string_field(const Json& object, std::string_view key) {
    auto v = string_member(object, key);
    if (!v || v->empty() || is_placeholder_secret(*v)) return std::nullopt;
    return v;
}

Result<EmrServerlessConfig> load_emr_serverless_config(std::string_view config_json) {
    const Json j = KORVU_TRY(parse_config(config_json));
    if (!configured(j))
        return fail(
            "AWS EMR Serverless RunTarget is not configured (set configured:true and "
            "region/application_id/execution_role_arn/s3_staging_bucket in config_json)");
    constexpr std::string_view missing = "EMR Serverless config_json missing field ";
    EmrServerlessConfig c;
    c.region = KORVU_TRY(required(j, "region", missing));
    c.application_id = KORVU_TRY(required(j, "application_id", missing));
    c.execution_role_arn = KORVU_TRY(required(j, "execution_role_arn", missing));
    c.s3_staging_bucket = KORVU_TRY(required(j, "s3_staging_bucket", missing));
    // The three credentials are read independently and none is mandatory, so the result may hold
    // an access key id without its secret.
    c.access_key_id = config_string_field(j, "access_key_id");
    c.secret_access_key = config_string_field(j, "secret_access_key");
    c.session_token = config_string_field(j, "session_token");
    // An empty name is treated as no name, but without a placeholder test, because this field is
    // not a secret.
    if (auto n = string_member(j, "name"); n && !n->empty()) c.name = *n;
    if (auto it = j.find("configuration_overrides"); it != j.end()) c.configuration_overrides = *it;
    return c;
}

Result<DataprocConfig> load_dataproc_config(std::string_view config_json) {
    const Json j = KORVU_TRY(parse_config(config_json));
    if (!configured(j))
        return fail(
            "GCP Dataproc RunTarget is not configured (set configured:true and project_id/region/staging_bucket in "
            "config_json)");
    constexpr std::string_view missing = "Dataproc config_json missing field ";
    DataprocConfig c;
    c.project_id = KORVU_TRY(required(j, "project_id", missing));
    c.region = KORVU_TRY(required(j, "region", missing));
    c.staging_bucket = KORVU_TRY(required(j, "staging_bucket", missing));
    c.service_account_key_json = config_string_field(j, "service_account_key_json").value_or("");
    // Any string replaces the default prefix, even an empty one; make_dataproc_batch_id turns an
    // empty prefix back into "korvu".
    if (auto p = string_member(j, "batch_id_prefix")) c.batch_id_prefix = *p;
    return c;
}

Result<GlueRunTargetConfig> load_glue_run_target_config(std::string_view config_json) {
    const Json j = KORVU_TRY(parse_config(config_json));
    if (!configured(j))
        return fail("AWS Glue RunTarget is not configured (set configured:true and region/job_name in config_json)");
    GlueRunTargetConfig c;
    // Only an absent or non-string member fails here. An empty region or job_name is passed on,
    // unlike in the loaders that use required.
    auto region = string_member(j, "region");
    if (!region) return fail("Glue config_json missing string field region");
    auto job = string_member(j, "job_name");
    if (!job) return fail("Glue config_json missing string field job_name");
    c.region = *region;
    c.job_name = *job;
    // Arguments of another type than object are ignored, while an empty object gives a present but
    // empty map. Values that are not strings are skipped: {"--a": "1", "--b": 2} keeps only "--a".
    if (auto it = j.find("arguments"); it != j.end() && it->is_object()) {
        std::map<std::string, std::string> args;
        for (const auto& [k, v] : it->items())
            if (v.is_string()) args[k] = v.get<std::string>();
        c.arguments = std::move(args);
    }
    return c;
}

Result<BigQueryRunTargetConfig> load_bigquery_run_target_config(std::string_view config_json) {
    const Json j = KORVU_TRY(parse_config(config_json));
    if (!configured(j))
        return fail(
            "GCP BigQuery RunTarget is not configured (set configured:true and project_id/dataset_id in config_json)");
    constexpr std::string_view missing = "BigQuery config_json missing string field ";
    BigQueryRunTargetConfig c;
    c.project_id = KORVU_TRY(required(j, "project_id", missing));
    c.dataset_id = KORVU_TRY(required(j, "dataset_id", missing));
    // An absent or placeholder key becomes an empty string, which is how this config says that no
    // key was given.
    c.service_account_key_json = config_string_field(j, "service_account_key_json").value_or("");
    return c;
}

// Upper case is lowered, "_" becomes "-" and other characters are dropped, so "My_Job.1" gives
// "my-job1". With a full prefix and a 13-digit time the id has 40 + 1 + 13 + 1 + 6 = 61
// characters.
std::string make_dataproc_batch_id(std::string_view prefix) {
    std::string clean;
    for (unsigned char ch : prefix) {
        if (ch >= 'A' && ch <= 'Z') clean += static_cast<char>(ch - 'A' + 'a');
        else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) clean += static_cast<char>(ch);
        else if (ch == '-' || ch == '_') clean += '-';
    }
    // Tested after the filtering, so a prefix such as "..." that loses all its characters gets the
    // fallback too. The cut below cannot split a character, since only ASCII is left.
    if (clean.empty()) clean = "korvu";
    if (clean.size() > 40) clean.resize(40);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // One generator per thread, seeded on that thread's first call, so concurrent submissions need
    // no lock.
    thread_local std::mt19937 gen{std::random_device{}()};
    std::string letters;
    // The letters tell apart ids made from the same prefix in the same millisecond. A masked value
    // of 30 gives 30 % 26 = 4, the letter "e".
    for (int i = 0; i < 6; ++i) letters += static_cast<char>('a' + (gen() & 0xff) % 26);
    return fmt::format("{}-{}-{}", clean, ms, letters);
}

// Returns the table's spelling, not the caller's: "USEast1" gives "us-east-1". Surrounding spaces
// are not trimmed and make the match fail. A region absent from kAwsRegions is refused, so a new
// one must be added there first.
Result<std::string> parse_aws_region(std::string_view text) {
    const std::string wanted = without_hyphens(ascii_lower(text));
    for (const char* region : kAwsRegions)
        if (!wanted.empty() && without_hyphens(region) == wanted) return std::string(region);
    return fail(fmt::format("invalid AWS region string: {}", text));
}

// Checks the form only, so a region that the table does not list still passes. Dots, slashes and
// colons are refused, which keeps the text within a single host label; "US-EAST-1" is refused as
// well, although parse_aws_region accepts it.
Result<void> check_region_label(std::string_view region) {
    bool ok = !region.empty();
    for (char c : region) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    if (!ok) return fail(fmt::format("invalid AWS region: {}", region));
    return {};
}

Result<void> check_s3_bucket_name(std::string_view bucket) {
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // The length test must stay first: front() and back() are undefined on an empty view, and the
    // short circuit keeps them from running. "my.bucket-1" passes, while "a..b" and "-abc" do not.
    bool ok = bucket.size() >= 3 && bucket.size() <= 63 && alnum(bucket.front()) && alnum(bucket.back()) &&
              bucket.find("..") == std::string_view::npos;
    for (char c : bucket) ok = ok && (alnum(c) || c == '-' || c == '.');
    if (!ok) return fail(fmt::format("invalid bucket name: {}", bucket));
    return {};
}

}  // namespace korvu
