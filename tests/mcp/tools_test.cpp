// The MCP session core and the four tools, without HTTP, on a knowledge base
// in a private folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <set>

#include <string>
#include <tuple>
#include <vector>

#include "app/mcp/port.hpp"
#include "app/mcp/session.hpp"
#include "app/mcp/tools.hpp"
#include "app/records/json_writer.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/documents/column_sketches.hpp"
#include "app/memory/sqlite/connection.hpp"
#include "app/state/app_state.hpp"
#include "tests/analytics/fake_engine.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu::mcp {
namespace {

// Returns the keys in the object's own iteration order. The tests compare these lists in order, so
// a moved key fails them as much as a missing one.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

// Null params leave the member out altogether instead of sending "params": null.
Json request(int id, const std::string& method, Json params = nullptr) {
    Json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) m["params"] = std::move(params);
    return m;
}

// Uses id 0 and by default the newest version the server knows, so that a plain handshake is
// accepted as asked.
Json initialize(const std::string& version = "2025-11-25") {
    return request(0, "initialize",
                   {{"protocolVersion", version},
                    {"capabilities", Json::object()},
                    {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
}

// Holds one server description that all sessions of a test share. The knowledge base slot stays
// empty until open_kb() runs, which lets a test look at the tools before that point.
class McpTools : public ::testing::Test {
protected:
    // Takes the knowledge base and engine slots from a fresh application state; tests later fill
    // them through lock().
    McpTools() {
        auto app = AppState::create();
        server_.kb = app->kb;
        server_.engine = app->engine;
    }
    // Puts the same knowledge base in kb_ and in the server's slot, so rows written through exec()
    // are the rows the tools read. A failed ASSERT here leaves only this helper, not the test that
    // called it.
    void open_kb() {
        auto kb = KnowledgeBase::open(dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        kb_ = *kb;
        *server_.kb->lock() = kb_;
    }
    // Needs open_kb() first, because it dereferences kb_.
    void exec(const std::string& sql) {
        auto conn = kb_->connection();
        auto r = (*conn)->execute(sql);
        ASSERT_TRUE(r) << r.error().message();
    }
    void dataset(const std::string& id, const std::string& name, const std::string& layer, const std::string& updated,
                 const std::string& tags = "[]") {
        exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, tags_json, updated_at) VALUES ('" + id +
             "', '" + name + "', '" + layer + "', 's3://b/" + id + "', '" + tags + "', '" + updated + "')");
    }
    // A session past its handshake.
    std::unique_ptr<McpSession> serving() {
        auto s = std::make_unique<McpSession>(server_);
        // EXPECT and not ASSERT, since ASSERT returns without a value and so cannot stand in a
        // function that returns one.
        EXPECT_TRUE(s->handle(initialize()));
        return s;
    }
    // Sends one tools/call in a session of its own, so no session state passes from one call to
    // the next. Null arguments are left out of the params, and the members of extra, such as
    // "task", are placed beside "name" and "arguments".
    Json call(const std::string& tool, Json arguments = nullptr, Json extra = Json::object()) {
        Json params = {{"name", tool}};
        if (!arguments.is_null()) params["arguments"] = std::move(arguments);
        for (auto it = extra.begin(); it != extra.end(); ++it) params[it.key()] = it.value();
        auto s = serving();
        auto answer = s->handle(request(7, "tools/call", params));
        EXPECT_TRUE(answer);
        // A missing answer has already failed the test above; the null value only avoids reading
        // an empty optional.
        return answer ? *answer : Json();
    }
    // Fits answers with a "result" only. Protocol errors carry "error" instead and have no content
    // to read.
    std::string text_of(const Json& answer) { return answer["result"]["content"][0]["text"].get<std::string>(); }

    // Declared before kb_ and server_, so it is destroyed after them, as members go in reverse
    // order.
    testing::TempDir dir_;
    std::shared_ptr<KnowledgeBase> kb_;
    McpServer server_;
};

// Checks the parser directly, with more malformed texts than the status command's test uses.
TEST(McpPort, ReadsOnlyPlainDecimalPorts) {
    struct Case { std::optional<std::string> env; std::uint16_t port; };
    // 65535 is the largest value 16 bits hold, so "65536" falls back to 53180, and the
    // twenty-digit number must do so too instead of wrapping round. Spaces on either side are
    // refused, a lone sign has no digits, and "08080" reads as decimal 8080.
    for (const auto& c : std::vector<Case>{{std::nullopt, 53180}, {"", 53180}, {"abc", 53180}, {"-1", 53180},
                                           {"65536", 53180}, {"8080 ", 53180}, {" 8080", 53180}, {"+", 53180},
                                           {"-", 53180}, {"80a", 53180}, {"+8080", 8080}, {"08080", 8080},
                                           {"65535", 65535}, {"0", 0}, {"99999999999999999999", 53180}}) {
        testsupport::ScopedEnv env("KORVUDB_MCP_PORT", c.env);
        // The failing text is printed because the loop's cases share this one line.
        EXPECT_EQ(mcp_port_from_env(), c.port) << c.env.value_or("<unset>");
    }
    EXPECT_EQ(mcp_client_url(8080), "http://127.0.0.1:8080/mcp");
}

// Follows one session from its first ping to Serving, then checks the version choice on its own.
TEST_F(McpTools, HandshakeAnswersPingsThenInitializeAndNegotiatesTheVersion) {
    McpSession s(server_);
    // Pings are answered before initialize and do not use up the session's first message. The
    // second one shows that the first left the session still waiting.
    for (int i = 1; i <= 2; ++i) {
        auto pong = s.handle(request(i, "ping"));
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->dump(), Json({{"jsonrpc", "2.0"}, {"id", i}, {"result", Json::object()}}).dump());
    }
    // Asks for an older version than the default, so that an echoed version can be told from the
    // server's own.
    auto init = s.handle(initialize("2024-11-05"));
    ASSERT_TRUE(init);
    EXPECT_EQ(s.state(), McpSession::State::Serving);
    const Json& r = (*init)["result"];
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"protocolVersion", "capabilities", "serverInfo", "instructions"}));
    EXPECT_EQ(r["protocolVersion"], "2024-11-05");
    // An empty "tools" object announces the tools and nothing else: no prompts, no resources, no
    // list-change notices.
    EXPECT_EQ(r["capabilities"].dump(), R"({"tools":{}})");
    EXPECT_EQ(r["serverInfo"]["name"], "korvu_mcp");
    EXPECT_EQ(keys_of(r["serverInfo"]), (std::vector<std::string>{"name", "version"}));
    const std::string instructions = r["instructions"];
    // The size counts bytes: the text has 116 characters, and the dash alone takes three bytes in
    // UTF-8, which makes 118.
    EXPECT_EQ(instructions.size(), 118u);
    EXPECT_EQ(instructions,
              "korvudb \xe2\x80\x94 your local data plane. Expose datasets, semantic contracts, lineage, and the "
              "evidence-pack tool to agents.");
    // The session keeps the params of the initialize request, so the client's name sits under
    // "clientInfo".
    EXPECT_EQ(s.client_info()["clientInfo"]["name"], "t");

    // A second initialize is answered with the server's own version; the stored client stays.
    auto again = s.handle(request(9, "initialize", {{"protocolVersion", "2024-11-05"}, {"clientInfo", {{"name", "x"}}}}));
    // The request asked for 2024-11-05 again, yet the answer names 2025-11-25: the version is
    // negotiated only in the first handshake.
    EXPECT_EQ((*again)["result"]["protocolVersion"], "2025-11-25");
    EXPECT_EQ(s.client_info()["clientInfo"]["name"], "t");

    // The four known versions come back as asked. Anything else gets 2025-11-25, whether it is
    // newer, older, cut short or empty; there is no search for the nearest version.
    for (const auto& [asked, got] : std::vector<std::pair<std::string, std::string>>{
             {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
             {"2025-11-25", "2025-11-25"}, {"2099-01-01", "2025-11-25"}, {"2024-10-07", "2025-11-25"},
             {"2025", "2025-11-25"}, {"", "2025-11-25"}})
        EXPECT_EQ(negotiate_protocol_version(asked), got) << asked;
}

// Covers the three message shapes, a request, a notification and a response, none of which may
// come before initialize.
TEST_F(McpTools, AnyOtherFirstMessageEndsTheSessionUnanswered) {
    for (const Json& first : {request(1, "tools/list"), Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
                              Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", Json::object()}}}) {
        McpSession s(server_);
        // Even the tools/list request, which has an id, gets no error answer.
        EXPECT_FALSE(s.handle(first)) << first.dump();
        EXPECT_EQ(s.state(), McpSession::State::Ended);
        // Ended is final: a correct initialize sent afterwards is not answered either.
        EXPECT_FALSE(s.handle(initialize()));
    }
}

TEST_F(McpTools, ServingAnswersEveryRequestKind) {
    auto session = serving();
    // One session takes all the cases in turn, so a refused method must not end it for those that
    // follow.
    McpSession& s = *session;
    // Code 0 marks a method that must succeed with the given result; any other code is the
    // expected error.
    struct Case { std::string method; std::string result; int code; };
    const std::vector<Case> cases = {
        {"ping", "{}", 0},
        {"completion/complete", R"({"completion":{"values":[]}})", 0},
        {"prompts/list", R"({"prompts":[]})", 0},
        {"resources/list", R"({"resources":[]})", 0},
        {"resources/templates/list", R"({"resourceTemplates":[]})", 0},
        {"logging/setLevel", "", -32601}, {"prompts/get", "", -32601}, {"resources/read", "", -32601},
        {"resources/subscribe", "", -32601}, {"resources/unsubscribe", "", -32601}, {"tasks/get", "", -32601},
        {"tasks/list", "", -32601}, {"tasks/result", "", -32601}, {"tasks/cancel", "", -32601},
        {"vendor/custom", "", -32601},
    };
    for (const auto& c : cases) {
        auto a = s.handle(request(3, c.method, Json::object()));
        ASSERT_TRUE(a) << c.method;
        if (c.code == 0) {
            EXPECT_EQ((*a)["result"].dump(), c.result) << c.method;
        } else {
            // The error message is just the method's name, so one expected form serves known but
            // unsupported methods and the invented "vendor/custom" alike.
            EXPECT_EQ((*a)["error"].dump(), Json({{"code", c.code}, {"message", c.method}}).dump());
        }
    }
    // A notification has no id, so there is nothing to answer, even though it names request 3.
    EXPECT_FALSE(s.handle(Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 3}}}}));
}

// Clients see these descriptors as they stand, so the test fixes their order, keys and schemas.
TEST_F(McpTools, ToolListIsFourExactDescriptorsByName) {
    auto session = serving();
    McpSession& s = *session;
    // The cursor is accepted but has no effect: the whole list comes back, and the single key
    // checked below shows that no next cursor is given.
    auto a = s.handle(request(2, "tools/list", {{"cursor", "abc"}}));
    ASSERT_TRUE(a);
    EXPECT_EQ(keys_of((*a)["result"]), std::vector<std::string>{"tools"});
    const Json& tools = (*a)["result"]["tools"];
    // Has to stop the test on failure, because the checks below index the array up to 3.
    ASSERT_EQ(tools.size(), 4u);
    std::vector<std::string> names;
    std::vector<std::size_t> description_bytes;
    for (const auto& t : tools) {
        EXPECT_EQ(keys_of(t), (std::vector<std::string>{"name", "description", "inputSchema"}));
        names.push_back(t["name"]);
        description_bytes.push_back(t["description"].get<std::string>().size());
    }
    // The names come in alphabetical order. The positions used below depend on it: 0 is
    // describe_dataset, 1 fetch_evidence_pack, 2 list_datasets and 3 ping.
    EXPECT_EQ(names, (std::vector<std::string>{"describe_dataset", "fetch_evidence_pack", "list_datasets", "ping"}));
    // Byte lengths pin the description texts without repeating them here; a reworded description
    // needs its number updated too.
    EXPECT_EQ(description_bytes, (std::vector<std::size_t>{102, 157, 99, 68}));
    // A tool without arguments has a bare schema, with no title and no "$schema" member.
    EXPECT_EQ(tools[3]["inputSchema"].dump(), R"({"type":"object","properties":{}})");
    // Compared as text, so the order of the members counts. Both fields accept null and are
    // missing from any "required" list, unlike dataset_id in the next schema.
    EXPECT_EQ(tools[2]["inputSchema"].dump(),
              R"({"type":"object","properties":{"layer":{"type":["string","null"],"description":"Optional lake layer filter (raw / bronze / silver / gold / reporting).","default":null},"limit":{"type":["integer","null"],"format":"int64","description":"Optional max-rows. Defaults to 200; clamped to [1, 500].","default":null}},"title":"ListDatasetsArgs","$schema":"https://json-schema.org/draft/2020-12/schema"})");
    EXPECT_EQ(tools[0]["inputSchema"].dump(),
              R"({"type":"object","properties":{"dataset_id":{"type":"string","description":"korvudb dataset id (e.g. `ds_users`)."}},"required":["dataset_id"],"title":"DescribeDatasetArgs","$schema":"https://json-schema.org/draft/2020-12/schema"})");
    const Json& fetch = tools[1]["inputSchema"];
    EXPECT_EQ(keys_of(fetch["properties"]), (std::vector<std::string>{"query", "max_nodes", "workspace_id", "tags"}));
    // "minimum" appears here but not in the "limit" of list_datasets, because max_nodes is
    // unsigned while limit may be negative and is then clamped.
    EXPECT_EQ(keys_of(fetch["properties"]["max_nodes"]),
              (std::vector<std::string>{"type", "format", "minimum", "description", "default"}));
    EXPECT_EQ(fetch["properties"]["tags"]["items"].dump(), R"({"type":"string"})");
    std::vector<std::size_t> field_bytes;
    for (const char* k : {"query", "max_nodes", "workspace_id", "tags"})
        field_bytes.push_back(fetch["properties"][k]["description"].get<std::string>().size());
    // In the order of the loop above: query, max_nodes, workspace_id, tags.
    EXPECT_EQ(field_bytes, (std::vector<std::size_t>{90, 65, 144, 235}));

    // Lists before and after calls are the same, schemas included.
    (void)call("ping");
    // The call in between ran in another session, so this also covers state shared between
    // sessions. This request sends no cursor and still gets the same result.
    EXPECT_EQ(s.handle(request(5, "tools/list"))->at("result").dump(), (*a)["result"].dump());
    // Lookup by name is exact: neither letter case nor a trailing space is forgiven.
    EXPECT_FALSE(mcp_get_tool("Ping"));
    EXPECT_FALSE(mcp_get_tool("ping "));
}

TEST_F(McpTools, ToolCallErrorsAndTaskChecks) {
    // The tool's arguments and the extra members of the params are kept apart, because "task"
    // belongs beside "arguments" and not inside it.
    struct Case { std::string name; Json arguments; Json extra; int code; std::string message; };
    // The order of the checks shows in the first rows. "nope" with a task fails on the task and
    // not as an unknown tool, so the task is looked at before the name. An argument list may also
    // be an array in field order, which is why the empty and the overlong array report a length
    // and not a wrong type.
    const std::vector<Case> cases = {
        {"PING", nullptr, Json::object(), -32602, "tool not found"},
        {"ping", nullptr, {{"task", {{"ttl", 5}}}}, -32602, "Tool does not support task-based invocation"},
        {"nope", nullptr, {{"task", Json::object()}}, -32603, "Task processing not implemented"},
        {"describe_dataset", nullptr, Json::object(), -32602, "failed to deserialize parameters: missing field `dataset_id`"},
        {"describe_dataset", {{"dataset_id", 7}}, Json::object(), -32602,
         "failed to deserialize parameters: invalid type: integer `7`, expected a string"},
        {"describe_dataset", {{"dataset_id", nullptr}}, Json::object(), -32602,
         "failed to deserialize parameters: invalid type: null, expected a string"},
        {"describe_dataset", Json::array(), Json::object(), -32602,
         "failed to deserialize parameters: invalid length 0, expected struct DescribeDatasetArgs with 1 element"},
        {"describe_dataset", Json::array({"ds_users", 1}), Json::object(), -32602,
         "failed to deserialize parameters: invalid length 2, expected fewer elements in array"},
        {"list_datasets", {{"limit", "10"}}, Json::object(), -32602,
         "failed to deserialize parameters: invalid type: string \"10\", expected i64"},
        {"list_datasets", {{"limit", 10.0}}, Json::object(), -32602,
         "failed to deserialize parameters: invalid type: floating point `10.0`, expected i64"},
        {"list_datasets", "gold", Json::object(), -32602,
         "failed to deserialize parameters: invalid type: string \"gold\", expected struct ListDatasetsArgs"},
        {"fetch_evidence_pack", {{"query", "q"}, {"max_nodes", -1}}, Json::object(), -32602,
         "failed to deserialize parameters: invalid value: integer `-1`, expected usize"},
        {"fetch_evidence_pack", {{"query", "q"}, {"tags", "gold"}}, Json::object(), -32602,
         "failed to deserialize parameters: invalid type: string \"gold\", expected a sequence"},
        {"fetch_evidence_pack", {{"query", "q"}, {"tags", Json::array({1})}}, Json::object(), -32602,
         "failed to deserialize parameters: invalid type: integer `1`, expected a string"},
        {"fetch_evidence_pack", Json::array(), Json::object(), -32602,
         "failed to deserialize parameters: invalid length 0, expected struct FetchEvidencePackArgs with 4 elements"},
        {"fetch_evidence_pack", Json::object(), Json::object(), -32602,
         "failed to deserialize parameters: missing field `query`"},
    };
    for (const auto& c : cases) {
        // No knowledge base is open in this test, so these answers also show that arguments are
        // checked before the knowledge base is needed.
        Json a = call(c.name, c.arguments, c.extra);
        // Comparing the dumps also proves that the error has no "data" member.
        EXPECT_EQ(a["error"].dump(), Json({{"code", c.code}, {"message", c.message}}).dump()) << c.name << " " << c.arguments.dump();
        EXPECT_FALSE(a.contains("result"));
    }
}

TEST_F(McpTools, ToolsBeforeTheKnowledgeBaseOpens) {
    // Ping needs no knowledge base and ignores arguments it does not know.
    Json pong = call("ping", {{"anything", {1, 2}}});
    EXPECT_EQ(pong["result"].dump(), R"({"content":[{"type":"text","text":"pong"}],"isError":false})");
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"list_datasets", nullptr}, {"describe_dataset", {{"dataset_id", "x"}}}, {"fetch_evidence_pack", {{"query", "q"}}}}) {
        // The arguments are valid here, so the calls get as far as the missing knowledge base.
        // That is a failure of the tool, so it arrives as a result with isError true and not as a
        // protocol error.
        Json a = call(name, args);
        EXPECT_EQ(a["result"].dump(),
                  R"({"content":[{"type":"text","text":"knowledge base not initialized yet"}],"isError":true})")
            << name;
    }
}

TEST_F(McpTools, ListDatasetsClampsFiltersAndWritesFiveKeys) {
    open_kb();
    // 520 rows exceed the upper clamp of 500, so the clamp shows in the row count. The row number
    // gives minutes and seconds, so each row has its own time: row 125 gets 00:02:05 and row 520
    // gets 00:08:40.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520) "
         "INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, updated_at) "
         "SELECT 'bulk_' || i, 'n', 'silver', 's', printf('2001-01-01 00:%02d:%02d', i / 60 % 60, i % 60) FROM n");
    // The only gold row, so a layer filter that works returns exactly one.
    dataset("g1", "Gold One", "gold", "2030-01-01 00:00:00", R"(["a"])");
    struct Case { Json args; std::size_t rows; };
    // With 521 rows stored, no limit or a null one gives 200, 0 and -3 are raised to 1, and 10000
    // is cut to 500. The layer is trimmed and compared without regard to case; one made of spaces
    // only counts as no filter, so the limit of 3 decides. Unknown members such as "extra" are
    // ignored.
    for (const auto& c : std::vector<Case>{{nullptr, 200}, {Json::object(), 200}, {Json::array(), 200},
                                           {{{"layer", nullptr}, {"limit", nullptr}}, 200}, {{{"limit", 0}}, 1},
                                           {{{"limit", -3}}, 1}, {{{"limit", 10000}}, 500}, {{{"limit", 7}}, 7},
                                           {{{"layer", "GOLD"}}, 1}, {{{"layer", "  gold "}}, 1},
                                           {{{"layer", "   "}, {"limit", 3}}, 3}, {{{"layer", "gold"}, {"extra", {{"x", 1}}}}, 1}}) {
        Json a = call("list_datasets", c.args);
        // Stops before text_of(), which would find no content in an error answer.
        ASSERT_EQ(a["result"]["isError"], false) << a.dump();
        EXPECT_EQ(Json::parse(text_of(a)).size(), c.rows) << c.args.dump();
    }
    // Checks the exact layout, with two spaces per level. tags_json stays a string holding JSON,
    // so its quotes appear escaped and it is not nested as an array.
    Json gold = call("list_datasets", {{"layer", "gold"}});
    EXPECT_EQ(text_of(gold),
              "[\n  {\n    \"dataset_id\": \"g1\",\n    \"name\": \"Gold One\",\n    \"layer\": \"gold\",\n"
              "    \"sink_uri\": \"s3://b/g1\",\n    \"tags_json\": \"[\\\"a\\\"]\"\n  }\n]");
    EXPECT_EQ(keys_of(gold["result"]), (std::vector<std::string>{"content", "isError"}));
    // An unknown layer is no error; it just matches no rows.
    EXPECT_EQ(text_of(call("list_datasets", {{"layer", "platinum"}})), "[]");

    // Several rows with texts that need escaping (quotes, a line break, a
    // backslash, a broken UTF-8 byte) read exactly as the pretty writer
    // writes the same list.
    exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, tags_json, updated_at) VALUES "
         "('q1', 'say \"hi\"' || char(10) || 'there', 'odd', 'C:\\lake', '[]', '2031-01-01'), "
         "('q2', 'Zürich 東京', 'odd', '', '[\"x\"]', '2031-01-02')");
    Json odd = call("list_datasets", {{"layer", "odd"}});
    ASSERT_TRUE(odd.contains("result")) << odd.dump();
    Json expected = Json::array();
    // Most recently updated first: q2 is dated one day after q1, although it was inserted second.
    for (auto [id, name, sink, tags] : {std::tuple{"q2", "Zürich 東京", "", "[\"x\"]"},
                                        std::tuple{"q1", "say \"hi\"\nthere", "C:\\lake", "[]"}})
        expected.push_back(Json{{"dataset_id", id}, {"name", name}, {"layer", "odd"}, {"sink_uri", sink}, {"tags_json", tags}});
    EXPECT_EQ(text_of(odd), records::to_json_text_pretty(expected));
}

TEST_F(McpTools, DescribeDatasetWritesTheWholeRowOrReportsItMissing) {
    open_kb();
    // Sets neither an owner nor an engine table binding, which the null checks below rely on.
    dataset("ds_users", "Users", "bronze", "2030-01-01 00:00:00");
    Json a = call("describe_dataset", {{"dataset_id", "ds_users"}});
    ASSERT_EQ(a["result"]["isError"], false);
    const std::string text = text_of(a);
    Json row = Json::parse(text);
    // These keys are in camel case, while list_datasets writes snake case; the two outputs do not
    // share a row format.
    EXPECT_EQ(keys_of(row), (std::vector<std::string>{"datasetId", "name", "layer", "sinkUri", "schemaHash", "version",
                                                      "owner", "tagsJson", "createdAt", "updatedAt", "catalogUri",
                                                      "warehouseUri", "lastSnapshotId", "openTableFormat",
                                                      "engineTableBinding", "columns"}));
    // Unset columns stay in the output as null, so a client finds the same keys for each dataset.
    EXPECT_TRUE(row["owner"].is_null());
    EXPECT_TRUE(row["engineTableBinding"].is_null());
    EXPECT_TRUE(text.starts_with("{\n  \"datasetId\": \"ds_users\",\n"));
    // Ids match exactly, so "DS_USERS" does not find "ds_users". The empty id passes the argument
    // check and is looked up like any other, giving a message with empty quotes.
    for (const std::string id : {"DS_USERS", "nope", ""}) {
        Json miss = call("describe_dataset", {{"dataset_id", id}});
        EXPECT_EQ(miss["result"]["isError"], true);
        EXPECT_EQ(text_of(miss), "no catalog dataset with id '" + id + "'");
    }
    // An array supplies the fields by position, and the text must equal that of the named form.
    Json positional = call("describe_dataset", Json::array({"ds_users"}));
    EXPECT_EQ(text_of(positional), text);
}

TEST_F(McpTools, EvidencePackGathersCatalogSketchesAndArguments) {
    open_kb();
    // Two names differ only in letter case and one starts with a non-ASCII letter. By update time
    // the order is d_new (2030), d_e (2029), d_old (2020), which is neither the insertion order
    // nor that of the ids.
    dataset("d_old", "ORDERS", "silver", "2020-01-01 00:00:00");
    dataset("d_new", "orders", "gold", "2030-01-01 00:00:00", R"(["tier:platinum"])");
    dataset("d_e", "\xc3\x89tudes", "gold", "2029-01-01 00:00:00");

    std::vector<EvidenceInputs> seen;
    // Records what the tool gathered before handing it to a simple pack builder. It refers to
    // locals of this test, as do the readers below, so it must not be called after the test body
    // ends.
    server_.evidence = [&](const EvidenceInputs& in) {
        seen.push_back(in);
        return keep_every_table_pack(in);
    };
    // The datasets of one pack are read in one call, each answered on its own.
    std::vector<std::string> reads;
    // Gives one result per id, in the order of the ids, which is how the caller matches an answer
    // to its dataset.
    server_.sketch_reads.sketches = [&](const KnowledgeBase&, std::string_view ws, const std::vector<std::string>& ids) {
        std::vector<Result<std::vector<records::ColumnSketchSummary>>> out;
        for (const std::string& ds : ids) {
            reads.push_back(std::string(ws) + "/" + ds);
            // A failed read for one dataset must cost only that dataset its sketches and not the
            // whole pack.
            if (ds == "d_e") {
                out.push_back(fail("blob does not decode"));
                continue;
            }
            records::ColumnSketchSummary s;
            // The dataset id serves as the column name, so the check below can tell whose rows
            // were kept.
            s.column = ds;
            s.ndv_estimate = 3;
            out.push_back(std::vector<records::ColumnSketchSummary>{s});
        }
        return out;
    };
    server_.sketch_reads.freqs = [&](const KnowledgeBase&, std::string_view, const std::vector<std::string>& ids) {
        std::vector<Result<std::vector<records::ColumnFreqSummary>>> out;
        for (const std::string& ds : ids) {
            std::vector<records::ColumnFreqSummary> list;
            // Only d_new has value counts. The others answer with an empty list, which is a
            // success and not a failure.
            if (ds == "d_new") {
                records::ColumnFreqSummary f;
                f.column = "c";
                list.push_back(f);
            }
            out.push_back(std::move(list));
        }
        return out;
    };

    Json a = call("fetch_evidence_pack", {{"query", " monthly users "}});
    ASSERT_EQ(a["result"]["isError"], false) << a.dump();
    ASSERT_EQ(seen.size(), 1u);
    // The question reaches the builder with its outer spaces intact.
    EXPECT_EQ(seen[0].question, " monthly users ");
    // The value used when the caller sends no max_nodes.
    EXPECT_EQ(seen[0].max_nodes, 48u);
    EXPECT_FALSE(seen[0].schema_json);  // no engine
    ASSERT_EQ(seen[0].catalog_entries.size(), 3u);
    EXPECT_EQ(seen[0].catalog_entries[0].dataset_id, "d_new");
    // Each entry is workspace/dataset. The workspace was not sent, so "default" is used, and the
    // ids follow the catalog's order, newest first.
    EXPECT_EQ(reads, (std::vector<std::string>{"default/d_new", "default/d_e", "default/d_old"}));
    // The less recently updated "ORDERS" replaces "orders" for the kind it has rows of only.
    ASSERT_EQ(seen[0].column_sketches.size(), 1u);
    // The key is the dataset name in lower case, so "orders" and "ORDERS" meet in one entry. d_old
    // is read last and its rows overwrite those of d_new; d_e failed and has no entry.
    EXPECT_EQ(seen[0].column_sketches.at("orders")[0].column, "d_old");
    EXPECT_EQ(seen[0].column_freqs.size(), 1u);
    // d_old shares this key too, but its empty list does not overwrite the rows d_new had.
    EXPECT_EQ(seen[0].column_freqs.at("orders")[0].column, "c");
    const std::string text = text_of(a);
    Json pack = Json::parse(text);
    // The last two keys appear because both maps have entries here; a pack without any leaves them
    // out.
    EXPECT_EQ(keys_of(pack), (std::vector<std::string>{"query", "nodes", "edges", "pruned_schema_json",
                                                       "schema_summary", "dropped_tables", "column_sketches",
                                                       "column_freqs"}));
    EXPECT_TRUE(text.starts_with("{\n  \"query\": \" monthly users \",\n"));

    // The workspace as sent, also the empty one; max_nodes passed unclamped; tags keep only datasets carrying all.
    reads.clear();
    (void)call("fetch_evidence_pack", {{"query", "q"}, {"workspace_id", ""}, {"max_nodes", 0}, {"tags", Json::array()}});
    // Zero is a value of its own and is not replaced by the default of 48.
    EXPECT_EQ(seen.back().max_nodes, 0u);
    // An empty workspace stays empty, so the entry starts with the slash.
    EXPECT_EQ(reads.front(), "/d_new");
    // An empty tag list filters nothing.
    EXPECT_EQ(seen.back().catalog_entries.size(), 3u);
    reads.clear();
    (void)call("fetch_evidence_pack", {{"query", "q"}, {"tags", {"layer:gold", "tier:platinum"}}});
    // The stored tags of d_new hold only "tier:platinum", so "layer:gold" is met by its layer
    // column. d_e is gold as well but lacks the platinum tag and drops out.
    ASSERT_EQ(seen.back().catalog_entries.size(), 1u);
    EXPECT_EQ(seen.back().catalog_entries[0].dataset_id, "d_new");
    // The filter runs before the sketches are read, so datasets it removes cost no read.
    EXPECT_EQ(reads, std::vector<std::string>{"default/d_new"});
    (void)call("fetch_evidence_pack", Json::array({"q", 5, "ws"}));
    // The three array items fill query, max_nodes and workspace_id in that order; the tags left
    // off the end take their default.
    EXPECT_EQ(seen.back().max_nodes, 5u);
}

// Uses the real sketch readers, with real rows in the knowledge base, where the test before it
// replaced them.
TEST_F(McpTools, EvidencePackReadsStoredSketchesAsSummaries) {
    open_kb();
    dataset("d1", "Users", "gold", "2030-01-01 00:00:00");
    dataset("d2", "Orders", "gold", "2029-01-01 00:00:00");
    auto sketch = records::new_column_sketch("region", "VARCHAR");
    auto freq = records::new_column_freq_sketch("region", "VARCHAR", 16);
    // Two "eu" and one "us", with the null added below, make four values: 2 distinct, 1 null, and
    // a null share of 1/4 = 0.25.
    for (const char* v : {"eu", "eu", "us"}) {
        sketch.observe(std::string_view(v));
        freq.observe(std::string_view(v));
    }
    sketch.observe(std::nullopt);
    freq.observe(std::nullopt);
    // Both datasets get the same sketches, so any difference in the pack comes from the blob
    // overwritten below.
    for (const char* ds : {"d1", "d2"}) {
        ASSERT_TRUE(upsert_column_sketches(*kb_, {ColumnSketchRow{"default", ds, "region", "VARCHAR", "hll", sketch}}));
        ASSERT_TRUE(upsert_column_freqs(*kb_, {ColumnFreqRow{"default", ds, "region", "VARCHAR", freq}}));
    }
    // A distinct-count blob that does not decode drops that dataset's "hll" summaries only.
    exec("UPDATE column_sketches SET sketch_blob = x'00' WHERE dataset_id = 'd2' AND sketch_kind = 'hll'");

    Json pack = Json::parse(text_of(call("fetch_evidence_pack", {{"query", "users by region"}})));
    // "orders" is missing because its blob no longer decodes. The key is "users" although the
    // dataset is named "Users".
    EXPECT_EQ(pack["column_sketches"].dump(),
              R"({"users":[{"column":"region","data_type":"VARCHAR","ndv_estimate":2,"null_count":1,"total_count":4,"null_freq":0.25}]})");
    // The value counts are stored apart from the distinct counts, so "orders" still has them.
    EXPECT_EQ(keys_of(pack["column_freqs"]), (std::vector<std::string>{"orders", "users"}));
    // The most frequent value comes first: "eu" was seen twice, "us" once.
    EXPECT_EQ(pack["column_freqs"]["users"][0]["top_values"][0].dump(), R"({"value_preview":"eu","count_estimate":2})");
    // Another workspace has none.
    Json other = Json::parse(text_of(call("fetch_evidence_pack", {{"query", "q"}, {"workspace_id", "ws_b"}})));
    // With nothing to show, the member is absent, not an empty object.
    EXPECT_FALSE(other.contains("column_sketches"));
}

// The empty catalog must still give a valid pack and not an error, with the six base keys alone.
TEST_F(McpTools, EvidencePackWithoutCatalogHasNoSketchMembers) {
    open_kb();
    Json a = call("fetch_evidence_pack", {{"query", "q"}});
    Json pack = Json::parse(text_of(a));
    EXPECT_EQ(keys_of(pack), (std::vector<std::string>{"query", "nodes", "edges", "pruned_schema_json",
                                                       "schema_summary", "dropped_tables"}));
}

TEST_F(McpTools, EvidencePackOverAWarehouseOfSharedColumnNamesKeepsTheRealKeys) {
    // Two thousand tables that all hold the same six names once made the
    // tool pair every table with every other (tens of seconds per call).
    open_kb();
    // Supplies the schema from a plain field, so a test can describe a warehouse of any size
    // without data.
    auto engine = std::make_shared<testing::ScriptedEngine>();
    const std::vector<std::string> shared = {"id", "status", "created_at", "amount", "currency", "region"};
    // Puts a table's own columns first and then the shared ones, skipping "id" because each own
    // list already has it. "orders" thus gets 4 + 5 = 9 columns.
    auto table = [&](const std::string& name, std::vector<std::string> own) {
        TableInfo t{name, {}};
        own.insert(own.end(), shared.begin() + 1, shared.end());
        for (const std::string& c : own) t.columns.push_back({c, "VARCHAR"});
        return t;
    };
    // Comparing 2000 tables pairwise would mean 2000 * 1999 / 2 = 1,999,000 pairs, each sharing
    // six names.
    for (int t = 0; t < 2000; ++t) engine->schema.tables.push_back(table("fact" + std::to_string(t), {"id"}));
    engine->schema.tables.push_back(table("customers", {"id", "email"}));
    engine->schema.tables.push_back(table("orders", {"id", "customer_id", "warehouse_id", "email"}));
    engine->schema.tables.push_back(table("warehouses", {"id", "city"}));
    *server_.engine->lock() = engine;
    // Calls the graph builder itself, since the choice of edges is what is tested here.
    server_.evidence = graph_evidence_pack;

    Json answer = call("fetch_evidence_pack", {{"query", "orders per customers"}});
    ASSERT_EQ(answer["result"]["isError"], false) << answer.dump();
    Json pack = Json::parse(text_of(answer));
    std::vector<std::string> keys;
    // Only edges that give a reason are collected, each written as table.column->table.column.
    // Other kinds of edge may be in the pack without failing the test.
    for (const Json& e : pack["edges"])
        if (e["payload"].contains("reason"))
            keys.push_back(e["from"]["id"].get<std::string>() + "." + e["payload"]["from_column"].get<std::string>() +
                           "->" + e["to"]["id"].get<std::string>() + "." + e["payload"]["to_column"].get<std::string>());
    // `email` in two tables is an attribute both keep, not a key that joins them.
    EXPECT_EQ(keys, (std::vector<std::string>{"orders.customer_id->customers.id", "orders.warehouse_id->warehouses.id"}));
    // The fact tables share columns with "orders" but nothing in the question, so none may take up
    // room in the pack.
    for (const Json& n : pack["nodes"]) EXPECT_FALSE(n["node"]["label"].get<std::string>().starts_with("fact"));
}

// A gold table derived from a raw one keeps the raw one's measure: the pack
// must not offer that measure as a join key. The PII scan's tags reach the
// pack and the dataset's description, and the datasets score by how much of
// the question they answer, not all alike.
TEST_F(McpTools, EvidencePackOffersOnlySupportedKeysWithWhatTheCatalogKnows) {
    open_kb();
    auto engine = std::make_shared<testing::ScriptedEngine>();
    // Unlike the helper in the test before, this one gives each column its own type, which the
    // dataset description has to repeat later.
    auto table = [](const std::string& name, std::vector<std::pair<std::string, std::string>> columns) {
        TableInfo t{name, {}};
        for (auto& [c, type] : columns) t.columns.push_back({c, type, true, type});
        return t;
    };
    engine->schema.tables = {
        table("gold_revenue", {{"region", "VARCHAR"}, {"revenue", "DOUBLE"}, {"customer_id", "BIGINT"}}),
        table("gold_raw", {{"region", "VARCHAR"}, {"revenue", "DOUBLE"}, {"loaded_at", "TIMESTAMP"}}),
        table("customers", {{"customer_id", "BIGINT"}, {"email", "VARCHAR"}, {"phone", "VARCHAR"}}),
        table("events", {{"event_kind", "VARCHAR"}}),
    };
    engine->schema.engine_kind = "local_datafusion";
    *server_.engine->lock() = engine;
    server_.evidence = graph_evidence_pack;
    // All four get the same layer and update time, so those cannot be what sets their scores
    // apart.
    for (const char* name : {"gold_revenue", "gold_raw", "customers", "events"})
        dataset(std::string("ds_") + name, name, "gold", "2030-01-01 00:00:00");
    // The tags name the table "Customers" while the engine calls it "customers", so they reach the
    // pack only if table names are matched without regard to case.
    for (const auto& [column, kind] : {std::pair{"email", "email"}, std::pair{"phone", "phone"}})
        exec(fmt::format("INSERT INTO pii_column_tags (tag_id, profile_key, table_name, column_name, pii_class, signals, "
                         "confidence, created_at, updated_at) VALUES ('t_{0}', 'p', 'Customers', '{0}', '{1}', 'name', "
                         "0.9, '2030-01-01', '2030-01-01')",
                         column, kind));

    Json pack = Json::parse(text_of(call("fetch_evidence_pack", {{"query", "revenue of customers by region"}})));
    std::vector<std::string> joins;
    // Filters on "from_column" and not on "reason", so an edge that joins two columns is caught
    // even if it gives no reason.
    for (const Json& e : pack["edges"])
        if (e["payload"].contains("from_column"))
            joins.push_back(e["from"]["id"].get<std::string>() + "." + e["payload"]["from_column"].get<std::string>() +
                            "=" + e["to"]["id"].get<std::string>() + "." + e["payload"]["to_column"].get<std::string>());
    // gold_revenue and gold_raw share both region and revenue, yet only customer_id, which
    // customers also has, may be offered.
    EXPECT_EQ(joins, (std::vector<std::string>{"gold_revenue.customer_id=customers.customer_id"})) << pack["edges"];
    // The written summary must not suggest joining on revenue either, as an agent may read it
    // instead of the edges.
    EXPECT_EQ(pack["schema_summary"].get<std::string>().find("revenue ="), std::string::npos);

    std::map<std::string, double> dataset_scores;
    bool tagged = false;
    for (const Json& n : pack["nodes"]) {
        // The kind sits one level deeper than the label, in the node's own inner "node" object.
        if (n["node"]["node"]["kind"] == "catalog_dataset")
            dataset_scores[n["node"]["label"].get<std::string>()] = n["score"].get<double>();
        // Here a table and its dataset carry the same label, so the kind has to be checked too
        // before the columns are read.
        if (n["node"]["label"] != "customers" || n["node"]["node"]["kind"] != "table") continue;
        for (const Json& c : n["node"]["attributes"]["columns"]) {
            const std::string name = c["name"];
            if (name == "email" || name == "phone") {
                // The default "" makes an untagged column fail as a mismatch instead of throwing.
                // Comparing with the name works because each tag's class equals its column's name
                // here.
                EXPECT_EQ(c.value("pii_class", ""), name) << c;
                tagged = true;
            } else {
                EXPECT_FALSE(c.contains("pii_class")) << c;
            }
        }
    }
    // Without this the test would pass if the customers table never appeared, as the loop would
    // then check nothing.
    EXPECT_TRUE(tagged) << pack["nodes"];
    ASSERT_TRUE(dataset_scores.contains("customers")) << pack["nodes"];
    ASSERT_TRUE(dataset_scores.contains("gold_revenue")) << pack["nodes"];
    std::set<double> distinct;
    for (const auto& [name, score] : dataset_scores) distinct.insert(score);
    // More than one distinct score is enough; the actual numbers are left open so that the
    // weighting can change.
    EXPECT_GT(distinct.size(), 1u) << pack["nodes"];
    // The events dataset may have been left out of the pack. Reading a missing name with [] would
    // insert a score of 0 and make the comparison pass for no reason.
    if (dataset_scores.contains("events")) {
        EXPECT_LT(dataset_scores["events"], dataset_scores["customers"]);
    }

    // The dataset's own description lists its columns, in the engine's words, with their tags.
    Json described = Json::parse(text_of(call("describe_dataset", {{"dataset_id", "ds_customers"}})));
    // Columns keep the engine's order, and customer_id has no pii_class member at all instead of
    // an empty one.
    EXPECT_EQ(described["columns"].dump(),
              R"([{"name":"customer_id","data_type":"BIGINT"},{"name":"email","data_type":"VARCHAR","pii_class":"email"},)"
              R"({"name":"phone","data_type":"VARCHAR","pii_class":"phone"}])");
    // Without an engine the sketched columns stand in.
    *server_.engine->lock() = nullptr;
    // No values need to be observed: the stored row's column name and type are all the description
    // takes from it.
    auto sketch = records::new_column_sketch("email", "VARCHAR");
    ASSERT_TRUE(upsert_column_sketches(*kb_, {ColumnSketchRow{"default", "ds_customers", "email", "VARCHAR", "hll", sketch}}));
    described = Json::parse(text_of(call("describe_dataset", {{"dataset_id", "ds_customers"}})));
    // The phone column is gone although its tag is still stored: tags only mark columns known from
    // elsewhere and never add one.
    EXPECT_EQ(described["columns"].dump(), R"([{"name":"email","data_type":"VARCHAR","pii_class":"email"}])");
}

}  // namespace
}  // namespace korvu::mcp
