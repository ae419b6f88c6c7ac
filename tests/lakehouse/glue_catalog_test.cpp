// The Glue Data Catalog on the node stand-in, which checks every SigV4
// signature with npm aws4: browsing (paging, records, failures) and
// publishing a table as a Hive external table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/lakehouse/publish.hpp"
#include "tests/fakes/aws_compute_fake.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

class GlueOnFake : public testsupport::CommandFixture {
protected:
    fakes::AwsComputeFake aws{"AKIDGLUE", "glue-secret"};

    // Starts from a working configuration and lays `extra` over it key by key. A test can
    // therefore add a field such as session_token or break exactly one, as
    // cfg({{"secret_access_key", "wrong"}}) does.
    Json cfg(Json extra = Json::object()) const {
        Json c = {{"region", "us-east-1"}, {"access_key_id", "AKIDGLUE"}, {"secret_access_key", "glue-secret"},
                  {"endpoint", aws.endpoint()}};
        // Assignment replaces an existing key and adds a new one. Nested objects are not merged.
        for (auto& [k, v] : extra.items()) c[k] = v;
        return c;
    }
    //! The catalog actions the fake saw, as "Action body".
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& r : aws.requests()) {
            // The target has the form "AWSGlue.GetTables", and cutting after the dot leaves
            // "GetTables". With no dot, find() gives npos, npos + 1 wraps to 0, and the whole
            // string is kept.
            std::string target = r["target"];
            out.push_back(target.substr(target.find('.') + 1) + " " + r["body"].get<std::string>());
        }
        return out;
    }
    // The catalog configuration travels as JSON text inside the request, while the spec stays a
    // nested object.
    Json publish(const Json& config, const Json& spec) {
        return Json{{"request", {{"catalog_kind", "AWS_Glue"}, {"catalog_config_json", to_json_text(config)}, {"spec", spec}}}};
    }
};

TEST_F(GlueOnFake, DatabasesArePagedUntilAnEmptyToken) {
    // catalog_id shows up in each request body below as CatalogId. The session token does not
    // appear in the body.
    const Json dbs = value("list_glue_databases", {{"cfg", cfg({{"session_token", "tok"}, {"catalog_id", "123"}})}});
    // Comparing the dumped text also pins the order of the keys, and that a missing description or
    // location is written as null instead of being left out.
    EXPECT_EQ(dbs.dump(),
              R"([{"name":"db1","description":"first","location_uri":"s3://lake/db1"},)"
              R"({"name":"db2","description":null,"location_uri":null},{"name":"db3","description":null,"location_uri":null},)"
              R"({"name":"db4","description":null,"location_uri":null},{"name":"db5","description":null,"location_uri":null}])");
    // Five databases arrive over three requests although each allows 100 results, so a short page
    // must not be taken for the last one. The first request has no NextToken, and the next two
    // carry "2" and "4".
    EXPECT_EQ(actions(), (std::vector<std::string>{R"(GetDatabases {"CatalogId":"123","MaxResults":100})",
                                                   R"(GetDatabases {"CatalogId":"123","MaxResults":100,"NextToken":"2"})",
                                                   R"(GetDatabases {"CatalogId":"123","MaxResults":100,"NextToken":"4"})"}));
}

TEST_F(GlueOnFake, TablesAndTheirDetail) {
    // The second table has no type, location, format or update time, and each of these must come
    // out as null. The first one's format is upper case here, whatever case the table's own
    // parameter uses.
    EXPECT_EQ(value("list_glue_tables", {{"cfg", cfg()}, {"database", "sales"}}).dump(),
              R"([{"name":"orders","database":"sales","table_type":"EXTERNAL_TABLE","location":"s3://lake/orders","format":"ICEBERG","updated_at_ms":1000},)"
              R"({"name":"events","database":"sales","table_type":null,"location":null,"format":null,"updated_at_ms":null}])");
    // A database without tables is an empty list and not an error, unlike the unknown database in
    // BrowsingFailures.
    EXPECT_EQ(value("list_glue_tables", {{"cfg", cfg()}, {"database", "empty"}}), Json::array());
    const Json detail = value("describe_glue_table", {{"cfg", cfg()}, {"database", "sales"}, {"table", "orders"}});
    // A column with no type in Glue still gets a data_type, the word "unknown", so readers of the
    // list need no null check for it.
    EXPECT_EQ(detail["columns"].dump(),
              R"([{"name":"id","data_type":"bigint","comment":null},{"name":"note","data_type":"unknown","comment":"free text"}])");
    // Partition keys are reported apart from the columns: dt is here and not in the list above.
    EXPECT_EQ(detail["partition_keys"].dump(), R"([{"name":"dt","data_type":"date","comment":null}])");
    // The parameters are passed through as stored. "IceBerg" keeps its odd case here, while the
    // table list shows the same table's format as "ICEBERG".
    EXPECT_EQ(detail["parameters"]["table_type"], "IceBerg");
    EXPECT_EQ(detail["summary"]["updated_at_ms"], 1000);
}

TEST_F(GlueOnFake, BrowsingFailures) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // The prefix tells the kinds apart. A call that fails gives glue_auth_or_api, a reply that
    // lacks the table gives glue_not_found, and a configuration that is rejected gives a plain
    // text with neither prefix.
    const std::vector<Case> cases = {
        {"list_glue_tables", {{"cfg", cfg()}, {"database", "nope"}},
         "glue_auth_or_api: EntityNotFoundException: Database nope not found."},
        {"list_glue_tables", {{"cfg", cfg()}, {"database", "forbidden"}},
         "glue_auth_or_api: AccessDeniedException: not allowed here"},
        {"list_glue_databases", {{"cfg", cfg({{"secret_access_key", "wrong"}})}},
         "glue_auth_or_api: InvalidSignatureException: signature does not match"},
        {"describe_glue_table", {{"cfg", cfg()}, {"database", "sales"}, {"table", "ghost"}},
         "glue_not_found: table sales.ghost missing from response"},
        {"list_glue_databases", {{"cfg", cfg({{"endpoint", ""}, {"region", "mars-1"}})}}, "invalid AWS region: mars-1"},
        {"list_glue_databases", {{"cfg", cfg({{"endpoint", "http://example.com"}})}},
         "Refusing to send credentials over plain http to a non-loopback host; use https"},
        // A page far larger than any real one is not read whole.
        {"list_glue_tables", {{"cfg", cfg()}, {"database", "huge"}},
         "glue_auth_or_api: AWSGlue.GetTables request failed: response body exceeds the limit of 16 MiB"},
        {"list_glue_databases", {{"cfg", Json{{"region", "us-east-1"}}}},
         "invalid args `cfg` for command `list_glue_databases`: missing field `access_key_id`"},
    };
    // EXPECT keeps the loop going after a mismatch, and the dumped arguments show which case it
    // was.
    for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.error) << c.args.dump();
    // With an endpoint the region is the caller's business.
    EXPECT_EQ(value("list_glue_databases", {{"cfg", cfg({{"region", "anywhere"}})}}).size(), 5u);
}

// The vendor's npm client reads the stand-in as it reads the service (it
// signs with and without a session token, pages, parses the error types), and
// the commands read the same databases, tables, columns and failures.
TEST_F(GlueOnFake, VendorClientSeesWhatTheCommandsSee) {
    const std::string dir = KORVU_FAKES_DIR;
    // GTEST_SKIP returns from the test body, so a machine without the npm package reports a skip
    // and nothing below runs.
    if (!std::filesystem::exists(dir + "/node_modules/@aws-sdk/client-glue"))
        GTEST_SKIP() << "npm @aws-sdk/client-glue is not installed in tests/fakes";
    for (const std::string token : {"", "tok"}) {
        const std::string cmd =
            "NODE_NO_WARNINGS=1 node " + dir + "/glue_client_check.mjs " + aws.endpoint() + " AKIDGLUE glue-secret " + token;
        // Mode "r" captures standard output only. What node writes to standard error goes to the
        // test's own error stream and does not end up in the JSON.
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        // pclose waits for the script and returns its exit status. The output is parsed only after
        // a zero status, because a script that died halfway would leave incomplete JSON.
        ASSERT_EQ(pclose(p), 0) << out;
        const Json sdk = Json::parse(out);

        // The commands must sign the same way as the client did in this pass, so the token is
        // added to the configuration only when the script was given one.
        const Json config = token.empty() ? cfg() : cfg({{"session_token", token}});
        std::vector<std::string> databases, tables;
        for (const auto& d : value("list_glue_databases", {{"cfg", config}})) databases.push_back(d["name"]);
        for (const auto& t : value("list_glue_tables", {{"cfg", config}, {"database", "sales"}})) tables.push_back(t["name"]);
        // These are array comparisons, so the commands must also keep the order in which the
        // client lists the names.
        EXPECT_EQ(Json(databases), sdk["databases"]);
        EXPECT_EQ(Json(tables), sdk["tables"]);
        Json columns = Json::array();
        const Json detail = value("describe_glue_table", {{"cfg", config}, {"database", "sales"}, {"table", "orders"}});
        // Each column is reduced to a [name, type] pair, the shape in which the script prints its
        // own columns.
        for (const auto& c : detail["columns"])
            columns.push_back(Json::array({c["name"], c["data_type"]}));
        // An untyped column reads "unknown" here, and nothing in the client.
        EXPECT_EQ(columns, Json::parse(R"([["id","bigint"],["note","unknown"]])"));
        EXPECT_EQ(sdk["orders"]["columns"], Json::parse(R"([["id","bigint"],["note",null]])"));
        // From here the script's own writes are checked: a create, an update that moves the
        // location, a second create that is refused, and a read after the delete. The delete
        // matters for the loop, because a table left over from the first pass would make the
        // second pass's create fail with AlreadyExistsException.
        EXPECT_EQ(sdk["created"], "s3://lake/sdk_check");
        EXPECT_EQ(sdk["updated"], "s3://lake/v2");
        EXPECT_EQ(sdk["create_again"]["name"], "AlreadyExistsException");
        EXPECT_EQ(sdk["after_delete"]["name"], "EntityNotFoundException");

        struct Case {
            std::string seen;
            Json args;
        };
        // The expected texts are not written out here. They are put together from the error name
        // and message the npm client parsed, so both readers must take the same two values from
        // one reply.
        for (const auto& c : std::vector<Case>{
                 {"missing_database", {{"cfg", config}, {"database", "nope"}}},
                 {"forbidden", {{"cfg", config}, {"database", "forbidden"}}},
                 {"internal", {{"cfg", config}, {"database", "boom"}}},
             }) {
            const Json& f = sdk[c.seen];
            EXPECT_EQ(error("list_glue_tables", c.args),
                      "glue_auth_or_api: " + f["name"].get<std::string>() + ": " + f["message"].get<std::string>())
                << c.seen;
        }
        // A wrong secret must reach the caller with the same name and message that the client saw
        // with its 403.
        const Json& bad = sdk["bad_secret"];
        EXPECT_EQ(bad["status"], 403);
        EXPECT_EQ(error("list_glue_databases", {{"cfg", cfg({{"secret_access_key", "glue-secret-wrong"}})}}),
                  "glue_auth_or_api: " + bad["name"].get<std::string>() + ": " + bad["message"].get<std::string>());
    }
}

TEST_F(GlueOnFake, PublishCreatesThenUpdatesAndReadsBack) {
    // The parameters name "parquet" as the Spark provider while the format is "delta". The
    // assertions on the created table show which of the two wins.
    const Json spec = {{"id", {{"catalog", "ignored"}, {"database", "lake"}, {"table", "t1"}}},
                       {"format", "delta"},
                       {"storage_uri", "s3://lake/t1"},
                       {"metadata_pointer", "s3://lake/t1/_delta_log"},
                       {"columns", Json::array({Json{{"name", "id"}, {"data_type", "bigint"}, {"comment", "key"}}})},
                       {"parameters", {{"spark.sql.sources.provider", "parquet"}, {"owner", "ops"}}}};
    const Json config = cfg({{"session_token", "tok"}});
    // The same spec is published twice. The first call finds no table and creates it, and the
    // second finds it and takes the update path.
    const Json first = value("publish_to_lakehouse", publish(config, spec));
    value("publish_to_lakehouse", publish(config, spec));
    auto seen = actions();
    // The indexes 1 and 4 used below rely on this count, so the test stops here if it is wrong.
    ASSERT_EQ(seen.size(), 6u);
    std::vector<std::string> names;
    // Each entry is "Action body" and an action name has no space, so cutting at the first space
    // is right even when the body contains some.
    for (const auto& s : seen) names.push_back(s.substr(0, s.find(' ')));
    // Each publish is a lookup, a write and a read back, three calls, and two publishes make six.
    EXPECT_EQ(names, (std::vector<std::string>{"GetTable", "CreateTable", "GetTable", "GetTable", "UpdateTable", "GetTable"}));
    // Entry 1 is the CreateTable of the first publish. What follows its first space is the request
    // body.
    const Json create = Json::parse(seen[1].substr(seen[1].find(' ') + 1));
    // The format overrides the provider given in the spec, so "parquet" became "delta", while the
    // unrelated "owner" is passed on. The metadata pointer is stored as "path", separate from the
    // storage location checked next.
    EXPECT_EQ(create["TableInput"]["Parameters"].dump(),
              R"({"owner":"ops","spark.sql.sources.provider":"delta","path":"s3://lake/t1/_delta_log"})");
    EXPECT_EQ(create["TableInput"]["StorageDescriptor"]["Location"], "s3://lake/t1");
    // Entry 4 is the UpdateTable of the second publish. SkipArchive tells Glue not to archive the
    // previous table version.
    EXPECT_EQ(Json::parse(seen[4].substr(seen[4].find(' ') + 1))["SkipArchive"], true);
    EXPECT_EQ(first["id"]["catalog"], "ignored");
    EXPECT_EQ(first["format"], "delta");
    EXPECT_EQ(first["metadata_pointer"], "s3://lake/t1/_delta_log");
    // The spec says nothing about nullability, and the returned handle reports the column as
    // nullable.
    EXPECT_EQ(first["columns"].dump(), R"([{"name":"id","data_type":"bigint","comment":"key","nullable":true}])");
    // For Glue the field is left out altogether instead of being set to null.
    EXPECT_FALSE(first.contains("version_token"));
}

TEST_F(GlueOnFake, CatalogErrorsByKind) {
    // Builds a spec that is valid by default, so each case below differs only in the names or the
    // pointer it passes.
    auto spec = [](const std::string& db, const std::string& table, const std::string& pointer = "s3://x/metadata/v1.json") {
        return Json{{"id", {{"catalog", ""}, {"database", db}, {"table", table}}}, {"format", "parquet"},
                    {"storage_uri", "s3://x"}, {"metadata_pointer", pointer}, {"columns", Json::array()}};
    };
    struct Case {
        Json spec;
        std::string error;
    };
    // The first two cases stop at the lookup. The tables "orders" and "ghost" pass it, so the
    // publisher picks the update, and it is the update that reports them as not found. The last
    // two are refused for an empty field.
    const std::vector<Case> cases = {
        {spec("forbidden", "t"), "lakehouse_catalog/auth: Glue GetTable: AccessDeniedException: not allowed here"},
        {spec("boom", "t"), "lakehouse_catalog/backend: Glue GetTable: InternalServiceException: the service failed"},
        {spec("sales", "orders"), "lakehouse_catalog/not_found: Glue UpdateTable: Table orders not found."},
        {spec("sales", "ghost"), "lakehouse_catalog/not_found: Glue UpdateTable: Table ghost not found."},
        {spec("sales", "t", ""), "lakehouse_catalog/invalid_spec: metadata_pointer must be non-empty"},
        {spec("", "t"), "lakehouse_catalog/invalid_spec: database and table must be non-empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(error("publish_to_lakehouse", publish(cfg(), c.spec)), c.error) << c.spec.dump();
    // With the endpoint set to null the region is checked, and a bad one counts as an invalid spec
    // under the publish command's own prefix.
    EXPECT_EQ(error("publish_to_lakehouse", publish(cfg({{"endpoint", nullptr}, {"region", "nowhere"}}), spec("lake", "t"))),
              "lakehouse_catalog/invalid_spec: invalid AWS region: nowhere");

    // From here the catalog client is called directly, without the command layer. That is why the
    // error text below reads "lakehouse_catalog (NotFound)" and not "lakehouse_catalog/not_found".
    auto client = build_lakehouse_catalog_client(LakehouseCatalogKind::Glue, to_json_text(cfg()));
    ASSERT_TRUE(client);
    auto orders = (*client)->get_table({"", "sales", "orders"});
    ASSERT_TRUE(orders) << orders.error().display();
    // The catalog client gives the format in lower case, where the browsing commands give
    // "ICEBERG" for the same table.
    EXPECT_EQ(orders->format, "iceberg");
    EXPECT_EQ(orders->metadata_pointer, "s3://lake/orders/metadata/v3.metadata.json");
    // An untyped Glue column is "string" to the catalog client.
    EXPECT_EQ(orders->columns[1].data_type, "string");
    // Dropping a table that does not exist is an error and not a silent success.
    auto dropped = (*client)->drop_table({"", "lake", "never"});
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().display(), "lakehouse_catalog (NotFound): Table never not found.");
}

}  // namespace
}  // namespace korvu
