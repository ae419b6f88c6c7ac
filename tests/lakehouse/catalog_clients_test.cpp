// Publishing to the Unity and BigLake stand-ins through the dispatcher: which
// requests go out in which order, what the catalog's answers turn into, and
// which configurations are refused before anything is sent.
#include <gtest/gtest.h>

#include "app/lakehouse/publish.hpp"
#include "app/lakehouse/unity.hpp"
#include "tests/lakehouse/catalog_rest_fake.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

using testsupport::CatalogRestFake;
using testsupport::ForcedAnswer;

// The first column leaves out `nullable` and `comment` to exercise their defaults, while the
// second sets both. The "old" `metadata_location` is there to be overridden by `metadata_pointer`.
Json orders_spec(const std::string& format = "delta") {
    return Json{{"id", {{"catalog", "main"}, {"database", "sales"}, {"table", "orders"}}},
                {"format", format},
                {"storage_uri", "s3://lake/orders"},
                {"metadata_pointer", "s3://lake/orders/_delta_log"},
                {"columns", Json::array({Json{{"name", "amount"}, {"data_type", "decimal(10,2)"}},
                                         Json{{"name", "id"}, {"data_type", "BIGINT"}, {"nullable", false},
                                              {"comment", "key"}}})},
                {"parameters", {{"metadata_location", "old"}, {"a", "1"}}}};
}

class PublishToRestCatalogs : public testsupport::CommandFixture {
protected:
    CatalogRestFake unity{"pat-1", "updated_at"};
    CatalogRestFake biglake{"ya29.token", "etag"};

    std::string unity_config(const std::string& url) const {
        return to_json_text(Json{{"workspace_url", url}, {"pat", "pat-1"}});
    }
    // The override sends the client to the loopback server; a test may also pass a `project` that
    // needs encoding.
    std::string biglake_config(const std::string& url, const std::string& project = "p1") const {
        return to_json_text(Json{{"project_id", project}, {"location", "us"}, {"catalog_id", "cat"},
                                 {"access_token", "ya29.token"}, {"base_url_override", url}});
    }
    // The config travels as JSON text inside the JSON request, which lets a test hand over text
    // that does not parse.
    Json request(const std::string& kind, const std::string& config, Json spec) {
        return Json{{"request", {{"catalog_kind", kind}, {"catalog_config_json", config}, {"spec", std::move(spec)}}}};
    }
};

// A publish first reads the table: a 404 leads to POST and a found table to PATCH. Publishing the
// same spec twice therefore covers both paths.
TEST_F(PublishToRestCatalogs, UnityCreatesThenPatchesWithOneBodyAndAnswersWhatUnityHolds) {
    // The trailing slashes and the longer, mixed-case kind must make no difference: the targets
    // below have no doubled slash, and the second publish finds the table made by the first.
    const Json first = value("publish_to_lakehouse", request("Databricks_Unity", unity_config(unity.base_url() + "//"), orders_spec()));
    const Json second = value("publish_to_lakehouse", request("unity", unity_config(unity.base_url()), orders_spec()));
    EXPECT_EQ(unity.methods(), (std::vector<std::string>{"GET", "POST", "GET", "PATCH"}));
    auto seen = unity.seen();
    EXPECT_EQ(seen[0].target, "/api/2.1/unity-catalog/tables/main.sales.orders");
    EXPECT_EQ(seen[1].target, "/api/2.1/unity-catalog/tables");
    EXPECT_EQ(seen[3].target, "/api/2.1/unity-catalog/tables/main.sales.orders");
    EXPECT_EQ(seen[1].authorization, "Bearer pat-1");
    // Compared as raw text, so creating and updating have to serialise the spec identically, down
    // to the order of keys.
    EXPECT_EQ(seen[1].body, seen[3].body);
    const Json body = Json::parse(seen[1].body);
    EXPECT_EQ(body["data_source_format"], "DELTA");
    EXPECT_EQ(body["table_type"], "EXTERNAL");
    // The stored pointer replaces a parameter of the same name in its place.
    EXPECT_EQ(body["properties"].dump(), R"({"a":"1","metadata_location":"s3://lake/orders/_delta_log"})");
    // The `j` delimiter is needed because `decimal(10,2)"` contains the two characters that would
    // end a plain raw string. `type_json` is a string that itself holds JSON, hence the inner
    // escapes. The precision stays in `type_text` and is dropped from `type_name`, and the omitted
    // fields become `true` and an empty comment.
    EXPECT_EQ(body["columns"][0].dump(),
              R"j({"name":"amount","type_text":"decimal(10,2)","type_name":"DECIMAL","type_json":"{\"name\":\"amount\",\"type\":\"decimal(10,2)\",\"nullable\":true,\"metadata\":{}}","position":0,"nullable":true,"comment":""})j");
    EXPECT_EQ(body["columns"][1]["type_name"], "LONG");
    EXPECT_EQ(first["version_token"], "v1");
    EXPECT_EQ(second["version_token"], "v2");
    EXPECT_EQ(second["format"], "delta");
    EXPECT_EQ(second["metadata_pointer"], "s3://lake/orders/_delta_log");
    // The column type comes back as BIGINT although `type_name` was sent as LONG, so the caller
    // gets its own spelling back and not Unity's.
    EXPECT_EQ(second["columns"][1].dump(), R"({"name":"id","data_type":"BIGINT","comment":"key","nullable":false})");
}

// The names hold a space and a slash, and the catalog is empty, which BigLake accepts here while
// Unity refuses it.
TEST_F(PublishToRestCatalogs, BigLakeEncodesEveryNameAndSendsItsHiveBody) {
    Json spec = orders_spec();
    spec["id"] = {{"catalog", ""}, {"database", "sales data"}, {"table", "q1/orders"}};
    spec["parameters"] = {{"spark.sql.sources.provider", "parquet"}, {"z", "last"}};
    // One base URL ends in a slash and the other does not; both must give the same paths, or the
    // second publish would not find the table and would POST again.
    const Json first = value("publish_to_lakehouse", request("GCP_BIGLAKE", biglake_config(biglake.base_url() + "/v1/", "p 1"), spec));
    value("publish_to_lakehouse", request("biglake", biglake_config(biglake.base_url() + "/v1", "p 1"), spec));
    auto seen = biglake.seen();
    ASSERT_EQ(seen.size(), 4u);
    const std::string db = "/v1/projects/p%201/locations/us/catalogs/cat/databases/sales%20data";
    // The slash in the table name has to become %2F, since a bare one would split `q1/orders` into
    // two path segments.
    EXPECT_EQ(seen[0].target, db + "/tables/q1%2Forders");
    EXPECT_EQ(seen[1].method + " " + seen[1].target, "POST " + db + "/tables?tableId=q1%2Forders");
    EXPECT_EQ(seen[3].method + " " + seen[3].target, "PATCH " + db + "/tables/q1%2Forders?updateMask=*");
    const Json body = Json::parse(seen[1].body);
    EXPECT_EQ(body["type"], "HIVE");
    // The provider follows the spec's format, so "parquet" gives way to "delta" while the key
    // keeps its place. The pointer is added at the end under the key used for Delta.
    EXPECT_EQ(body["hiveOptions"]["parameters"].dump(),
              R"({"spark.sql.sources.provider":"delta","z":"last","delta_log_path":"s3://lake/orders/_delta_log"})");
    // The type goes out as the caller wrote it, with no mapping like Unity's, and `nullable:
    // false` turns into the mode REQUIRED.
    EXPECT_EQ(body["schema"]["columns"][1].dump(),
              R"({"name":"id","type":"BIGINT","mode":"REQUIRED","description":"key"})");
    EXPECT_EQ(first["format"], "delta");
    EXPECT_EQ(first["storage_uri"], "s3://lake/orders");
    EXPECT_EQ(first["version_token"], "v1");
}

// Each status of the read and of the write, for both services.
TEST_F(PublishToRestCatalogs, StatusesBecomeTheirKinds) {
    // The same status can mean different things on the two steps: a 404 on the read means the
    // table has yet to be created, while a 404 on the POST is a `not_found` error. A 204 on the
    // read is an error too, because there is no table in it.
    struct Case {
        std::string method;
        int status;
        std::string body;
        std::string unity_error;  //!< the BigLake text is the same with "BigLake" for "Unity"
        // A failed read has to stop the publish, so those cases list a lone GET.
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"GET", 403, "no access", "lakehouse_catalog/auth: no access", {"GET"}},
        {"GET", 500, "kaput", "lakehouse_catalog/backend: Unity GET returned 500 Internal Server Error: kaput", {"GET"}},
        {"GET", 204, "", "lakehouse_catalog/backend: Unity GET returned 204 No Content: ", {"GET"}},
        {"POST", 400, "bad column", "lakehouse_catalog/invalid_spec: bad column", {"GET", "POST"}},
        {"POST", 401, "expired", "lakehouse_catalog/auth: expired", {"GET", "POST"}},
        {"POST", 404, "no schema", "lakehouse_catalog/not_found: no schema", {"GET", "POST"}},
        {"POST", 409, "raced", "lakehouse_catalog/conflict: raced", {"GET", "POST"}},
        {"POST", 502, "gateway", "lakehouse_catalog/backend: Unity POST returned 502 Bad Gateway: gateway", {"GET", "POST"}},
    };
    for (const auto& c : cases) {
        for (bool big : {false, true}) {
            CatalogRestFake fake(big ? "ya29.token" : "pat-1", "etag");
            fake.force(c.method, {c.status, c.body});
            const std::string config = big ? biglake_config(fake.base_url()) : unity_config(fake.base_url());
            // Texts that do not name the service stay as they are; the others name it once, so
            // replacing the first match is enough.
            std::string expected = c.unity_error;
            if (big)
                if (auto at = expected.find("Unity"); at != std::string::npos) expected.replace(at, 5, "BigLake");
            EXPECT_EQ(error("publish_to_lakehouse", request(big ? "biglake" : "unity", config, orders_spec())), expected)
                << c.method << " " << c.status;
            EXPECT_EQ(fake.methods(), c.sent) << c.method << " " << c.status;
        }
    }
    // A write accepted with a body that is not JSON still fails.
    unity.force("POST", {201, ""});
    // Just the beginning is compared, because the JSON parser's own wording follows it.
    EXPECT_TRUE(error("publish_to_lakehouse", request("unity", unity_config(unity.base_url()), orders_spec()))
                    .starts_with("lakehouse_catalog/backend: Unity POST body: "));
    // A wrong token is the catalog's refusal.
    EXPECT_EQ(error("publish_to_lakehouse",
                    request("unity", to_json_text(Json{{"workspace_url", unity.base_url()}, {"pat", "other"}}), orders_spec())),
              "lakehouse_catalog/auth: bad token");
}

// The fault: an answer of any size was read whole, and a write answered with
// a huge one was taken for a publish.
TEST_F(PublishToRestCatalogs, OversizedAnswersAreRefused) {
    // `17u << 20` is 17 MiB, one more than the limit. The text is valid JSON, so the refusal can
    // come from its size alone.
    const std::string huge = to_json_text(Json{{"name", "orders"}, {"pad", std::string(17u << 20, 'x')}});
    for (const char* method : {"GET", "POST"}) {
        SCOPED_TRACE(method);
        CatalogRestFake fake("pat-1", "updated_at");
        // Both statuses are ones that a normal answer carries, so the status does not cause the
        // error. `method` is a `const char*`, and the `std::string` makes this a comparison of
        // text and not of pointers. When POST is forced, the read before it gets its usual 404 and
        // lets the publish go on to the write.
        fake.force(method, {method == std::string("GET") ? 200 : 201, huge});
        EXPECT_EQ(error("publish_to_lakehouse", request("unity", unity_config(fake.base_url()), orders_spec())),
                  std::string("lakehouse_catalog/backend: Unity ") + method +
                      ": response body exceeds the limit of 16 MiB");
    }
}

// Refused before any request: configurations, names and kinds.
TEST_F(PublishToRestCatalogs, RefusalsSendNothing) {
    // An empty catalog is refused for Unity, whose table names have three parts.
    Json no_catalog = orders_spec();
    no_catalog["id"]["catalog"] = "";
    Json no_pointer = orders_spec("parquet");
    no_pointer["metadata_pointer"] = "";
    const std::string plain_http =
        "lakehouse_catalog/invalid_spec: Refusing to send credentials over plain http to a non-loopback host; use https";
    struct Case {
        std::string kind;
        std::string config;
        Json spec;
        std::string error;
    };
    // The kind is not trimmed, so "glue " is unknown, but a URL or project id of spaces counts as
    // empty. The config without `pat` is 37 characters long, which puts the error at its closing
    // brace. In the blank BigLake config several fields are empty and `project_id` is the one
    // reported.
    const std::vector<Case> cases = {
        {"glue ", unity_config(unity.base_url()), orders_spec(),
         "lakehouse_catalog/invalid_spec: unknown catalog_kind `glue ` (expected glue|unity|biglake)"},
        {"unity", unity_config("http://example.com"), orders_spec(), plain_http},
        {"biglake", biglake_config("http://10.1.2.3/v1"), orders_spec(), plain_http},
        {"unity", to_json_text(Json{{"workspace_url", "   "}, {"pat", "x"}}), orders_spec(),
         "lakehouse_catalog/invalid_spec: workspace_url must be non-empty"},
        {"unity", to_json_text(Json{{"workspace_url", "https://x.example"}}), orders_spec(),
         "lakehouse_catalog/invalid_spec: Unity config JSON parse: missing field `pat` at line 1 column 37"},
        {"biglake", to_json_text(Json{{"project_id", "   "}, {"location", ""}, {"catalog_id", "c"}, {"access_token", ""}}),
         orders_spec(), "lakehouse_catalog/invalid_spec: project_id must be non-empty"},
        {"unity", unity_config(unity.base_url()), no_catalog,
         "lakehouse_catalog/invalid_spec: Unity tables require catalog, database (schema), and table names"},
        {"biglake", biglake_config(biglake.base_url()), no_pointer,
         "lakehouse_catalog/invalid_spec: metadata_pointer must be non-empty"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error("publish_to_lakehouse", request(c.kind, c.config, c.spec)), c.error) << c.config;
    // Text after the closing brace makes the config invalid, even though the object before it is
    // complete.
    EXPECT_TRUE(error("publish_to_lakehouse", request("unity", unity_config(unity.base_url()) + " x", orders_spec()))
                    .starts_with("lakehouse_catalog/invalid_spec: Unity config JSON parse: "));
    // A token with a line break would split its header: refused as a sending failure.
    EXPECT_EQ(error("publish_to_lakehouse",
                    request("unity", to_json_text(Json{{"workspace_url", unity.base_url()}, {"pat", "tok\n"}}), orders_spec())),
              "lakehouse_catalog/backend: Unity GET: invalid header value for authorization");
    EXPECT_TRUE(unity.seen().empty());
    EXPECT_TRUE(biglake.seen().empty());
    // Nobody listening: the transport's failure, still before any write.
    const int closed = fakes::free_port();
    EXPECT_TRUE(error("publish_to_lakehouse", request("biglake", biglake_config("http://127.0.0.1:" + std::to_string(closed)), orders_spec()))
                    .starts_with("lakehouse_catalog/backend: BigLake GET: "));
}

// The positional forms of the spec: five values, columns of two.
TEST_F(PublishToRestCatalogs, SpecAsArrays) {
    // The order is id, format, storage URI, metadata pointer, columns. The parameters are left
    // out, and so are the column's last two values.
    const Json spec = Json::array({Json::array({"main", "sales", "orders"}), "iceberg", "s3://lake/orders",
                                   "s3://lake/orders/metadata/v1.metadata.json",
                                   Json::array({Json::array({"id", "int"})})});
    const Json handle = value("publish_to_lakehouse", request("unity", unity_config(unity.base_url()), spec));
    // A column given by name and type becomes nullable and gets no `comment` key at all.
    EXPECT_EQ(handle["columns"].dump(), R"([{"name":"id","data_type":"int","nullable":true}])");
    // The pointer is stored as `metadata_location` even when the spec brings no parameters of its
    // own.
    EXPECT_EQ(handle["parameters"].dump(), R"({"metadata_location":"s3://lake/orders/metadata/v1.metadata.json"})");
    EXPECT_EQ(handle["format"], "iceberg");
}

TEST_F(PublishToRestCatalogs, ReadsAndDropsOfAbsentTables) {
    // The clients are called directly here, without the command around them, so the error object
    // can be checked in both of its renderings: `display()` writes NotFound where `command_text()`
    // writes not_found.
    for (const auto& [kind, config] : {std::pair{LakehouseCatalogKind::Unity, unity_config(unity.base_url())},
                                       {LakehouseCatalogKind::BigLake, biglake_config(biglake.base_url())}}) {
        auto client = build_lakehouse_catalog_client(kind, config);
        ASSERT_TRUE(client) << client.error().display();
        auto got = (*client)->get_table({"main", "sales", "orders"});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display(), "lakehouse_catalog (NotFound): main.sales.orders");
        // The catalog is empty for both services, and the error is still that of an absent table.
        auto dropped = (*client)->drop_table({"", "sales", "orders"});
        ASSERT_FALSE(dropped);
        EXPECT_EQ(dropped.error().command_text(), "lakehouse_catalog/not_found: TABLE_DOES_NOT_EXIST");
    }
    // A 202 means accepted but not yet done, so it is reported as an error and not as a finished
    // drop.
    biglake.force("DELETE", {202, "later"});
    auto client = build_lakehouse_catalog_client(LakehouseCatalogKind::BigLake, biglake_config(biglake.base_url()));
    EXPECT_EQ((*client)->drop_table({"", "sales", "orders"}).error().message,
              "BigLake DELETE returned 202 Accepted: later");
}

// Letters that merely contain "int" do not count: `interval` and `point` are STRING, while `uint8`
// and the element in `array<int>` are LONG. `date` has to match exactly, so `date32` falls through
// to STRING and `datetime` is a TIMESTAMP. Case and a precision in brackets make no difference.
TEST(UnityTypeName, IntegerOnlyAsAWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"BIGINT", "LONG"}, {"uint8", "LONG"}, {"Integer", "LONG"}, {"array<int>", "LONG"},
        {"interval", "STRING"}, {"point", "STRING"}, {"numeric(10,2)", "DECIMAL"}, {"Timestamp(ns)", "TIMESTAMP"},
        {"date", "DATE"}, {"date32", "STRING"}, {"datetime", "TIMESTAMP"}, {"blob", "BINARY"}, {"VARCHAR", "STRING"},
        {"real", "DOUBLE"}, {"boolean", "BOOLEAN"}};
    for (const auto& [type, name] : cases) EXPECT_EQ(unity_type_name(type), name) << type;
}

}  // namespace
}  // namespace korvu
