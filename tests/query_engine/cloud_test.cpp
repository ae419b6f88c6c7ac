#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "fixtures.hpp"
#include "gcs_fake.hpp"
#include "query_engine/cloud_storage.hpp"
#include "query_engine/object_store/url.hpp"
#include "s3rver.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets an environment variable for one scope.
struct ScopedEnv {
    std::string name;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) { setenv(name.c_str(), value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(name.c_str()); }
};

TEST(CloudUrls, ParseCloudUrl) {
    struct Case {
        std::string url;
        std::string expect;  // "bucket|kind|path" or the error text
    };
    const std::vector<Case> cases = {
        {" gcs://lake/raw/a.parquet ", "lake|gs|raw/a.parquet"},
        {"\u00A0s3://lake/x.csv\u3000\n", "lake|s3|x.csv"},  // no-break and ideographic spaces
        {"S3://lake/x", "lake|s3|x"},
        {"s3://lake", "lake|s3|"},
        {"s3://lake/", "lake|s3|"},
        {"s3://lake//x/y.csv", "lake|s3|x/y.csv"},
        {"s3://lake/x/", "lake|s3|x"},
        {"s3://lake/a/../b", "lake|s3|b"},
        {"s3://lake/x//y", "object path: Path \"x//y\" contained empty path segment"},
        {"file:///tmp/a.csv", "unsupported scheme file (expected s3:// or gs://)"},
        {"s3:lake/key", "s3:// URI must be bucket.host style"},
        {"lake/key", "bad url: relative URL without a base"},
        {"ftp://lake//x", "unsupported scheme ftp (expected s3:// or gs://)"},
    };
    for (const auto& c : cases) {
        auto r = parse_cloud_url(c.url);
        std::string got = r ? r->bucket + "|" + r->kind + "|" + r->path : r.error().message();
        EXPECT_EQ(got, c.expect) << c.url;
    }
    auto s = parse_cloud_url_string_error("gs://b/k");
    ASSERT_TRUE(s);
    EXPECT_EQ(std::get<0>(*s), "gs");
}

TEST(CloudUrls, ObjectUrlsJoinsAndNames) {
    EXPECT_EQ(parse_cloud_object_url("gcs://lake/m/snap.avro", "gs", "lake").value(), "m/snap.avro");
    EXPECT_EQ(parse_cloud_object_url("s3://lake/k", "gs", "lake").error().display(),
              "invalid_uri: iceberg referenced s3:// but store is gs://");
    EXPECT_EQ(parse_cloud_object_url("s3://other/k", "s3", "lake").error().message,
              "iceberg referenced bucket other but store bucket is lake");
    EXPECT_EQ(parse_cloud_object_url("hdfs://x/y", "s3", "lake").error().display(), "unsupported_scheme: hdfs (expected s3/gs)");

    EXPECT_EQ(join_object_path("tables/t", "/d1/part-0.parquet"), "tables/t/d1/part-0.parquet");
    EXPECT_EQ(join_object_path("", "a//b/"), "a/b");
    EXPECT_EQ(join_object_path("t", ""), "t");
    EXPECT_EQ(join_object_path("t", "../x"), "t/%2E%2E/x");

    EXPECT_EQ(split_cloud_url("s3://lake/raw/2024/"), "raw/2024");
    EXPECT_EQ(split_cloud_url("s3://lake"), "");
    EXPECT_EQ(file_format_from_extension("a/B.JSONL"), "jsonl");
    EXPECT_EQ(file_format_from_extension("a/b.avro"), std::nullopt);

    std::set<std::string> used;
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"raw/Sales-2024.csv", "raw_sales_2024"}, {"raw/sales_2024.json", "raw_sales_2024_2"},
        {"raw/.csv", "raw"},                      {".csv", "cloud_scope"},
        {"x.csv.csv", "x"},                       {"__a__b.parquet", "a_b"},
    };
    for (const auto& [key, name] : keys)
        EXPECT_EQ(table_name_from_object_key(key, *file_format_from_extension(key), used), name) << key;
}

class S3Bucket : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new fakes::S3rver({"lake", "empty"}); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    std::shared_ptr<objstore::ObjectStore> store(const std::string& bucket = "lake", const std::string& secret = "S3RVER") {
        return objstore::make_s3_store({bucket, "us-east-1", "S3RVER", secret, server->endpoint()}).value();
    }
    static fakes::S3rver* server;
};
fakes::S3rver* S3Bucket::server = nullptr;

TEST_F(S3Bucket, ListHeadGetAndCap) {
    auto s = store();
    ASSERT_TRUE(s->put("raw/a.csv", "id,v\n1,x\n2,y\n"));
    ASSERT_TRUE(s->put("raw/deep/b.json", "{\"k\":1}\n"));
    ASSERT_TRUE(s->put("rawdata.csv", "z\n1\n"));
    ASSERT_TRUE(s->put("with space?.csv", "q\n1\n"));

    auto listed = s->list("raw");
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> keys;
    for (auto& o : *listed) keys.push_back(o.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"raw/a.csv", "raw/deep/b.json"}));
    EXPECT_EQ(s->list("").value().size(), 4u);
    EXPECT_EQ(s->list("", 2).value().size(), 2u);

    auto head = s->head("raw/a.csv");
    ASSERT_TRUE(head) << head.error().message();
    EXPECT_EQ(head->size, 13u);
    EXPECT_EQ(s->get("raw/a.csv", 0).value(), "id,v\n1,x\n2,y\n");
    EXPECT_EQ(s->get("with space?.csv", 0).value(), "q\n1\n");

    auto capped = s->get("raw/a.csv", 5);
    ASSERT_FALSE(capped);
    EXPECT_NE(capped.error().message().find("exceeds the limit of 5 bytes"), std::string::npos) << capped.error().message();

    auto missing = s->head("raw/nope.csv");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("not found"), std::string::npos) << missing.error().message();
}

// The list-objects example of the S3 SigV4 documentation (s3rver does not check v4 signatures).
TEST(S3Signing, MatchesThePublishedExample) {
    objstore::SigV4Input in{"GET", "examplebucket.s3.amazonaws.com", "/", "max-keys=2&prefix=J", "20130524T000000Z",
                            "us-east-1", "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                            objstore::sha256_hex("")};
    EXPECT_EQ(objstore::sigv4_authorization(in),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
              "SignedHeaders=host;x-amz-content-sha256;x-amz-date,"
              "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST_F(S3Bucket, EnginesRefuseBadSettings) {
    auto engine = CloudStorageEngine::create().value();
    auto r = engine->register_scope("s3://lake");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Cloud store is not connected yet");
    auto region = build_s3_store(*engine, "lake", "k", "s", "us-east-1.evil.com/");
    ASSERT_FALSE(region);
    EXPECT_TRUE(region.error().message().starts_with("Failed to build S3 object store: ")) << region.error().message();
    auto plain = objstore::make_s3_store({"lake", "us-east-1", "k", "s", "http://example.com"});
    EXPECT_FALSE(plain);  // credentials never travel over plain http off loopback
}

TEST_F(S3Bucket, BucketOfParquetQueriedEndToEnd) {
    test::TempDir dir;
    auto s = store();
    for (int part = 0; part < 3; ++part) {
        std::string f = dir.file("p" + std::to_string(part) + ".parquet");
        test::duck_exec("COPY (SELECT i, i::UINTEGER AS u, 'r' || i AS label FROM range(" + std::to_string(part * 100) + ", " +
                        std::to_string(part * 100 + 100) + ") t(i)) TO '" + f + "' (FORMAT parquet)");
        ASSERT_TRUE(s->put("lake/sales/part-" + std::to_string(part) + ".parquet", file_bytes(f)));
    }
    ASSERT_TRUE(s->put("lake/sales/readme.txt", "ignored"));
    ASSERT_TRUE(s->put("lake/raw/a.csv", "id,v\n1,x\n"));
    ASSERT_TRUE(s->put("lake/raw/a.json", "{\"id\":1}\n{\"id\":2}\n"));

    ScopedEnv endpoint("KORVUDB_S3_ENDPOINT", server->endpoint());
    auto engine = CloudStorageEngine::create().value();
    ASSERT_TRUE(build_s3_store(*engine, "lake", "S3RVER", "S3RVER", "us-east-1"));
    auto names = engine->register_scope("s3://lake/lake/");
    ASSERT_TRUE(names) << names.error().message();
    EXPECT_EQ(*names, (std::vector<std::string>{"lake_raw_a", "lake_raw_a_2", "lake_sales_part_0", "lake_sales_part_1",
                                                "lake_sales_part_2"}));
    ASSERT_TRUE(engine->register_cloud_table("sales", "s3://lake/lake/sales/", "PARQUET"));

    auto total = engine->execute_query("SELECT count(*), sum(i) FROM sales");
    ASSERT_TRUE(total) << total.error().message();
    EXPECT_EQ(total->rows[0][0], 300);
    EXPECT_EQ(total->rows[0][1], 44850);
    auto row = engine->execute_query("SELECT u, label FROM lake_sales_part_1 ORDER BY i LIMIT 1");
    ASSERT_TRUE(row) << row.error().message();
    EXPECT_EQ(row->rows[0][0], "Unsupported type: UInt32");
    EXPECT_EQ(row->rows[0][1], "r100");
    EXPECT_EQ(engine->execute_query("SELECT count(*) FROM lake_raw_a_2")->rows[0][0], 2);

    auto bad = engine->register_cloud_table("x", "s3://lake/lake/raw/a.csv", "xlsx");
    EXPECT_EQ(bad.error().message(), "Unsupported file format for cloud: xlsx");
    auto schema = engine->fetch_schema();
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->tables.size(), 6u);
    EXPECT_FALSE(schema->engine_kind);
    EXPECT_EQ(engine->engine_kind_name(), "datafusion_lakehouse");
    for (const char* sql : {"COPY (SELECT 1) TO '/tmp/x'", "INSTALL httpfs", "SELECT * FROM read_text('/etc/passwd')",
                            "ATTACH ':memory:' AS m"})
        EXPECT_FALSE(engine->execute_query(sql)) << sql;

    auto none = engine->register_scope("s3://lake/lake/nothing");
    EXPECT_EQ(none.error().message(),
              "No supported files found under scope `s3://lake/lake/nothing`. Supported extensions: .csv, .json, .jsonl, .parquet.");

    // Limited reads of single objects.
    auto st = engine->binding()->store;
    for (auto [limit, rows] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1}, {7, 7}, {250000, 100}}) {
        auto r = read_parquet_limited_cloud("s3", "lake", st, limit, "lake/sales/part-0.parquet");
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->row_count, rows);
    }
    EXPECT_EQ(read_parquet_limited_cloud("s3", "lake", st, 5, "lake/sales/part-0.parq").error().kind,
              OpenTableError::Kind::object_store);
    EXPECT_EQ(read_parquet_limited_cloud("s3", "lake", st, 5, "lake/sales/none.parquet").error().kind,
              OpenTableError::Kind::object_store);
    EXPECT_EQ(read_parquet_limited_cloud("s3", "la ke", st, 5, "x.parquet").error().kind, OpenTableError::Kind::invalid_uri);
}

TEST(GcsBucket, ServiceAccountTokensAndPagedListing) {
    fakes::GcsFake fake("bucket-a", 2);
    for (const char* k : {"d/a.csv", "d/b.csv", "d/c.jsonl", "d/skip.txt", "e/outside.csv"})
        fake.put(k, std::string(k).ends_with(".jsonl") ? "{\"n\":1}\n" : "n\n1\n");
    ScopedEnv api("KORVUDB_GCS_ENDPOINT", fake.api_url());
    ScopedEnv token("KORVUDB_GOOGLE_OAUTH_ENDPOINT", fake.token_url());

    auto engine = CloudStorageEngine::create().value();
    ASSERT_TRUE(build_gcs_store(*engine, "bucket-a", "  " + fake.service_account_json()));
    auto names = engine->register_scope("gs://bucket-a/d");
    ASSERT_TRUE(names) << names.error().message();
    EXPECT_EQ(*names, (std::vector<std::string>{"d_a", "d_b", "d_c"}));
    EXPECT_EQ(engine->execute_query("SELECT sum(n) FROM d_c")->rows[0][0], 1);
    EXPECT_EQ(fake.token_requests(), 1);  // the token is reused until it expires
    EXPECT_EQ(fake.unauthorised_requests(), 0);

    auto store = engine->binding()->store;
    ASSERT_TRUE(store->put("f/new.csv", "n\n2\n"));
    EXPECT_EQ(store->get("f/new.csv", 0).value(), "n\n2\n");
    EXPECT_EQ(store->head("d/a.csv").value().size, 4u);
    EXPECT_FALSE(store->head("d/none.csv"));

    // No credential anywhere and no metadata server: requests go unsigned.
    test::TempDir no_gcloud;
    testsupport::ScopedEnv adc("GOOGLE_APPLICATION_CREDENTIALS", std::nullopt),
        gcloud("CLOUDSDK_CONFIG", no_gcloud.path()), metadata("KORVUDB_GCE_METADATA_ENDPOINT", "http://127.0.0.1:9");
    auto anonymous = CloudStorageEngine::create().value();
    ASSERT_TRUE(build_gcs_store(*anonymous, "bucket-a", ""));
    auto refused = anonymous->register_scope("gs://bucket-a");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("Failed to list scope: GCS error 401")) << refused.error().message();

    auto bad_key = build_gcs_store(*anonymous, "bucket-a", "{\"client_email\": 1}");
    EXPECT_TRUE(bad_key.error().message().starts_with("Failed to build GCS object store: ")) << bad_key.error().message();
    EXPECT_FALSE(build_gcs_store(*anonymous, "bucket-a", "/no/such/key.json"));
}

}  // namespace
}  // namespace korvu

namespace korvu {
namespace {

// A bucket left without a key reads with application-default credentials, the
// same ones BigQuery uses: the explicit file, gcloud's user file, the metadata server.
TEST(GcsBucket, ApplicationDefaultCredentials) {
    fakes::GcsFake fake("bucket-a", 2);
    fake.put("d/a.csv", "n\n1\n");
    test::TempDir dir;
    const std::string gcloud_dir = dir.path() + "/gcloud", empty_dir = dir.path() + "/empty";
    std::filesystem::create_directories(gcloud_dir);
    std::filesystem::create_directories(empty_dir);
    test::write_text(gcloud_dir + "/application_default_credentials.json", fake.authorized_user_json());
    test::write_text(dir.file("sa.json"), fake.service_account_json());
    test::write_text(dir.file("user.json"), fake.authorized_user_json());
    test::write_text(dir.file("wrong_user.json"),
                     R"({"type":"authorized_user","client_id":"gcs-cid","client_secret":"gcs-secret","refresh_token":"stale"})");
    ScopedEnv api("KORVUDB_GCS_ENDPOINT", fake.api_url());
    ScopedEnv token("KORVUDB_GOOGLE_OAUTH_ENDPOINT", fake.token_url());
    const std::string nothing_listens = "http://127.0.0.1:9";

    struct Case {
        const char* what;
        std::string key;                     // the store's own credential input
        std::optional<std::string> adc;      // GOOGLE_APPLICATION_CREDENTIALS
        std::string gcloud;                  // CLOUDSDK_CONFIG
        std::string metadata;                // KORVUDB_GCE_METADATA_ENDPOINT
        std::string error;                   // expected start of the read's error; empty: the read works
    };
    const Case cases[] = {
        {"gcloud user file", "", std::nullopt, gcloud_dir, nothing_listens, ""},
        {"metadata server", "", std::nullopt, empty_dir, fake.api_url(), ""},
        {"explicit file wins over gcloud", "", dir.file("sa.json"), gcloud_dir, nothing_listens, ""},
        {"user file given as the key", dir.file("user.json"), std::nullopt, empty_dir, nothing_listens, ""},
        {"refused refresh", dir.file("wrong_user.json"), std::nullopt, empty_dir, nothing_listens,
         "GCS user credential refresh failed: HTTP 401"},
        // A metadata server that answers with a refusal is not taken for "not on Google Cloud".
        {"metadata server refusing", "", std::nullopt, empty_dir, fake.api_url() + "/nowhere",
         "GCS metadata server token request failed: HTTP 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScopedEnv adc("GOOGLE_APPLICATION_CREDENTIALS", c.adc), gcloud("CLOUDSDK_CONFIG", c.gcloud),
            metadata("KORVUDB_GCE_METADATA_ENDPOINT", c.metadata);
        auto engine = CloudStorageEngine::create().value();
        auto built = build_gcs_store(*engine, "bucket-a", c.key);
        ASSERT_TRUE(built) << built.error().message();
        const int unauthorised = fake.unauthorised_requests();
        auto store = engine->binding()->store;
        auto listed = store->list("d");
        auto read = store->get("d/a.csv", 0);
        if (c.error.empty()) {
            ASSERT_TRUE(listed) << listed.error().message();
            EXPECT_EQ(listed->size(), 1u);
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, "n\n1\n");
            EXPECT_EQ(fake.unauthorised_requests(), unauthorised);
        } else {
            ASSERT_FALSE(read);
            EXPECT_TRUE(read.error().message().starts_with(c.error)) << read.error().message();
        }
    }

    // A gcloud file that is not a credential is reported when the store is built.
    test::write_text(dir.file("bad.json"), R"({"type":"external_account"})");
    testsupport::ScopedEnv adc("GOOGLE_APPLICATION_CREDENTIALS", dir.file("bad.json"));
    auto engine = CloudStorageEngine::create().value();
    auto bad = build_gcs_store(*engine, "bucket-a", "");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("holds no credential of a known type"), std::string::npos) << bad.error().message();
}

TEST(GcsBucket, ScopeStopsListingAt500Candidates) {
    fakes::GcsFake fake("wide", 100);
    for (int i = 0; i < 600; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "k/%04d.%s", i, i % 7 == 0 ? "txt" : "csv");
        fake.put(key, "n\n1\n");
    }
    ScopedEnv api("KORVUDB_GCS_ENDPOINT", fake.api_url());
    ScopedEnv token("KORVUDB_GOOGLE_OAUTH_ENDPOINT", fake.token_url());
    auto engine = CloudStorageEngine::create().value();
    ASSERT_TRUE(build_gcs_store(*engine, "wide", fake.service_account_json()));
    auto names = engine->register_scope("gs://wide/k/");
    ASSERT_TRUE(names) << names.error().message();
    ASSERT_EQ(names->size(), 500u);
    EXPECT_EQ(names->front(), "k_0001");
    // 500 csv objects lie within the first 584 keys: six pages of 100, not seven.
    EXPECT_EQ(fake.list_requests(), 6);
}

}  // namespace
}  // namespace korvu

namespace korvu {
namespace {

TEST(ObjectStoreNames, BucketAndRegionShapes) {
    struct Case {
        const char* bucket;
        const char* region;
        bool s3_ok;
        bool gcs_ok;
    };
    // Loopback endpoint so that only the names decide.
    const Case cases[] = {
        {"lake", "us-east-1", true, true},
        {"my.data-lake", "eu-west-2", true, true},
        {"ab", "us-east-1", false, false},             // too short
        {"-lake", "us-east-1", false, false},          // must start with a letter or digit
        {"lake-", "us-east-1", false, false},          // nor end with a dash
        {"Lake", "us-east-1", false, false},           // no capitals
        {"lake_x", "us-east-1", false, true},          // underscores only on GCS
        {"lake/../x", "us-east-1", false, false},      // never a path
        {"lake", "us-east-1.evil.com/", false, true},  // region feeds a host name
        {"lake", "", false, true},
    };
    for (const auto& c : cases) {
        auto s3 = objstore::make_s3_store({c.bucket, c.region, "k", "s", std::string("http://127.0.0.1:9")});
        EXPECT_EQ(static_cast<bool>(s3), c.s3_ok) << c.bucket << " / " << c.region;
        objstore::GcsOptions gcs;
        gcs.bucket = c.bucket;
        EXPECT_EQ(static_cast<bool>(objstore::make_gcs_store(gcs)), c.gcs_ok) << c.bucket;
    }
    std::string long_s3(64, 'a');
    EXPECT_FALSE(objstore::make_s3_store({long_s3, "us-east-1", "k", "s", std::string("http://127.0.0.1:9")}));
    EXPECT_TRUE(objstore::make_s3_store({long_s3.substr(1), "us-east-1", "k", "s", std::string("http://127.0.0.1:9")}));
}

}  // namespace
}  // namespace korvu
