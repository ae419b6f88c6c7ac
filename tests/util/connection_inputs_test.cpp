/*
 * Checks the helpers that turn what a user types for a connection into validated values, URIs,
 * HTTP headers and joined paths, together with the catalog of connectors on offer. Most tests are
 * tables of input and expected text, since the exact wording and punctuation are what must hold.
 * The two URI builders are meant to agree: connection_profile_uri() gives the prefix to which
 * connection_source_uri() adds a table name. They differ when settings are missing, where the
 * source URI falls back to defaults and the profile prefix comes back empty.
 */
#include "app/util/connection_inputs.hpp"

#include <gtest/gtest.h>

#include "app/commands/connectors.hpp"

namespace korvu {
namespace {

// Folds success into the word "ok", so accepted and refused inputs can share one table.
std::string check_text(const Result<void>& r) { return r ? "ok" : r.error().message(); }

TEST(UtilConnectionInputs, ChecksTrimAndReportFixedMessages) {
    // 253 characters is the longest host accepted. The padded one passes, so the length is
    // measured after trimming. The ideographic space U+3000 is trimmed as well, which leaves that
    // input empty.
    const std::string h253(253, 'h'), h254(254, 'h');
    const std::pair<std::string, std::string> hosts[] = {
        {"  " + h253 + "\t", "ok"},
        {h254, "Host name exceeds maximum length"},
        {" \u3000 ", "Host is required"},
        {"db.local", "ok"},
    };
    for (const auto& [in, want] : hosts) EXPECT_EQ(check_text(validate_host(in)), want) << in.size();
    EXPECT_EQ(check_text(validate_database_name(" ")), "Database name is required");
    EXPECT_EQ(check_text(validate_database_name("app")), "ok");

    const std::string start_msg = "Connection URI must start with mongodb:// or mongodb+srv://";
    // The scheme is matched with its case, so the upper-case form is refused, and a single slash
    // after the colon is not enough. Blank input has its own message instead of the one about the
    // scheme.
    const std::pair<const char*, std::string> uris[] = {
        {"  mongodb+srv://cluster.example/db \n", "ok"},
        {"mongodb://h:27017", "ok"},
        {"MONGODB+SRV://cluster.example/db", start_msg},
        {"postgresql://u@h/db", start_msg},
        {"mongodb:/h", start_msg},
        {"   ", "Connection URI is required"},
    };
    for (const auto& [in, want] : uris) EXPECT_EQ(check_text(validate_mongodb_uri(in)), want) << in;
}

TEST(UtilConnectionInputs, SourceUrisByKind) {
    using O = std::optional<std::string>;
    struct Case {
        O kind;
        O config;
        std::string expected;
    };
    // The kind is matched with its case: "Postgres" falls through to the plain form, kind then
    // table, and its host is ignored. A config that does not parse acts like an empty one. A host
    // that is a number gives way to localhost, but an empty database name is kept and leaves a
    // double slash.
    const Case cases[] = {
        {"postgres", R"({"host":"db1"})", "postgres://db1/postgres/t"},
        {"postgresql", "not json", "postgres://localhost/postgres/t"},
        {"postgres", R"({"host":5432,"database":""})", "postgres://localhost//t"},
        {"Postgres", R"({"host":"db1"})", "Postgres://t"},
        {std::nullopt, R"({"host":"db1"})", "unknown://t"},
        {"bigquery", std::nullopt, "bq://project.dataset.t"},
        {"bigquery", R"({"projectId":"p","datasetId":"d"})", "bq://p.d.t"},
        {"redshift", "{}", "redshift://localhost/dev/t"},
        {"trino", R"({"host":"tr"})", "trino://tr/memory/default/t"},
        {"mongodb", R"({"uri":"mongodb://m:1"})", "mongodb://mongodb://m:1/default/t"},
        {"local", std::nullopt, "local://t"},
        {"datafusion", std::nullopt, "local://t"},
        {"rest_json", std::nullopt, "rest_json://t"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(connection_source_uri(c.kind, c.config, "t"), c.expected) << c.kind.value_or("(none)");
}

TEST(UtilConnectionInputs, ProfileUriPrefixes) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"PostgreSQL", R"({"host":"h","database":"d"})", "postgres://h/d/"},
        {"postgres", R"({"host":"h","database":""})", ""},
        {"local", R"({"host":"h","database":"d"})", ""},
        {"trino", R"({"host":"h","catalog":"c"})", "trino://h/c//"},
        {"Trino", R"({"host":"h","catalog":"c","schema":"s"})", "trino://h/c/s/"},
        {"redshift", R"({"host":"h"})", ""},
        {"mongodb", R"({"uri":"mongodb://x","database":"d"})", "mongodb://mongodb://x/d/"},
        {"bigquery", R"({"projectId":"p","datasetId":"d"})", "bq://p.d."},
        {"bigquery", "garbage", ""},
    };
    for (const auto& [provider, config, want] : cases)
        EXPECT_EQ(connection_profile_uri(provider, config), want) << provider << " " << config;
    // A prefix is the source URI without the table.
    EXPECT_EQ(connection_source_uri("postgres", R"({"host":"h","database":"d"})", "t"),
              connection_profile_uri("postgres", R"({"host":"h","database":"d"})") + "t");
}

TEST(UtilConnectionInputs, RestHeaders) {
    // The token is trimmed and goes first as a bearer header; the object's members follow in the
    // order written. An Authorization among them is added, not merged, so the list ends up with
    // two.
    auto headers = build_rest_json_headers(" tok ", R"( {"X-A":"1","X-N":5,"Authorization":"other","X-O":{"k":true}} )");
    ASSERT_TRUE(headers);
    const HeaderList want = {{"Authorization", "Bearer tok"},
                             {"X-A", "1"},
                             {"X-N", "5"},
                             {"Authorization", "other"},
                             {"X-O", R"({"k":true})"}};
    EXPECT_EQ(*headers, want);

    // Blank text counts as not given for both arguments, so the result is an empty list and not a
    // JSON error.
    EXPECT_TRUE(build_rest_json_headers("  ", " ")->empty());
    EXPECT_TRUE(build_rest_json_headers(std::nullopt, std::nullopt)->empty());
    // This is valid JSON of the wrong shape, and it gets a message without the "invalid JSON"
    // prefix.
    auto arr = build_rest_json_headers(std::nullopt, "[1]");
    ASSERT_FALSE(arr);
    EXPECT_EQ(arr.error().message(), "extraHeadersJson must be a JSON object");
    auto bad = build_rest_json_headers(std::nullopt, "{nope");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("extraHeadersJson invalid JSON: ")) << bad.error().message();
    // A header value that is not text is written back as JSON text, recursively.
    const std::string deep = "{\"X-D\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    auto too_deep = build_rest_json_headers(std::nullopt, deep);
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message(), "extraHeadersJson invalid JSON: recursion limit exceeded");
    // The header document holds keys: a fault in it is placed, never quoted.
    for (const std::string doc : {"{\"X-Api-Key\": \"Zq9Secret\x01\"}", "{\"X-Api-Key\": Zq9Secret}",
                                  "{\"X-Api-Key\": \"Zq9Secret\\q\"}", "{\"X-Api-Key\": \"Zq9Secret"}) {
        // The four documents fail in different ways: a raw control character inside a string, a
        // value without quotes, an unknown escape and a string that never ends.
        auto quoted = build_rest_json_headers(std::nullopt, doc);
        ASSERT_FALSE(quoted) << doc;
        EXPECT_TRUE(quoted.error().message().starts_with("extraHeadersJson invalid JSON: ")) << quoted.error().message();
        // Searching for the first three characters also catches a message that quotes just part of
        // the value.
        EXPECT_EQ(quoted.error().message().find("Zq9"), std::string::npos) << quoted.error().message();
    }
}

TEST(UtilConnectionInputs, Joins) {
    // Spaces and slashes at the joint are removed and one slash is put back. A path of slashes
    // alone adds nothing, so the base ends without one, and an empty base still gives "/x".
    const std::tuple<std::string, std::string, std::string> uri_cases[] = {
        {"s3://b/root/ ", "/a/b.parquet", "s3://b/root/a/b.parquet"},
        {"s3://b/root//", "///", "s3://b/root"},
        {"", "x", "/x"},
        {" ", " ", ""},
    };
    for (const auto& [a, b, want] : uri_cases) EXPECT_EQ(join_uri_path(a, b), want) << a << "+" << b;
    // The space in front of the prefix stays, while those around the second part go.
    EXPECT_EQ(join_prefix_path(" s3://p/", " /n "), " s3://p/n");
    // With nothing to add, this join still drops the prefix's closing slash; join_base_url() below
    // returns its base untouched in the same case.
    EXPECT_EQ(join_prefix_path("s3://p/", ""), "s3://p");
    EXPECT_EQ(join_base_url("https://x/", "korvudb/v1/run"), "https://x/korvudb/v1/run");
    EXPECT_EQ(join_base_url("https://x//", "/p"), "https://x/p");
    EXPECT_EQ(join_base_url("https://x/", ""), "https://x/");
    EXPECT_EQ(default_customer_executor_submit_path(), "/korvudb/v1/customer-run");
}

TEST(UtilConnectionInputs, ConnectorCatalogShape) {
    auto catalog = connector_catalog();
    // ASSERT matters here: later checks index the catalog by position, and the loop below uses its
    // size to index a table of nine rows.
    ASSERT_EQ(catalog.size(), 9u);
    std::vector<std::string> ids;
    for (const auto& c : catalog) ids.push_back(c.id);
    // The order is part of the check, because the expected rows further down are matched by
    // position and not by id.
    EXPECT_EQ(ids, (std::vector<std::string>{"postgres", "redshift", "bigquery", "trino", "mongodb", "lakehouse_aws",
                                             "lakehouse_gcp", "rest_json", "local"}));
    // The JSON text is compared whole, so renaming or reordering a key fails here.
    EXPECT_EQ(to_json_text(catalog[4].to_json()),
              R"({"id":"mongodb","label":"MongoDB","category":"NoSQL","description":"Collections as tables with a )"
              R"(constrained SELECT-style surface.","tags":["mongo","nosql","document"],"queryLanguage":)"
              R"("mongo_select_subset","supportsSchemaIntrospection":true,"supportsSqlGeneration":true,)"
              R"("supportsWindowFunctions":false,"supportsTimeseriesAnalysis":false,"supportsForecasting":false,)"
              R"("supportsMlExperimental":false})");
    for (const auto& c : catalog) EXPECT_EQ(c.supports_ml_experimental, c.id == "bigquery") << c.id;

    // Every entry: label, category, query language, tag count and the W T F M flags.
    struct Entry {
        const char* label;
        const char* category;
        const char* language;
        std::size_t tags;
        bool w, t, f, m;
    };
    // Rows follow the order of the ids checked above; a connector inserted in the middle of the
    // catalog needs its row at the same place here.
    const Entry want[] = {
        {"PostgreSQL / Amazon Aurora", "Warehouse", "sql", 5, true, true, true, false},
        {"Amazon Redshift", "Warehouse", "sql", 4, true, true, true, false},
        {"Google BigQuery", "Warehouse", "sql", 5, true, true, true, true},
        {"Trino", "Warehouse", "sql", 5, true, true, true, false},
        {"MongoDB", "NoSQL", "mongo_select_subset", 3, false, false, false, false},
        {"AWS S3 Object Storage", "Files", "sql", 6, true, true, true, false},
        {"Google Cloud Storage", "Files", "sql", 6, true, true, true, false},
        {"REST API (JSON)", "API", "sql", 6, true, true, true, false},
        {"Local Files", "Files", "sql", 6, true, true, true, false},
    };
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        const auto& c = catalog[i];
        EXPECT_EQ(c.label, want[i].label);
        EXPECT_EQ(c.category, want[i].category) << c.id;
        EXPECT_EQ(c.query_language, want[i].language) << c.id;
        EXPECT_EQ(c.tags.size(), want[i].tags) << c.id;
        // Both flags are true for all nine connectors, so the table has no column for them.
        EXPECT_TRUE(c.supports_schema_introspection && c.supports_sql_generation) << c.id;
        // Comparing the four flags as one tuple checks them in a single step, in the order of the
        // w, t, f and m columns.
        EXPECT_EQ(std::tuple(c.supports_window_functions, c.supports_timeseries_analysis, c.supports_forecasting,
                             c.supports_ml_experimental),
                  std::tuple(want[i].w, want[i].t, want[i].f, want[i].m))
            << c.id;
    }
    EXPECT_EQ(catalog[7].description,
              "GET a JSON array (or pointer into JSON), snapshot as a DuckDB table. Data is fixed until you reconnect.");
    EXPECT_EQ(catalog[5].description, "Parquet, CSV, JSON over S3 via DuckDB.");

    // The four booleans are window functions, time series, forecasting and ML, in that order.
    // Alternating values make a swap of two neighbours visible. Schema introspection and SQL
    // generation are not arguments and come out true.
    auto built = new_connector_descriptor("x", "X", "API", "d", {"a"}, "sql", false, true, false, true);
    EXPECT_EQ(to_json_text(built.to_json()),
              R"({"id":"x","label":"X","category":"API","description":"d","tags":["a"],"queryLanguage":"sql",)"
              R"("supportsSchemaIntrospection":true,"supportsSqlGeneration":true,"supportsWindowFunctions":false,)"
              R"("supportsTimeseriesAnalysis":true,"supportsForecasting":false,"supportsMlExperimental":true})");
}

}  // namespace
}  // namespace korvu
