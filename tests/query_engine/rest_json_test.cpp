/*
 * Runs the REST engine against small HTTP servers on this machine and checks its name, pointer,
 * row and URL helpers directly. Creating an engine requests the URL, decodes the body to UTF-8,
 * finds the row array, flattens its rows and registers them under a table name, which the tests
 * then query with SQL. Failures come back as error texts, whose wording is part of what is
 * checked. The fake server records the credential headers it receives for each path, and the
 * redirect and credential tests use that record to see what was really sent.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "loopback_server.hpp"
#include "query_engine/rest_json.hpp"

namespace korvu {
namespace {

// Serves fixed answers by path: {path -> (status, content type, body)}.
struct Endpoint {
    int status;
    std::string content_type;
    // For a 3xx status this is the redirect target, sent as the Location header instead of as a
    // body.
    std::string body;
};

// The handler captures this object and runs on the server's threads, so the object must stay in
// place while the server runs. The mutex guards the record of requests, which the test thread
// reads at the same time.
class RestFake {
    std::map<std::string, Endpoint> routes_;

public:
    explicit RestFake(std::map<std::string, Endpoint> routes, std::string host = "127.0.0.1")
        : routes_(std::move(routes)), server_(std::move(host)) {
        // The pattern takes any GET path, so a path without a route still comes here and is
        // recorded before it gets its 404.
        server_.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lk(mu_);
            // A repeated request overwrites the earlier entry, so only the last one for a path can
            // be examined. A header that was not sent is stored as an empty string.
            seen_[req.path] = {req.get_header_value("Authorization"), req.get_header_value("X-Api-Key")};
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.status;
            if (it->second.status >= 300 && it->second.status < 400) res.set_header("Location", it->second.body);
            else if (!it->second.body.empty() || !it->second.content_type.empty()) res.set_content(it->second.body, it->second.content_type.c_str());
        });
        // Started last, once the route is registered and the members the handler uses exist.
        server_.start();
    }
    std::string url(const std::string& path) const { return server_.base_url() + path; }
    std::pair<std::string, std::string> seen(const std::string& path) {
        std::lock_guard lk(mu_);
        // Looking up a path that was never requested inserts an empty pair. Two empty strings can
        // therefore mean "no request" or "no credentials", and reached() returns true after such a
        // lookup, so call reached() first.
        return seen_[path];
    }
    //! Whether any request reached this server.
    bool reached() {
        std::lock_guard lk(mu_);
        return !seen_.empty();
    }

private:
    std::mutex mu_;
    std::map<std::string, std::pair<std::string, std::string>> seen_;
    // Declared last so that it is destroyed first, while the mutex and the maps used by its
    // handler still exist.
    fakes::LoopbackServer server_;
};

const std::string kJson = "application/json";

// The table name is fixed to "api_dataset", which is the name the queries on these engines must
// use.
Result<std::shared_ptr<RestJsonEngine>> fetch(RestFake& fake, const std::string& path,
                                              std::optional<std::string> pointer = std::nullopt, http::Headers headers = {}) {
    return RestJsonEngine::create(fake.url(path), headers, pointer, "api_dataset");
}

TEST(RestJson, PureHelpers) {
    // Other characters become underscores, and those at either end are dropped: "My Table!" gives
    // "my_table". A result that is empty or starts with a digit falls back to "api_dataset". The
    // literal for "donn_es" is split in two because the hex escape would otherwise take in the
    // following "e".
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Sales Data 2024", "sales_data_2024"}, {"__Orders__", "orders"}, {"donn\xC3\xA9" "es", "donn_es"},
        {"2024 sales", "api_dataset"},          {"\xC3\xA9\xC3\xA9", "api_dataset"}, {"", "api_dataset"},
        {"My Table!", "my_table"},              {"123", "api_dataset"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(sanitize_table_name(in), out) << in;

    EXPECT_EQ(normalize_json_pointer(std::nullopt), "");
    EXPECT_EQ(normalize_json_pointer("  "), "");
    EXPECT_EQ(normalize_json_pointer(" value "), "/value");
    // Trimming covers Unicode spaces too, here a no-break space in front and an em space behind.
    EXPECT_EQ(normalize_json_pointer("\u00A0data/items\u2003"), "/data/items");
    // A dot is part of the key and does not separate levels, so this names one member called
    // "data.items".
    EXPECT_EQ(normalize_json_pointer("data.items"), "/data.items");
    EXPECT_EQ(normalize_json_pointer("/a/b"), "/a/b");

    Json row = Json::parse(R"({"a":{"z":1,"b":[2]},"t":[1,{"k":"v"}],"n":null,"s":"x"})");
    // Nested objects and arrays become their JSON text, with "z" still before "b", while null and
    // plain values stay as they are.
    EXPECT_EQ(flatten_json_row(row).dump(), R"({"a":"{\"z\":1,\"b\":[2]}","t":"[1,{\"k\":\"v\"}]","n":null,"s":"x"})");
    // A row that is not an object gets a single column called "value", which is how arrays of bare
    // numbers become queryable.
    EXPECT_EQ(flatten_json_row(Json(5)).dump(), R"({"value":5})");
    EXPECT_EQ(flatten_json_row(Json::parse("[1,2]")).dump(), R"({"value":"[1,2]"})");
}

TEST(RestJson, RowDiscoveryAndFailures) {
    RestFake fake({
        {"/array", {200, kJson, R"([{"id":1,"name":"a"},{"id":2,"name":"b"}])"}},
        {"/odata", {200, kJson, R"({"@odata.context":"x","value":[{"id":1}]})"}},
        {"/items", {200, kJson, R"({"value":3,"items":[{"id":7}]})"}},
        {"/emptydata", {200, kJson, R"({"results":{"a":1},"data":[]})"}},
        {"/rows", {200, kJson, R"({"rows":[{"id":1},{"id":2},{"id":3}],"n":4})"}},
        {"/nested", {200, kJson, R"({"data":[[{"x":1}],[]]})"}},
        {"/numbers", {200, kJson, "[1, 2.5, 3]"}},
        {"/missing", {404, kJson, "{}"}},
        {"/nophrase", {599, kJson, "[]"}},
        {"/nocontent", {204, "", ""}},
        {"/trailing", {200, kJson, "[{\"a\":1}] x"}},
        // Rows are flattened recursively: a server's endless nesting must not reach that.
        {"/deep", {200, kJson, "[{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}]"}},
        {"/deepest_kept", {200, kJson, "[{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}]"}},
        {"/one_too_deep", {200, kJson, "[{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}]"}},
    });
    struct Case {
        std::string path;
        std::optional<std::string> pointer;
        std::string expect;  // "rows:N" or the error text (prefix)
    };
    // Without a pointer only value, results, data and items are tried, and a member that is no
    // array is passed over: "/items" has a number under "value" and its rows under "items". An
    // empty array does count as found, hence the error for "/emptydata". With a pointer, a missing
    // slash is added and spaces are trimmed, but the index "01" matches nothing because of its
    // leading zero. For nesting, the outer array and object add two levels: 126 inner brackets
    // make 128 and are kept, 127 make 129 and are refused.
    const std::vector<Case> cases = {
        {"/array", std::nullopt, "rows:2"},
        {"/odata", std::nullopt, "rows:1"},
        {"/items", std::nullopt, "rows:1"},
        {"/emptydata", std::nullopt, "JSON array is empty; nothing to register"},
        {"/rows", std::nullopt, "Expected a top-level JSON array, or an object with a row array in one of: value (OData), results, data, items. For other shapes set JSON Pointer, e.g. /value for OData."},
        {"/rows", "rows", "rows:3"},
        {"/rows", " /rows ", "rows:3"},
        {"/rows", "/n", "Expected a JSON array at pointer /n"},
        {"/nested", "/data/0", "rows:1"},
        {"/nested", "/data/01", "JSON pointer /data/01 did not match any value"},
        {"/nested", "/data/1", "JSON array is empty; nothing to register"},
        {"/numbers", std::nullopt, "rows:3"},
        {"/missing", std::nullopt, "HTTP 404 Not Found"},
        {"/nophrase", std::nullopt, "HTTP 599 "},
        {"/nocontent", std::nullopt, "Invalid JSON: "},
        {"/trailing", std::nullopt, "Invalid JSON: "},
        {"/deep", std::nullopt, "Invalid JSON: recursion limit exceeded"},
        {"/deepest_kept", std::nullopt, "rows:1"},
        {"/one_too_deep", std::nullopt, "Invalid JSON: recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        auto engine = fetch(fake, c.path, c.pointer);
        std::string got;
        if (engine) {
            // Counting through SQL shows that the rows were registered, not merely parsed. For
            // "/array" the cell dumps as 2 and gives "rows:2".
            auto r = (*engine)->execute_query("SELECT count(*) FROM api_dataset");
            got = r ? "rows:" + r->rows[0][0].dump() : r.error().message();
        } else {
            got = engine.error().message();
        }
        // Only an expected text ending in a colon and a space is compared as a prefix, since the
        // parser's own message follows it. "HTTP 599 " ends in a space alone and is compared
        // whole, which shows that no reason phrase was added.
        if (c.expect.ends_with(": ")) EXPECT_TRUE(got.starts_with(c.expect)) << c.path << " -> " << got;
        else EXPECT_EQ(got, c.expect) << c.path << " " << c.pointer.value_or("");
    }
}

TEST(RestJson, SnapshotTableSchemaAndLifetime) {
    // The two rows have different keys and arrive with id 2 first, so the test covers both the
    // merging of columns and the sorting in the query.
    RestFake fake({{"/array", {200, kJson, R"([{"id":2,"name":"b","tags":["x"]},{"id":1,"name":"a","extra":true}])"}},
                   {"/numbers", {200, kJson, "[10, 20]"}}});
    auto engine = RestJsonEngine::create(fake.url("/array"), {}, std::nullopt, "My Table!").value();
    EXPECT_EQ(engine->table_name(), "my_table");
    EXPECT_EQ(engine->engine_kind_name(), "rest_json");
    auto r = engine->execute_query("SELECT id, name, tags, extra FROM my_table ORDER BY id");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->columns, (std::vector<std::string>{"id", "name", "tags", "extra"}));
    // The columns are the union of the keys of both rows. Row 1 has no "tags" and row 2 no
    // "extra", so those cells are null, and the array ["x"] arrives as its JSON text.
    EXPECT_EQ(r->rows[0], (std::vector<Json>{1, "a", nullptr, true}));
    EXPECT_EQ(r->rows[1], (std::vector<Json>{2, "b", "[\"x\"]", nullptr}));

    auto schema = engine->fetch_schema();
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->engine_kind, "rest_json");
    ASSERT_EQ(schema->tables.size(), 1u);
    EXPECT_EQ(schema->tables[0].name, "my_table");

    // Statements that would write or read other files, install an extension or attach a database
    // must fail, although ordinary queries on the same engine work.
    for (const char* sql : {"COPY (SELECT 1) TO '/tmp/x'", "INSTALL httpfs", "SELECT * FROM read_text('/etc/passwd')",
                            "ATTACH ':memory:' AS m"})
        EXPECT_FALSE(engine->execute_query(sql)) << sql;

    // The table is a view that a query can drop. The schema is then empty, so it reflects the
    // current state and not the one at creation.
    ASSERT_TRUE(engine->execute_query("DROP VIEW my_table"));
    EXPECT_FALSE(engine->execute_query("SELECT * FROM my_table"));
    EXPECT_TRUE(engine->fetch_schema()->tables.empty());

    // Copied before the reset, because the engine cannot be asked for its path afterwards. The
    // snapshot outlives the dropped view and is removed with the engine.
    std::string path = engine->snapshot_path();
    EXPECT_TRUE(std::filesystem::exists(path));
    engine.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    // The empty name falls back to "api_dataset", and the bare numbers sit in the "value" column,
    // so the sum is 10 + 20 = 30.
    auto numbers = RestJsonEngine::create(fake.url("/numbers"), {}, std::nullopt, "").value();
    EXPECT_EQ(numbers->execute_query("SELECT sum(value) FROM api_dataset")->rows[0][0], 30);
}

TEST(RestJson, CharsetsAndByteOrderMarks) {
    // A byte order mark wins over the charset in the header: "/bom" is labelled Latin-1 but is
    // read as UTF-8, otherwise its two-byte é would turn into two characters. Without a mark or
    // charset the body is read as UTF-8, and the stray byte in "/bad" becomes U+FFFD. The UTF-16
    // body needs its length of 24, a two-byte mark plus 11 characters of two bytes, because its
    // zero bytes would end a plain C string.
    RestFake fake({
        {"/latin1", {200, "application/json; charset=iso-8859-1", "[{\"s\":\"caf\xE9\"}]"}},
        {"/bom", {200, "application/json; charset=iso-8859-1", "\xEF\xBB\xBF[{\"s\":\"caf\xC3\xA9\"}]"}},
        {"/bad", {200, "application/json", "[{\"s\":\"caf\xE9\"}]"}},
        // An overlong form: one U+FFFD for each byte that cannot start or
        // continue a character, as browsers decode it.
        {"/overlong", {200, "application/json", "[{\"s\":\"a\xE0\x80\x80\"}]"}},
        {"/utf16", {200, "application/json", std::string("\xFF\xFE[\0{\0\"\0s\0\"\0:\0\"\0\xE9\0\"\0}\0]\0", 24)}},
    });
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/latin1", "caf\xC3\xA9"}, {"/bom", "caf\xC3\xA9"}, {"/bad", "caf\xEF\xBF\xBD"}, {"/utf16", "\xC3\xA9"},
        {"/overlong", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}};
    for (const auto& [path, text] : cases) {
        auto engine = fetch(fake, path);
        ASSERT_TRUE(engine) << path << ": " << engine.error().message();
        EXPECT_EQ((*engine)->execute_query("SELECT s FROM api_dataset")->rows[0][0], text) << path;
    }
}

TEST(RestJson, CredentialsStayWithTheirOrigin) {
    // Both servers use the same host but different ports, so they are different origins. This one
    // must exist first, since its URL goes into the other's routes.
    RestFake other({{"/data", {200, kJson, R"([{"a":1}])"}}});
    RestFake home({{"/same", {302, "", "/final"}},
                   {"/final", {200, kJson, R"([{"a":1}])"}},
                   {"/away", {302, "", other.url("/data")}}});
    http::Headers headers = {{"Authorization", "Bearer s3cret"}, {"X-Api-Key", "k3y"}};
    ASSERT_TRUE(fetch(home, "/same", std::nullopt, headers));
    // A redirect within the same origin keeps both headers.
    EXPECT_EQ(home.seen("/final"), (std::pair<std::string, std::string>{"Bearer s3cret", "k3y"}));
    ASSERT_TRUE(fetch(home, "/away", std::nullopt, headers));
    // The fetch succeeded, so this server was asked; the empty pair means that the request came
    // without either header.
    EXPECT_EQ(other.seen("/data"), (std::pair<std::string, std::string>{"", ""}));

    auto bad_header = fetch(home, "/final", std::nullopt, {{"Bad Name", "x"}});
    EXPECT_TRUE(bad_header.error().message().starts_with("Request failed: ")) << bad_header.error().message();
    // A line break in a value would end the header line and start another, so the request is
    // refused.
    auto bad_value = fetch(home, "/final", std::nullopt, {{"X-Ok", "a\nb"}});
    EXPECT_TRUE(bad_value.error().message().starts_with("Request failed: "));
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url"}) {
        auto r = RestJsonEngine::create(url, {}, std::nullopt, "t");
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(r.error().message().starts_with("Request failed: ")) << r.error().message();
    }
}

// A redirect is followed on its own scheme and host only: another host (here
// 127.0.0.2, which is this machine too) or the metadata address is never asked,
// with or without credentials.
TEST(RestJson, RedirectsStayOnTheirHost) {
    RestFake other({{"/data", {200, kJson, R"([{"a":1}])"}}}, "127.0.0.2");
    // Each target differs from the first request in host or scheme. The last one keeps the host
    // and changes only to https, and that is refused as well.
    RestFake home({{"/other", {302, "", other.url("/data")}},
                   {"/meta", {302, "", "http://169.254.169.254/latest/meta-data/"}},
                   {"/meta6", {307, "", "http://[fd00:ec2::254]/latest/meta-data/"}},
                   {"/https", {302, "", "https://127.0.0.1/data"}}});
    const http::Headers none, bearer = {{"Authorization", "Bearer s3cret"}};
    for (const auto& headers : {none, bearer}) {
        for (const char* path : {"/other", "/meta", "/meta6", "/https"}) {
            auto r = fetch(home, path, std::nullopt, headers);
            ASSERT_FALSE(r) << path;
            EXPECT_EQ(r.error().message(), "Request failed: redirect to another host not followed") << path;
        }
    }
    // Must come before the direct request below, which does reach this server.
    EXPECT_FALSE(other.reached()) << "nothing was sent to the other host";
    // The control: the server answers when asked directly, so its silence above came from the
    // refused redirect and not from a server that was down.
    ASSERT_TRUE(RestJsonEngine::create(other.url("/data"), {}, std::nullopt, "t")) << "the other host does listen";
}

// Credentials go over https, or over plain http only to this machine, judged by
// the host the transfer will really connect to.
TEST(RestJson, CredentialsNeedHttpsOffLoopback) {
    // The host is what follows the last user part and ends at the first slash, question mark or
    // hash. A loopback address placed before an @, after a # or as the start of a longer name
    // therefore does not count. Any https URL is allowed, while a URL without a scheme is refused
    // even where a client could guess one.
    const std::pair<const char*, bool> urls[] = {
        {"https://example.com/api", true},
        {"HTTPS://EXAMPLE.COM/api", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://127.9.8.7/x", true},
        {"http://[::1]:8080/x", true},
        {"http://localhost:8080/x", true},
        {"http://LOCALHOST/x", true},
        {"http://2130706433/x", true},  // 127.0.0.1 as one number, as libcurl reads it
        {"http://10.1.2.3/x", false},
        {"http://example.com/x", false},
        {"HTTP://EXAMPLE.COM/x", false},
        {"http://127.0.0.1.evil.com/x", false},
        {"http://127.evil.com/x", false},
        {"http://localhost.evil.com/x", false},
        {"http://127.0.0.1@evil.com/x", false},
        {"http://127.0.0.1:80@evil.com/x", false},
        {"http://user:pw@127.0.0.1.evil.com/x", false},
        {"http://evil.com#@127.0.0.1/x", false},
        {"http://evil.com?@127.0.0.1/x", false},
        {"http://0.0.0.0:8080/x", false},
        {"http://[::ffff:10.0.0.1]/x", false},
        {"http://[::2]/x", false},
        {"example.com/x", false},  // libcurl would guess plain http
        {"ftp://127.0.0.1/x", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& [url, allowed] : urls) {
        EXPECT_EQ(http::credentials_allowed(url), allowed) << url;
        // The object stores' endpoint rule draws the same line.
        EXPECT_EQ(http::check_endpoint(url).has_value(), allowed) << url;
    }
}

TEST(RestJson, CredentialsAreRefusedBeforeAnyRequest) {
    RestFake local({{"/data", {200, kJson, R"([{"a":1}])"}}});
    // The last colon is the one before the port, as the scheme has a colon too.
    const std::string port = local.url("").substr(local.url("").rfind(':') + 1);
    // 0.0.0.0 reaches this machine's listeners, yet it is no loopback address:
    // the listener shows whether anything was sent.
    const std::string wildcard = "http://0.0.0.0:" + port + "/data";
    // The custom key header is held to the same rule as Authorization.
    const http::Headers sets[] = {{{"Authorization", "Bearer s3cret"}}, {{"X-Api-Key", "k3y"}}};
    for (const auto& headers : sets) {
        // The second name ends in the reserved "invalid" domain and cannot resolve. Getting the
        // credentials error instead of a lookup error shows that the refusal comes before any name
        // lookup.
        for (const std::string& url : {wildcard, std::string("http://korvu-nowhere.invalid/data")}) {
            auto r = RestJsonEngine::create(url, headers, std::nullopt, "t");
            ASSERT_FALSE(r) << url;
            EXPECT_EQ(r.error().message(), http::kPlainHttpCredentials) << url;
        }
    }
    // No credentials arrived at the listener, although the wildcard URL leads to its port.
    EXPECT_EQ(local.seen("/data"), (std::pair<std::string, std::string>{"", ""}));

    // The client itself refuses too, whoever calls it.
    http::Request req;
    req.url = wildcard;
    req.headers = {{"Authorization", "Bearer s3cret"}};
    auto direct = http::perform(req);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, http::kPlainHttpCredentials);

    // Without credentials plain http still works; loopback keeps its credentials.
    ASSERT_TRUE(RestJsonEngine::create(wildcard, {}, std::nullopt, "t"));
    ASSERT_TRUE(fetch(local, "/data", std::nullopt, {{"Authorization", "Bearer s3cret"}}));
    EXPECT_EQ(local.seen("/data").first, "Bearer s3cret");
}

}  // namespace
}  // namespace korvu
