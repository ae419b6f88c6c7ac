// Where a run's published table lies: storage options from a run target's
// keys, the key prefix of a location, and the metadata pointer found in an
// Iceberg table's metadata folder on the S3 stand-in.
#include <gtest/gtest.h>

#include "app/lakehouse/publish_storage.hpp"
#include "query_engine/object_store/store.hpp"
#include "tests/fakes/s3rver.hpp"

namespace korvu {
namespace {

TEST(PublishStorage, StorageOptionsFromRunTargets) {
    // An empty region stays empty in the answer while an empty endpoint becomes null. The number 5
    // given as a region in the second case is no text and yields us-east-1.
    const Json aws = {{"region", ""}, {"access_key_id", ""}, {"secret_access_key", "s"}, {"endpoint", ""}};
    struct Case {
        std::string kind;
        Json config;
        std::string uri;
        std::string answer;  //!< the options' text, or the error
    };
    // The order of checks shows in the `local_stub` cases: with a bad location the URI error comes
    // first, and the unknown kind is reported once the URI has parsed.
    const std::vector<Case> cases = {
        {"aws_glue", aws, "s3://lake/t",
         R"({"lakehouse":{"s3":{"bucket":"lake","region":"","access_key_id":"","secret_access_key":"s","endpoint":null}}})"},
        {"aws_emr_serverless", {{"region", 5}, {"access_key_id", "k"}, {"secret_access_key", "s"}, {"endpoint", "http://127.0.0.1:9"}},
         "gs://lake", R"({"lakehouse":{"s3":{"bucket":"lake","region":"us-east-1","access_key_id":"k","secret_access_key":"s","endpoint":"http://127.0.0.1:9"}}})"},
        {"gcp_dataproc", Json::object(), "gcs://b/x", R"({"lakehouse":{"gcs":{"bucket":"b","service_account_input":""}}})"},
        {"aws_glue", {{"secret_access_key", "s"}}, "s3://lake/t", "run_target missing access_key_id for S3 publish"},
        {"aws_glue", {{"access_key_id", "k"}}, "s3://lake/t", "run_target missing secret_access_key for S3 publish"},
        {"local_stub", aws, "s3://lake/t",
         "publish hook does not yet know how to build storage credentials for run_target.kind=`local_stub`"},
        {"local_stub", aws, "C:\\data\\t", "expected s3:// or gs:// URI; got `C:\\data\\t`"},
        {"aws_glue", aws, "s3:///t", "URI `s3:///t` has empty bucket"},
    };
    for (const auto& c : cases) {
        auto r = storage_credentials_for_run_target(c.kind, c.config, c.uri);
        EXPECT_EQ(r ? to_json_text(*r) : r.error().message(), c.answer) << c.kind << " " << c.uri;
    }
}

TEST(PublishStorage, KeyPrefixes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"s3://bucket/warehouse/orders/", "warehouse/orders"}, {"s3://bucket", ""}, {"gcs://b/x//", "x"},
        {"file:///data/orders", "data/orders"}, {"/data/orders/", "data/orders"}, {"//x//", "x"}};
    for (const auto& [uri, prefix] : cases) EXPECT_EQ(parse_storage_uri(uri), prefix) << uri;
}

TEST(PublishStorage, PointersWithoutListing) {
    // The null store proves that these answers need no listing. A given pointer is returned as it
    // is, before the format counts.
    const std::string at = "s3://lake/t";
    EXPECT_EQ(*discover_metadata_pointer("given", LakehouseTableFormat::Iceberg, at, "t", nullptr), "given");
    EXPECT_EQ(*discover_metadata_pointer(std::nullopt, LakehouseTableFormat::Delta, at, "t", nullptr), at + "/_delta_log");
    EXPECT_EQ(*discover_metadata_pointer(std::nullopt, LakehouseTableFormat::Parquet, at, "t", nullptr), at);
    // Iceberg without a pointer would have to list, but the prefix is checked first, so the error
    // arrives although the store is null.
    EXPECT_EQ(discover_metadata_pointer(std::nullopt, LakehouseTableFormat::Iceberg, at, "a//b", nullptr).error().message(),
              "invalid metadata prefix `a//b/metadata/`: empty, \".\" or \"..\" path segment");
}

TEST(PublishStorage, NewestIcebergMetadataOnS3) {
    fakes::S3rver s3{{"lake"}};
    objstore::S3Options o{"lake", "us-east-1", fakes::S3rver::access_key, fakes::S3rver::secret_key, s3.endpoint(), ""};
    auto store = objstore::make_s3_store(o);
    ASSERT_TRUE(store) << store.error().message();
    auto put = [&](const std::string& key) { ASSERT_TRUE((*store)->put(key, "{}")); };
    const std::string at = "s3://lake/wh/orders";
    auto discover = [&](const std::string& prefix) {
        auto r = discover_metadata_pointer(std::nullopt, LakehouseTableFormat::Iceberg, at, prefix, store->get());
        return r ? *r : r.error().message();
    };
    // Must run before the puts below, while the folder is still empty.
    EXPECT_EQ(discover("wh/orders"), "no Iceberg metadata.json under s3://lake/wh/orders/metadata/");
    // v10 is newer than v9 although it sorts before it byte by byte.
    for (const char* name : {"v9.metadata.json", "v10.metadata.json", "snap-1.avro", "v11.metadata.json.tmp"})
        put(std::string("wh/orders/metadata/") + name);
    // Slashes around the prefix are ignored. The `.tmp` name carries the highest number, yet loses
    // because it does not end in `.metadata.json`.
    EXPECT_EQ(discover("/wh/orders/"), at + "/metadata/v10.metadata.json");
    for (const char* name : {"00009-b.metadata.json", "00010-a.metadata.json", "sub/00002-z.metadata.json"})
        put(std::string("wh/events/metadata/") + name);
    // The pointer is built from the location `at`, not from the listed prefix: the files lie under
    // wh/events and the answer says wh/orders.
    EXPECT_EQ(discover("wh/events"), at + "/metadata/00010-a.metadata.json");
    // Names without a version fall back to byte order; a subfolder's file counts by its bare name.
    for (const char* name : {"a.metadata.json", "deep/b.metadata.json"}) put(std::string("wh/plain/metadata/") + name);
    EXPECT_EQ(discover("wh/plain"), at + "/metadata/b.metadata.json");
}

}  // namespace
}  // namespace korvu
