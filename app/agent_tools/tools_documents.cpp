// Unstructured documents: an outline, the corpus writes and retrieval. The
// writing tools store only when the step's arguments say approved and a
// person approved the step at the gate; otherwise they report what they would
// store.
#include <algorithm>

#include "app/agent_tools/tool_frame.hpp"
#include "app/memory/documents/documents.hpp"
#include "app/records/documents_row_forms.hpp"
#include "app/records/row_forms.hpp"
#include "common/text.hpp"

namespace korvu::tools {
namespace {

// Both halves are needed: the argument alone is written by the agent, and the flag on the call
// records the person's decision. The argument must be a JSON boolean, so the string "true" does
// not count. The type test also has to come before get<bool>, which throws on other types.
bool write_approved(const ToolCall& call) {
    auto a = any_arg(call.input, "approved");
    return a && a->is_boolean() && a->get<bool>() && call.approved_by_person;
}

// Absent or negative gives 512; the sign is tested first because a cast would turn -1 into an
// enormous size. Zero passes through to the chunker.
std::uint64_t max_chunk_chars(const Json& args) {
    auto v = int_arg(args, "max_chunk_chars");
    return v && *v >= 0 ? static_cast<std::uint64_t>(*v) : 512;
}

}  // namespace

// Cuts the text at blank lines and keeps the pieces that are not empty after trimming. For "A",
// two blank-line breaks and "B", the middle piece is empty and skipped, so A gets index 0 and B
// index 1. The limit is forced into 1..64, and reading stops once that many sections are kept.
Json outline_document_sections(std::string_view text, std::uint64_t limit) {
    limit = std::clamp<std::uint64_t>(limit, 1, 64);
    Json sections = Json::array();
    std::size_t start = 0;
    // The start may equal the size when the text ends in a blank line. substr accepts that
    // position and returns an empty piece, which is skipped, and the search then finds no further
    // break and the loop ends.
    while (start <= text.size() && sections.size() < limit) {
        const std::size_t end = text.find("\n\n", start);
        const std::string_view piece = trim_unicode_ws(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (!piece.empty()) {
            Json s = Json::object();
            // Taken before the push, so it is the section's own position. Skipped pieces use up no
            // number.
            s["index"] = sections.size();
            s["preview"] = std::string(take_chars(piece, 240));
            s["chars"] = piece.size();
            sections.push_back(std::move(s));
        }
        if (end == std::string_view::npos) break;
        // Steps over the two newline characters of the break, so the next search cannot find the
        // same one again.
        start = end + 2;
    }
    // Read before the move below empties the array. It counts the sections kept, so a text cut
    // short by the limit reports the limit and not its full number of paragraphs.
    const auto count = sections.size();
    Json out = Json::object();
    out["sections"] = std::move(sections);
    out["section_count"] = count;
    return out;
}

namespace {

Result<ToolOutput> unstructured_parse(const ToolCall& call) {
    auto body = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "body_text"));
    const std::int64_t given = int_arg(call.input, "max_sections").value_or(12);
    Json outline = outline_document_sections(body, static_cast<std::uint64_t>(given));
    // A copy is taken in its own statement because the next one moves the outline; reading both in
    // one call would depend on the order in which arguments are evaluated.
    const auto count = outline["section_count"];
    return tool_output(Json{{"outline", std::move(outline)}}, call.tool_name, Json{{"sections", count}}, 0.5,
                       "Deterministic paragraph split outline (no KB writes)");
}

// Stores a document with its chunks when the write is approved, and otherwise describes what would
// be stored. Both paths answer ok = true, so "proposal" is the field that tells a caller whether
// anything was written.
Result<ToolOutput> unstructured_ingest(const ToolCall& call) {
    std::string values[5];
    // The order here must match the names bound from the array below. Swapping two entries would
    // still compile and would store one field as another.
    const char* keys[5] = {"artifact_id", "title", "mime_type", "source_uri", "body_text"};
    for (int i = 0; i < 5; ++i) values[i] = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, keys[i]));
    const auto& [id, title, mime, uri, body] = values;
    // Chunking happens before the approval test, so the estimate in a proposal comes from the same
    // cut that an approved run with the same arguments would store.
    auto chunks = unstructured_chunks_of(body, max_chunk_chars(call.input));
    Json out = Json::object();
    out["ok"] = true;
    if (!write_approved(call)) {
        Json artifact = Json::object();
        artifact["artifact_id"] = id;
        artifact["title"] = title;
        artifact["mime_type"] = mime;
        artifact["source_uri"] = uri;
        artifact["byte_length"] = body.size();
        artifact["estimated_chunks"] = chunks.size();
        artifact["note"] = "Set approved=true to persist via KB (HITL / explicit test lane).";
        out["proposal"] = true;
        out["artifact"] = std::move(artifact);
        Json summary = Json::object();
        summary["proposal"] = true;
        summary["estimated_chunks"] = chunks.size();
        return tool_output(out, call.tool_name, std::move(summary), 0.55,
                           "Proposal-only ingest (no KB writes unless approved=true)");
    }
    auto row = ingest_unstructured_artifact(*call.kb, id, title, mime, uri, body, chunks);
    if (!row) return fail(error_to_string(row.error().message()));
    out["proposal"] = false;
    out["artifact"] = records::encode(*row);
    Json summary = Json::object();
    summary["proposal"] = false;
    summary["persisted"] = true;
    return tool_output(out, call.tool_name, std::move(summary), 0.85, "Persisted unstructured artifact + chunks (approved path)");
}

// Shared ending of the chunk and index tools. The replacement runs only when approved, and a
// failure there returns before any answer is built. The caller picks the key for the count, which
// appears under that name in both the output and the summary.
Result<ToolOutput> store_chunks(const ToolCall& call, const std::string& id,
                                const std::vector<std::pair<std::int64_t, std::string>>& chunks, const char* count_key,
                                const char* proposal_rationale, const char* approved_rationale) {
    const bool approved = write_approved(call);
    if (approved)
        if (auto r = replace_unstructured_chunks(*call.kb, id, chunks); !r) return fail(error_to_string(r.error().message()));
    Json out = Json::object();
    out["ok"] = true;
    out["proposal"] = !approved;
    // The count is the size of the list passed in, whether it was stored or only previewed;
    // "proposal" separates the two cases.
    out[count_key] = chunks.size();
    Json summary = Json::object();
    summary["proposal"] = !approved;
    summary[count_key] = chunks.size();
    return tool_output(out, call.tool_name, std::move(summary), approved ? 0.8 : 0.55,
                       approved ? approved_rationale : proposal_rationale);
}

// Cuts the body into chunks and leaves approval to store_chunks. The document's title and source
// are not asked for, as only the chunks of the given artifact are concerned.
Result<ToolOutput> unstructured_chunk(const ToolCall& call) {
    auto id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "artifact_id"));
    auto body = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "body_text"));
    return store_chunks(call, id, unstructured_chunks_of(body, max_chunk_chars(call.input)), "chunk_count",
                        "Proposal-only chunking preview (no KB writes unless approved=true)",
                        "Persisted chunks for artifact (approved path)");
}

// Takes chunks that are already cut. The whole array is checked before store_chunks is reached, so
// one entry that is not a string fails the step with nothing replaced.
Result<ToolOutput> unstructured_index(const ToolCall& call) {
    auto id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "artifact_id"));
    auto given = any_arg(call.input, "chunks");
    if (!given || !given->is_array()) return fail("unstructured.index requires chunks[]");
    std::vector<std::pair<std::int64_t, std::string>> chunks;
    for (const auto& c : *given) {
        if (!c.is_string()) return fail("unstructured.index chunks must be strings");
        // The size before the insertion serves as the chunk's number, so the entries are numbered
        // 0, 1, 2 in the order given.
        chunks.emplace_back(static_cast<std::int64_t>(chunks.size()), c.get<std::string>());
    }
    return store_chunks(call, id, chunks, "indexed_chunks", "Proposal-only index replace (no KB writes unless approved=true)",
                        "Replaced unstructured chunks + index job row (approved path)");
}

// The limit defaults to 32 and is clamped to 1..200. The hits are wrapped in an object here, and
// their count is taken before they are moved into it.
Result<ToolOutput> unstructured_retrieve(const ToolCall& call) {
    auto query = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "query"));
    const std::int64_t limit = std::clamp<std::int64_t>(int_arg(call.input, "limit").value_or(32), 1, 200);
    auto rows = search_unstructured_chunks(*call.kb, query, limit);
    if (!rows) return fail(error_to_string(rows.error().message()));
    Json hits = Json::array();
    for (const auto& row : *rows) hits.push_back(records::encode(row));
    const auto count = static_cast<std::int64_t>(hits.size());
    return tool_output(Json{{"hits", std::move(hits)}}, call.tool_name, Json{{"hit_count", count}}, 0.65,
                       "Lexical retrieval over persisted unstructured chunks");
}

}  // namespace

// The three writing tools need no separate names for preview and storing; the approval on each
// call decides which happens.
void add_document_tools(std::function<void(std::string, ToolArm)> add) {
    add("unstructured.parse", unstructured_parse);
    add("unstructured.ingest", unstructured_ingest);
    add("unstructured.chunk", unstructured_chunk);
    add("unstructured.index", unstructured_index);
    add("unstructured.retrieve", unstructured_retrieve);
}

}  // namespace korvu::tools
