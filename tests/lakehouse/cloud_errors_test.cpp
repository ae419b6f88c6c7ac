// The coded error texts of cloud reads and the storage options of a sink
// profile: which code a failure gets, which failures earn a retry, and which
// settings open (or refuse) a bucket.
#include <gtest/gtest.h>

#include "app/lakehouse/sink_store.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/credential_store.hpp"
#include "query_engine/open_tables/cloud_errors.hpp"

namespace korvu {
namespace {

using namespace opentab;

// A prefix counts only at the very start and in its exact case, so " parse: x" and "Config: x"
// fall back to `cloud_object_store` with their text kept whole. After a known prefix the message
// is trimmed, Unicode spaces such as U+00A0 and U+3000 included. Words such as "403 Forbidden" or
// "ExpiredToken" turn what would be an object store error into `cloud_auth`.
TEST(CloudErrorCodes, ClassifyByPrefixThenByAuthWords) {
    struct Case {
        std::string text;
        std::string coded;
    };
    // The first five texts come from `display()`, which ties the classifier to the prefixes that
    // the error type really prints.
    const Case cases[] = {
        {OpenTableError{OpenTableError::Kind::invalid_uri, "bad url: x"}.display(), "cloud_invalid_uri: bad url: x"},
        {OpenTableError{OpenTableError::Kind::unsupported_scheme, "ftp"}.display(), "cloud_unsupported: ftp"},
        {OpenTableError{OpenTableError::Kind::config, " padded\t"}.display(), "cloud_config: padded"},
        {OpenTableError{OpenTableError::Kind::not_found, "v9"}.display(), "cloud_not_found: v9"},
        {OpenTableError{OpenTableError::Kind::parse, "json"}.display(), "cloud_parse: json"},
        {"object_store: HTTP 403 Forbidden", "cloud_auth: HTTP 403 Forbidden"},
        {"object_store: HTTP 500 Internal Server Error", "cloud_object_store: HTTP 500 Internal Server Error"},
        {"object_store:\u00a0x\u3000", "cloud_object_store: x"},
        {"parse:", "cloud_parse: "},
        {" parse: x", "cloud_object_store:  parse: x"},
        {"Config: x", "cloud_object_store: Config: x"},
        {"the ExpiredToken came back", "cloud_auth: the ExpiredToken came back"},
        {"", "cloud_object_store: "},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_cloud_error(c.text), c.coded) << c.text;
    // An empty message still leaves the code with its colon and space, so the text can be told
    // apart by prefix.
    EXPECT_EQ(coded_error_text("cloud_config", ""), "cloud_config: ");
    EXPECT_EQ(coded_error_text_owned("a", "b"), coded_error_text("a", "b"));
}

// A text earns a retry in one of two ways: it starts with `cloud_object_store: `, or it contains a
// phrase such as "broken pipe" in any case. The phrase wins over the code, so `cloud_auth: request
// timeout` is retried. Without the colon, or with a space in front, the prefix does not count.
TEST(CloudErrorCodes, TransientAuthAndUriTests) {
    struct Case {
        const char* text;
        bool transient;
    };
    const Case transient[] = {
        {"cloud_object_store: head x", true},
        {"cloud_object_store: ", true},
        {"cloud_parse: Connection Reset by peer", true},
        {"cloud_auth: request timeout", true},
        {"BROKEN PIPE", true},
        {"cloud_not_found: v9", false},
        {"cloud_object_store timed out", false},
        {"cloud_auth: SignatureDoesNotMatch", false},
        {" cloud_object_store: x", false},
    };
    for (const auto& c : transient) EXPECT_EQ(is_transient_cloud_error(c.text), c.transient) << c.text;

    // The test looks for parts of words, ignoring case, so "Author" matches through its first four
    // letters.
    EXPECT_TRUE(is_cloud_auth_error("written by the Author"));
    EXPECT_TRUE(is_cloud_auth_error("no PERMISSION"));
    EXPECT_FALSE(is_cloud_auth_error("not allowed"));

    struct Uri {
        const char* text;
        bool cloud;
    };
    // Only the scheme is judged: leading spaces are skipped, a missing bucket is accepted, and
    // upper case is not.
    const Uri uris[] = {{"  gs://b/t", true}, {"gcs://bucket", true}, {"s3://", true}, {"\u00a0s3://b", true},
                        {"GS://b", false},    {"gs:/b", false},       {"", false},     {"file:///tmp/t", false}};
    for (const auto& u : uris) EXPECT_EQ(is_cloud_object_uri(u.text), u.cloud) << u.text;
}

// Objects are merged key by key at each depth. A key already present keeps its place and takes the
// new value, as `region` does, and new keys go to the end. Arrays are replaced, not joined: [1,2]
// with [3] laid over it becomes [3].
TEST(SinkOptions, MergeKeepsKeyOrderAndReplacesNonObjects) {
    Json target = Json::parse(R"({"lakehouse":{"s3":{"region":"eu-west-1","endpoint":"e"}},"z":[1,2]})");
    lakehouse::merge_json_value(target, Json::parse(R"({"lakehouse":{"s3":{"access_key_id":"k","region":"us-east-2"}},"z":[3],"n":1})"));
    EXPECT_EQ(target.dump(), R"({"lakehouse":{"s3":{"region":"us-east-2","endpoint":"e","access_key_id":"k"}},"z":[3],"n":1})");
    // If either side is not an object there is nothing to merge by key, so the new value takes the
    // place of the old one, in this direction and in the scalar case below.
    lakehouse::merge_json_value(target, Json::parse(R"({"lakehouse":"gone"})"));
    EXPECT_EQ(target["lakehouse"], "gone");
    Json scalar = 1;
    lakehouse::merge_json_value(scalar, Json::parse(R"({"a":1})"));
    EXPECT_EQ(scalar.dump(), R"({"a":1})");
}

TEST(SinkOptions, CredentialEntryIsLaidOverTheOptions) {
    MemoryCredentialStore store;
    // Four entries under one workspace: a usable one, one of blanks, one that is not JSON, and one
    // cut off in the middle of a key.
    ASSERT_TRUE(save_connection_secret(store, "ws_a", "lake-keys",
                                       R"({"lakehouse":{"s3":{"access_key_id":"K","secret_access_key":"S"}}})"));
    ASSERT_TRUE(save_connection_secret(store, "ws_a", "blank", "  \n"));
    ASSERT_TRUE(save_connection_secret(store, "ws_a", "broken", "{not json"));
    ASSERT_TRUE(save_connection_secret(store, "ws_a", "cut", "{\"secret_access_key\":\"wJalrXUtnFEMI"));
    const std::string options = R"( {"lakehouse":{"s3":{"region":"eu-west-1"}}} )";
    auto profile = [&](std::optional<std::string> ref, std::string opts) {
        SinkProfileRow row;
        row.options_json = std::move(opts);
        row.credentials_ref = std::move(ref);
        return row;
    };
    // The struct holds a pointer to the store, which therefore has to outlive it.
    const lakehouse::SinkSecrets secrets{&store, "ws_a"};
    // Both the reference and the options text carry outer spaces, and neither may stop the entry
    // from being found and merged. The entry adds its keys after `region`, which stays.
    auto merged = lakehouse::resolve_sink_credentials_ref(profile(" lake-keys ", options), secrets);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->dump(), R"({"lakehouse":{"s3":{"region":"eu-west-1","access_key_id":"K","secret_access_key":"S"}}})");
    // Another workspace's entry is not this profile's.
    auto elsewhere = lakehouse::resolve_sink_credentials_ref(profile("lake-keys", options), {&store, "ws_b"});
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE((*elsewhere)["lakehouse"]["s3"].contains("access_key_id"));
    // A blank entry, a missing entry and a reference of spaces all leave the options as they were,
    // without an error.
    for (const char* unchanged : {"blank", "missing", "  "})
        EXPECT_EQ(lakehouse::resolve_sink_credentials_ref(profile(unchanged, options), secrets).value(), Json::parse(options))
            << unchanged;
    // `rfind` with position 0 looks at the start alone, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(lakehouse::resolve_sink_credentials_ref(profile("broken", options), secrets).error().rfind(
                  "cloud_config: invalid keyring JSON for credentials_ref broken: ", 0),
              0u);
    // The parser's quote of what it read would be half the key.
    const std::string cut = lakehouse::resolve_sink_credentials_ref(profile("cut", options), secrets).error();
    // The start of the stored value must not appear in the message, while the parser's reason must
    // still be there for whoever has to repair the entry.
    EXPECT_EQ(cut.find("wJalr"), std::string::npos) << cut;
    EXPECT_NE(cut.find("missing closing quote"), std::string::npos) << cut;
    // Without a reference the options are still parsed, and an empty text is not JSON, so the
    // error names `options_json` and not the credentials.
    EXPECT_EQ(lakehouse::resolve_sink_credentials_ref(profile(std::nullopt, ""), secrets).error().rfind(
                  "cloud_config: invalid sink profile options_json: ", 0),
              0u);
}

TEST(SinkOptions, StoreOptionsAreCheckedBeforeAnyBucketIsOpened) {
    // The bucket is padded on purpose: it has to be trimmed before it is compared with the URI's
    // "lake".
    const Json s3 = Json::parse(R"({"lakehouse":{"s3":{"access_key_id":"K","secret_access_key":"S","bucket":" lake "}}})");
    const Json gcs = Json::parse(R"({"lakehouse":{"gcs":{"bucket":"other"}}})");
    struct Case {
        std::string uri;
        Json options;
        std::string error;  //!< empty: a store is built
    };
    const std::vector<Case> cases = {
        {"  s3://lake/t  ", s3, ""},
        {"S3://lake/t", s3, "cloud_invalid_uri: expected s3://, gs://, or gcs:// URI"},
        {"s3://", s3, "cloud_invalid_uri: s3:// URI must be bucket.host style"},
        {"s3://other/t", s3, "cloud_config: lakehouse.s3.bucket (lake) does not match URI bucket (other)"},
        {"gs://lake/t", s3,
         "cloud_config: sink profile options_json must include lakehouse.gcs { service_account_input } for GCS "
         "published assets"},
        {"gcs://lake/t", gcs, "cloud_config: lakehouse.gcs.bucket (other) does not match URI bucket (lake)"},
        {"s3://lake/t", Json::parse(R"({"lakehouse":{"s3":{}}})"), "cloud_config: lakehouse.s3.access_key_id missing"},
        {"s3://lake/t", Json::parse(R"({"lakehouse":{"s3":{"access_key_id":"K"}}})"),
         "cloud_config: lakehouse.s3.secret_access_key missing"},
        {"s3://lake/t", Json::parse(R"({"lakehouse":{"s3":"text"}})"), "cloud_config: lakehouse.s3.access_key_id missing"},
        {"s3://lake/t", Json::array(),
         "cloud_config: sink profile options_json must include lakehouse.s3 { region, access_key_id, "
         "secret_access_key, endpoint? } for S3 published assets"},
    };
    for (const auto& c : cases) {
        auto got = lakehouse::build_sink_store(c.uri, c.options);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.uri << ": " << got.error();
            // The name comes out without the spaces that surround it in the options.
            EXPECT_EQ((*got)->bucket(), "lake");
        } else {
            ASSERT_FALSE(got) << c.uri;
            EXPECT_EQ(got.error(), c.error) << c.uri;
        }
    }
}

}  // namespace
}  // namespace korvu
