// The context of a turn (catalog, schema signature, corpus snippets) and the
// stored document chunks that contain a query.
#include <algorithm>

#include "app/agent_tools/tool_frame.hpp"
#include "app/agentic/context_bundle.hpp"
#include "app/memory/documents/documents.hpp"
#include "app/records/documents_row_forms.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::tools {
namespace {

// A schema given by the step wins over the one carried by the call, which lets a step assemble
// context for a different schema. The rag_query is passed on as an optional, and rag_top_k
// defaults to 8 without being clamped here.
Result<ToolOutput> context_assemble(const ToolCall& call) {
    const std::string schema = text_arg(call.input, "schema_json").value_or(call.schema_json);
    const std::string goal = goal_or_run_goal(call);
    auto bundle = assemble_agent_context(*call.kb, goal, text_arg(call.input, "rag_query"), schema,
                                         int_arg(call.input, "rag_top_k").value_or(8));
    if (!bundle) return fail(error_to_string(bundle.error().message()));
    Json summary = Json::object();
    summary["dataset_count"] = static_cast<std::uint64_t>(bundle->dataset_ids.size());
    summary["rag_hits"] = static_cast<std::uint64_t>(bundle->rag_snippets.size());
    summary["schema_signature"] = bundle->schema_signature;
    return tool_output(serialize_context_bundle(*bundle), call.tool_name, std::move(summary), 0.82,
                       "Catalog + schema + lexical RAG snippets assembled");
}

// Uses the same chunk search as unstructured_retrieve, but with a default of 8 and a range of
// 1..50, where that tool allows 32 and 1..200. The output here is the bare array of hits, not an
// object with a "hits" key, so the two answers cannot be read the same way.
Result<ToolOutput> context_retrieve_documents(const ToolCall& call) {
    auto query = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "query"));
    const std::int64_t limit = std::clamp<std::int64_t>(int_arg(call.input, "limit").value_or(8), 1, 50);
    auto rows = search_unstructured_chunks(*call.kb, query, limit);
    if (!rows) return fail(error_to_string(rows.error().message()));
    Json hits = Json::array();
    for (const auto& row : *rows) hits.push_back(records::encode(row));
    const auto count = static_cast<std::int64_t>(hits.size());
    return tool_output(hits, call.tool_name, Json{{"hit_count", count}}, 0.7, "RAG retrieval over embedded document corpus");
}

}  // namespace

// Both handlers are local to the file and become reachable through these two names.
void add_context_tools(std::function<void(std::string, ToolArm)> add) {
    add("context.assemble", context_assemble);
    add("context.retrieve_documents", context_retrieve_documents);
}

}  // namespace korvu::tools
