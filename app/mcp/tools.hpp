#pragma once
// The program's side of the local MCP server: the server info, the four tool
// descriptors with their input schemas, and the tool bodies. A tool answers a
// tool result (one text item and an error flag) or a protocol error.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/evidence/evidence.hpp"
#include "app/records/column_sketch.hpp"
#include "app/state/guarded.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {
class KnowledgeBase;
class QueryEngine;
}  // namespace korvu

namespace korvu::mcp {

using KbSlot = SharedPart<std::shared_ptr<KnowledgeBase>>;
using EngineSlot = SharedPart<std::shared_ptr<QueryEngine>>;

//! The catalog fields the evidence builder reads of one dataset.
using EvidenceCatalogEntry = korvu::CatalogEvidenceEntry;

//! Everything the evidence-pack tool gathers for one question.
struct EvidenceInputs {
    std::string question;
    std::vector<EvidenceCatalogEntry> catalog_entries;
    std::optional<std::string> schema_json;  //!< the engine's schema, compact; none without one
    std::uint64_t max_nodes = 48;
    //! Keyed by the dataset's name with A-Z lowered; only non-empty lists.
    std::map<std::string, std::vector<records::ColumnSketchSummary>> column_sketches;
    std::map<std::string, std::vector<records::ColumnFreqSummary>> column_freqs;
    //! The PII scan's tags: ASCII-lower table -> ASCII-lower column -> class.
    PiiClassMap pii_classes;
};

//! Builds the evidence pack's JSON form: `query`, `nodes`, `edges`,
//! `pruned_schema_json`, `schema_summary`, `dropped_tables`, then
//! `column_sketches` and `column_freqs` when not empty. Cannot fail.
using EvidencePackBuilder = std::function<Json(const EvidenceInputs&)>;
//! The stand-in builder: keeps every table (the pruned schema is the schema
//! text), no scored nodes or edges, and the sketch summaries as given.
Json keep_every_table_pack(const EvidenceInputs& inputs);
//! The app's builder: the workspace graph's scored, budgeted pack.
Json graph_evidence_pack(const EvidenceInputs& inputs);

//! The stored sketch summaries of some datasets of one workspace, read from
//! the knowledge base: one answer per dataset id, in their order; a failed
//! read leaves that dataset without summaries. One call for every dataset of
//! a pack, so that concurrent packs do not queue for the store per dataset.
using SketchSummaryRead = std::function<std::vector<Result<std::vector<records::ColumnSketchSummary>>>(
    const KnowledgeBase&, std::string_view workspace_id, const std::vector<std::string>& dataset_ids)>;
using FreqSummaryRead = std::function<std::vector<Result<std::vector<records::ColumnFreqSummary>>>(
    const KnowledgeBase&, std::string_view workspace_id, const std::vector<std::string>& dataset_ids)>;
struct SketchReads {
    SketchSummaryRead sketches;
    FreqSummaryRead freqs;
};
//! The reads of the column-sketch store.
SketchReads stored_sketch_reads();

//! The handler of one MCP session: the application's two shared slots (the
//! same ones the interface commands lock) and the evidence seams.
struct McpServer {
    KbSlot kb;
    EngineSlot engine;
    EvidencePackBuilder evidence = keep_every_table_pack;
    SketchReads sketch_reads = stored_sketch_reads();
    std::uint64_t schema_timeout_ms = 30'000;  //!< past it the pack is built without a schema
};

struct ToolResult {
    std::string text;
    bool is_error = false;
};
struct ProtocolError {
    int code = 0;
    std::string message;
};
using ToolOutcome = std::expected<ToolResult, ProtocolError>;

inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kMethodNotFound = -32601;

inline constexpr std::string_view kServerProtocolVersion = "2025-11-25";
inline constexpr std::string_view kKbNotReady = "knowledge base not initialized yet";

//! A tool result carrying `message` with the error flag set.
ToolResult mcp_error_result(std::string message);
//! The tool result in its JSON-RPC form: `content` (one text item), `isError`.
Json tool_result_json(ToolResult result);

//! The server info that answers "initialize" (its protocol version is the server's own).
Json mcp_get_info();
//! The descriptor of the tool named exactly `name`, or none.
std::optional<Json> mcp_get_tool(std::string_view name);
//! The four descriptors, by name.
Json mcp_list_tools();
//! One tool call: looks the tool up, reads its arguments (none reads as an
//! empty object) and runs its body.
ToolOutcome mcp_call_tool(const McpServer& server, std::string_view name, const Json& arguments);

}  // namespace korvu::mcp
