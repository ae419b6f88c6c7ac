/*
 * Answers tool calls from the knowledge base, the engine and the evidence builder. mcp_tool_router
 * ties each tool name to a descriptor and a function; mcp_call_tool finds the name and runs that
 * function on the server and the raw arguments. Tools with arguments decode them first, then take
 * the knowledge base, then read. Bad arguments and failed catalog reads leave as a ProtocolError,
 * while an absent knowledge base or unknown dataset id becomes a flagged ToolResult the agent can
 * read. Engine schema, PII tags and sketches are extras: without them the answer just holds less.
 */
#include "app/mcp/tools.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/evidence/evidence.hpp"
#include "app/execution/active_engine.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/documents/column_sketches.hpp"
#include "app/memory/documents/pii.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "app/records/engine_forms.hpp"
#include "app/records/json_writer.hpp"
#include "app/records/mcp_forms.hpp"
#include "app/records/record.hpp"
#include "app/util/redaction.hpp"
#include "app/util/text_chunks.hpp"

#ifndef KORVU_MCP_VERSION
// Fallback for builds that define no version; clients see the value in the serverInfo that
// mcp_get_info returns.
#define KORVU_MCP_VERSION "0.0.0"
#endif

namespace korvu::mcp {

namespace {

constexpr std::string_view kInstructions =
    "korvudb \xe2\x80\x94 your local data plane. Expose datasets, semantic contracts, lineage, and the "
    "evidence-pack tool to agents.";

// Internal errors may quote a database or engine text: they pass redaction
// before they leave the process.
ProtocolError internal_error(std::string_view prefix, std::string_view text) {
    return ProtocolError{kInternalError, redact_secrets(fmt::format("{}{}", prefix, text))};
}

// A type such as ["string", "null"], so a client may send an explicit null as well as leave the
// member out.
Json optional_member(const char* type) { return Json::array({type, "null"}); }

Json list_datasets_schema() {
    Json props = Json::object();
    props["layer"] = {{"type", optional_member("string")},
                      {"description", "Optional lake layer filter (raw / bronze / silver / gold / reporting)."},
                      {"default", nullptr}};
    // The default of 200 and the range [1, 500] told to clients here are applied in
    // list_datasets_tool; the two places must change together.
    props["limit"] = {{"type", optional_member("integer")},
                      {"format", "int64"},
                      {"description", "Optional max-rows. Defaults to 200; clamped to [1, 500]."},
                      {"default", nullptr}};
    Json doc = Json::object();
    doc["type"] = "object";
    doc["properties"] = std::move(props);
    doc["title"] = "ListDatasetsArgs";
    doc["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    return doc;
}

Json describe_dataset_schema() {
    Json props = Json::object();
    props["dataset_id"] = {{"type", "string"}, {"description", "korvudb dataset id (e.g. `ds_users`)."}};
    Json doc = Json::object();
    doc["type"] = "object";
    doc["properties"] = std::move(props);
    doc["required"] = Json::array({"dataset_id"});
    doc["title"] = "DescribeDatasetArgs";
    doc["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    return doc;
}

Json fetch_evidence_pack_schema() {
    Json props = Json::object();
    props["query"] = {{"type", "string"},
                      {"description",
                       "Natural-language query to ground the pack against\n(e.g. \"monthly active users by region\")."}};
    // The 48 told to clients is set in fetch_evidence_pack_tool when the argument is absent, so
    // both must agree.
    props["max_nodes"] = {{"type", optional_member("integer")},
                          {"format", "uint"},
                          {"minimum", 0},
                          {"description", "Optional cap on total nodes in the returned pack. Defaults to 48."},
                          {"default", nullptr}};
    props["workspace_id"] = {
        {"type", optional_member("string")},
        {"description",
         "Workspace to search within. Defaults to \"default\" \xe2\x80\x94 the index is\nper-workspace, so omitting "
         "this is only correct in single-workspace\ninstalls."},
        {"default", nullptr}};
    // The description's literal is split right after \xa7 because a hex escape takes in every hex
    // digit that follows: joined up, the "3" of "3.3" would become part of the escape.
    props["tags"] = {
        {"type", optional_member("array")},
        {"items", {{"type", "string"}}},
        {"description",
         "Optional metadata tag filter (\xc2\xa7" "3.3). When set, only docs that\ncarry **all** of these tags pass "
         "through cosine scoring. Tags\nare bare strings; conventions: `layer:gold`, `tier:platinum`,\n`owner:fin`. "
         "Empty list is treated as no filter."},
        {"default", nullptr}};
    Json doc = Json::object();
    doc["type"] = "object";
    doc["properties"] = std::move(props);
    doc["required"] = Json::array({"query"});
    doc["title"] = "FetchEvidencePackArgs";
    doc["$schema"] = "https://json-schema.org/draft/2020-12/schema";
    return doc;
}

// The three documents are fixed: built once per thread and handed out again.
const Json& cached_schema(int which) {
    // Callers pick a document by its position: 0 for list_datasets, 1 for describe_dataset, 2 for
    // fetch_evidence_pack. Being thread-local and const, the array needs no lock beyond its first
    // use, and descriptor takes a copy of what it is given.
    thread_local const Json docs[3] = {list_datasets_schema(), describe_dataset_schema(),
                                       fetch_evidence_pack_schema()};
    return docs[which];
}

Json descriptor(std::string_view name, std::string_view description, Json input_schema) {
    Json d = Json::object();
    d["name"] = name;
    d["description"] = description;
    d["inputSchema"] = std::move(input_schema);
    return d;
}

using ToolBody = ToolOutcome (*)(const McpServer&, const Json&);

// Keeps what a client is told about a tool beside the function that runs it, so the listing and
// the dispatch come from the same entry.
struct Route {
    Json descriptor;
    ToolBody call;
};

// Reads the tool's record from its arguments (null reads as an empty object,
// an array positionally) or answers the invalid-parameters error.
template <class Args>
std::expected<Args, ProtocolError> read_arguments(const Json& arguments) {
    // Static so that null arguments can be decoded through a reference like given ones; neither
    // branch of the choice below copies a JSON value.
    static const Json empty = Json::object();
    auto decoded = records::decode<Args>(arguments.is_null() ? empty : arguments);
    if (!decoded) return std::unexpected(ProtocolError{kInvalidParams, "failed to deserialize parameters: " + decoded.error()});
    return std::move(*decoded);
}

// The knowledge-base handle, copied under the slot's lock and released at once:
// no slot is held while a statement runs.
std::shared_ptr<KnowledgeBase> kb_handle(const McpServer& server) { return server.kb->snapshot(); }

// Uses neither the knowledge base nor the engine, so it answers even while both are absent.
ToolOutcome ping_tool(const McpServer&, const Json&) { return ToolResult{"pong", false}; }

ToolOutcome list_datasets_tool(const McpServer& server, const Json& arguments) {
    auto args = read_arguments<records::ListDatasetsArgs>(arguments);
    if (!args) return std::unexpected(args.error());
    auto kb = kb_handle(server);
    if (!kb) return mcp_error_result(std::string(kKbNotReady));
    // An absent limit gives 200; given ones are pulled into range, so 0 and -5 become 1 and 9999
    // becomes 500, without an error.
    const std::int64_t limit = args->limit ? std::clamp<std::int64_t>(*args->limit, 1, 500) : 200;
    auto rows = list_catalog_dataset_summaries(*kb, args->layer, limit);
    if (!rows) return std::unexpected(internal_error("list_catalog_datasets failed: ", rows.error().message()));
    // Written straight from the rows, in the pretty writer's exact layout: the
    // list is the whole answer, and building a JSON value of it first cost as
    // much again as reading it.
    if (rows->empty()) return ToolResult{"[]", false};
    std::string text;
    // Room for about 192 bytes a row, 1920 for ten rows. It merely saves regrowth; longer rows
    // still fit, as the string grows on its own.
    text.reserve(rows->size() * 192);
    text += '[';
    bool first = true;
    for (const auto& row : *rows) {
        // The separator goes before each row but the first, so no comma trails the last one. The
        // fields below follow the same pattern, one indent deeper.
        text += first ? "\n  {" : ",\n  {";
        first = false;
        // The array's order is the order of the members in the output. It points at the row's
        // strings instead of copying them; the keys are plain literals and go out unescaped, while
        // the values pass through append_json_string.
        const std::pair<std::string_view, const std::string*> fields[] = {
            {"dataset_id", &row.dataset_id}, {"name", &row.name},         {"layer", &row.layer},
            {"sink_uri", &row.sink_uri},     {"tags_json", &row.tags_json},
        };
        bool first_field = true;
        for (const auto& [key, value] : fields) {
            text += first_field ? "\n    \"" : ",\n    \"";
            first_field = false;
            text += key;
            text += "\": ";
            append_json_string(text, *value);
        }
        text += "\n  }";
    }
    text += "\n]";
    return ToolResult{std::move(text), false};
}

// Changes A to Z alone and leaves other bytes, UTF-8 sequences included, untouched whatever the
// locale. Table and column names are compared in this form, so both sides of a comparison must go
// through it.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// What the PII scan tagged, by table and column in ASCII lower case; a tag of
// any profile counts, since an assistant asks about the data, not the
// connection. A failed read leaves every column untagged.
PiiClassMap pii_classes_of(const KnowledgeBase& kb) {
    PiiClassMap out;
    auto tags = list_pii_tags(kb, std::nullopt);
    if (!tags) return out;
    for (const PiiColumnTag& tag : *tags)
        out[ascii_lower(tag.table_name)].try_emplace(ascii_lower(tag.column_name), tag.pii_class);
    return out;
}

// The dataset's columns: the engine's table of the dataset's binding (or its
// name) when the engine answers in time, else the columns its sketches were
// taken of in the "default" workspace, by name; each tagged one with its
// personal-data class.
Json dataset_columns(const McpServer& server, const KnowledgeBase& kb, const CatalogDatasetRow& row) {
    // An empty binding counts as none. The lower-cased result serves twice, as the key of the PII
    // map and for matching the engine's tables, so a binding "Users" finds a table "USERS".
    const std::string table = ascii_lower(
        row.engine_table_binding && !row.engine_table_binding->empty() ? *row.engine_table_binding : row.name);
    const PiiClassMap pii = pii_classes_of(kb);
    const auto tagged = pii.find(table);
    // Builds one column entry for both sources below. An unknown type is written as null, while
    // pii_class is left out altogether for an untagged column.
    auto column = [&](std::string name, std::optional<std::string> type) {
        Json c = Json::object();
        // Copied rather than moved, since the tag lookup below still needs the name.
        c["name"] = name;
        c["data_type"] = type ? Json(std::move(*type)) : Json(nullptr);
        if (tagged != pii.end())
            if (auto it = tagged->second.find(ascii_lower(name)); it != tagged->second.end()) c["pii_class"] = it->second;
        return c;
    };
    Json out = Json::array();
    // A missing engine, a failed or late schema fetch and a schema without this table all fall
    // through to the sketches.
    if (auto engine = server.engine->snapshot()) {
        if (auto schema = fetch_schema_bounded(engine, server.schema_timeout_ms)) {
            for (const TableInfo& t : schema->tables) {
                if (ascii_lower(t.name) != table) continue;
                // Prefers the raw type and uses data_type when there is none.
                for (const ColumnInfo& c : t.columns) out.push_back(column(c.name, c.raw_data_type.value_or(c.data_type)));
                // The first table of that name settles the answer, even one without columns, so
                // engine and sketch columns are not mixed.
                return out;
            }
        }
    }
    // When this read fails too, the result stays an empty array and the dataset is still
    // described.
    if (auto sketches = list_column_sketches(kb, "default", row.dataset_id)) {
        // Sorted by name in byte order, so the list does not depend on the order in which the
        // store returns the rows.
        std::sort(sketches->begin(), sketches->end(),
                  [](const ColumnSketchRow& a, const ColumnSketchRow& b) { return a.column_name < b.column_name; });
        for (const ColumnSketchRow& s : *sketches) out.push_back(column(s.column_name, s.data_type));
    }
    return out;
}

ToolOutcome describe_dataset_tool(const McpServer& server, const Json& arguments) {
    auto args = read_arguments<records::DescribeDatasetArgs>(arguments);
    if (!args) return std::unexpected(args.error());
    auto kb = kb_handle(server);
    if (!kb) return mcp_error_result(std::string(kKbNotReady));
    auto row = get_catalog_dataset(*kb, args->dataset_id);
    if (!row) return std::unexpected(internal_error("get_catalog_dataset failed: ", row.error().message()));
    // Two levels to tell apart: the check above asks whether the read worked, this one whether it
    // found a row. An unknown id is thus the tool's own answer, not a protocol error.
    if (!*row) return mcp_error_result(fmt::format("no catalog dataset with id '{}'", args->dataset_id));
    // The catalog row, then what the dataset holds: an assistant asks about a
    // dataset to learn its columns.
    Json described = records::encode(**row);
    // Added to the encoded JSON, since the columns are gathered at call time and are no part of
    // the catalog row.
    described["columns"] = dataset_columns(server, *kb, **row);
    return ToolResult{records::to_json_text_pretty(described), false};
}

// Whether the dataset carries every requested tag ("layer:<layer>" and the
// stored tags, as the workspace index names them).
bool carries_all_tags(const CatalogDatasetRow& row, const std::vector<std::string>& wanted) {
    const auto have = index_doc_tags(row.layer, row.tags_json);
    // Tags match whole and case-sensitively. With the layer "gold" and the stored tag "owner:fin",
    // a request for both "layer:gold" and "owner:fin" passes; adding "tier:platinum" makes it
    // fail.
    return std::ranges::all_of(wanted, [&](const std::string& t) { return std::ranges::find(have, t) != have.end(); });
}

ToolOutcome fetch_evidence_pack_tool(const McpServer& server, const Json& arguments) {
    auto args = read_arguments<records::FetchEvidencePackArgs>(arguments);
    if (!args) return std::unexpected(args.error());
    auto kb = kb_handle(server);
    if (!kb) return mcp_error_result(std::string(kKbNotReady));

    // Takes up to 500 datasets of any layer as candidates; the tag filter then works on the rows
    // read.
    auto rows = list_catalog_datasets(*kb, std::nullopt, 500);
    if (!rows) return std::unexpected(internal_error("list_catalog_datasets failed: ", rows.error().message()));
    // An absent list and an empty one both mean no filter.
    const bool filter = args->tags && !args->tags->empty();
    EvidenceInputs in;
    in.question = args->query;
    in.max_nodes = args->max_nodes ? args->max_nodes->value : 48;
    for (auto& row : *rows) {
        // Has to come before the moves below: the filter reads the row's layer and tags, and the
        // layer is moved out of the row when the entry is built.
        if (filter && !carries_all_tags(row, *args->tags)) continue;
        in.catalog_entries.push_back(EvidenceCatalogEntry{std::move(row.dataset_id), std::move(row.name),
                                                          std::move(row.layer), std::move(row.sink_uri),
                                                          std::move(row.engine_table_binding)});
    }

    // The schema is optional input: no engine, a failed or slow fetch all give none.
    if (auto engine = server.engine->snapshot()) {
        // On failure schema_json stays unset and the pack is built without it.
        if (auto schema = fetch_schema_bounded(engine, server.schema_timeout_ms))
            in.schema_json = records::serialize_schema_info(*schema);
    }

    const std::string workspace = args->workspace_id.value_or("default");
    in.pii_classes = pii_classes_of(*kb);
    // The slot is read afresh after the schema fetch, which may have taken up to its timeout. If
    // it is empty by now, the pack goes on without sketches instead of failing; the first handle
    // stays valid for the reads made through it.
    if (auto again = kb_handle(server)) {
        std::vector<std::string> ids;
        ids.reserve(in.catalog_entries.size());
        // The ids follow the order of catalog_entries, which is what lets the loop below match
        // results to datasets by index. Entries must not be added, removed or reordered in
        // between.
        for (const auto& entry : in.catalog_entries) ids.push_back(entry.dataset_id);
        auto sketches = server.sketch_reads.sketches(*again, workspace, ids);
        auto freqs = server.sketch_reads.freqs(*again, workspace, ids);
        for (std::size_t i = 0; i < in.catalog_entries.size(); ++i) {
            const std::string key = ascii_lower(in.catalog_entries[i].name);
            // A result list that is too short, a failed read and an empty list are all skipped, so
            // a key is present only with data behind it. Keys are lower-cased dataset names, not
            // ids; where two names give the same key, the later non-empty list stands.
            if (i < sketches.size() && sketches[i] && !sketches[i]->empty()) in.column_sketches[key] = std::move(*sketches[i]);
            if (i < freqs.size() && freqs[i] && !freqs[i]->empty()) in.column_freqs[key] = std::move(*freqs[i]);
        }
    }

    // The server carries the pack builder as a function; keep_every_table_pack and
    // graph_evidence_pack below both take these inputs and return the pack as JSON.
    const Json pack = server.evidence(in);
    return ToolResult{records::to_json_text_pretty(pack), false};
}

// Builds a new table on each call, so nothing is shared between threads, but a reference into it
// dies with the caller's copy. std::less<> allows lookup by string_view without making a string
// first.
std::map<std::string, Route, std::less<>> mcp_tool_router() {
    std::map<std::string, Route, std::less<>> router;
    auto add = [&](Json d, ToolBody call) {
        // The name is copied out in a statement of its own, before the descriptor holding it is
        // moved into the route. A second tool of the same name would replace the first.
        std::string name = d["name"].get<std::string>();
        router.insert_or_assign(std::move(name), Route{std::move(d), call});
    };
    // An object with no properties tells clients that the tool takes no arguments.
    Json ping_schema = Json::object();
    ping_schema["type"] = "object";
    ping_schema["properties"] = Json::object();
    add(descriptor("ping", "Health check \xe2\x80\x94 returns 'pong' so an agent can verify connectivity.",
                   std::move(ping_schema)),
        ping_tool);
    add(descriptor("list_datasets",
                   "List catalog datasets registered in korvudb. Optionally filter by lake layer. Returns a JSON array.",
                   cached_schema(0)),
        list_datasets_tool);
    add(descriptor("describe_dataset",
                   "Describe one catalog dataset by dataset_id. Returns the full catalog row + freshness metadata "
                   "as JSON.",
                   cached_schema(1)),
        describe_dataset_tool);
    add(descriptor("fetch_evidence_pack",
                   "Fetch an evidence pack \xe2\x80\x94 a query-grounded subgraph of catalog datasets, schema, and "
                   "pipelines \xe2\x80\x94 for use as LLM context. Returns the EvidencePack as JSON.",
                   cached_schema(2)),
        fetch_evidence_pack_tool);
    return router;
}

}  // namespace

// Inside this namespace the name hides the korvu function that returns JSON. This one returns the
// plain result, which tool_result_json turns into JSON later, as it does for successful answers.
ToolResult mcp_error_result(std::string message) { return ToolResult{std::move(message), true}; }

// The whole answer travels as one text item, so a tool's JSON reaches the client as a string to be
// parsed again. isError is written even when false.
Json tool_result_json(ToolResult result) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = std::move(result.text);
    Json out = Json::object();
    out["content"] = Json::array({std::move(item)});
    out["isError"] = result.is_error;
    return out;
}

// Builds a pack without pruning: the schema text passes through unchanged and nodes, edges and
// dropped tables stay empty. The node cap, catalog entries and PII classes have no effect on it.
Json keep_every_table_pack(const EvidenceInputs& in) {
    Json pack = Json::object();
    pack["query"] = in.question;
    pack["nodes"] = Json::array();
    pack["edges"] = Json::array();
    // An absent schema becomes an empty string, so the member is always a string and not null.
    pack["pruned_schema_json"] = in.schema_json.value_or("");
    pack["schema_summary"] = "";
    pack["dropped_tables"] = Json::array();
    // Left out when there is nothing to show, unlike the arrays above, which are present even when
    // empty. The frequencies below follow the same rule.
    if (!in.column_sketches.empty()) {
        Json m = Json::object();
        for (const auto& [key, list] : in.column_sketches) {
            Json arr = Json::array();
            for (const auto& s : list) arr.push_back(records::encode(s));
            m[key] = std::move(arr);
        }
        pack["column_sketches"] = std::move(m);
    }
    if (!in.column_freqs.empty()) {
        Json m = Json::object();
        for (const auto& [key, list] : in.column_freqs) {
            Json arr = Json::array();
            for (const auto& s : list) arr.push_back(records::encode(s));
            m[key] = std::move(arr);
        }
        pack["column_freqs"] = std::move(m);
    }
    return pack;
}

// Copies the inputs into a request, since they are const here, then moves that request into the
// graph builder and encodes what it returns.
Json graph_evidence_pack(const EvidenceInputs& in) {
    EvidenceRequest request;
    request.question = in.question;
    request.schema_json = in.schema_json;
    request.max_nodes = static_cast<std::size_t>(in.max_nodes);
    request.catalog_entries = in.catalog_entries;
    request.column_sketches = in.column_sketches;
    request.column_freqs = in.column_freqs;
    request.pii_classes = in.pii_classes;
    return encode_evidence_pack(build_schema_evidence(std::move(request)));
}

Json mcp_get_info() {
    Json info = Json::object();
    // The server's own version; during the handshake McpSession replaces it with the negotiated
    // one.
    info["protocolVersion"] = kServerProtocolVersion;
    info["capabilities"] = {{"tools", Json::object()}};
    info["serverInfo"] = {{"name", "korvu_mcp"}, {"version", KORVU_MCP_VERSION}};
    info["instructions"] = kInstructions;
    return info;
}

std::optional<Json> mcp_get_tool(std::string_view name) {
    const auto router = mcp_tool_router();
    auto it = router.find(name);
    if (it == router.end()) return std::nullopt;
    // Returns a copy, as the router is local and gone after the return. The session uses this
    // lookup to tell known tools from unknown ones before it judges a task.
    return it->second.descriptor;
}

Json mcp_list_tools() {
    Json out = Json::array();
    // The router is ordered by name, byte-wise: the list's order.
    for (auto& [name, route] : mcp_tool_router()) out.push_back(route.descriptor);
    return out;
}

ToolOutcome mcp_call_tool(const McpServer& server, std::string_view name, const Json& arguments) {
    const auto router = mcp_tool_router();
    auto it = router.find(name);
    // An unknown name is a protocol error with the invalid-parameters code, not a flagged result.
    if (it == router.end()) return std::unexpected(ProtocolError{kInvalidParams, "tool not found"});
    // The arguments go on undecoded, null when the client sent none; each tool does its own
    // decoding.
    return it->second.call(server, arguments);
}

}  // namespace korvu::mcp
