// The evidence-pack tool's reads of the column-sketch store, as summaries:
// every dataset of a pack through one borrowed read connection.
#include "app/memory/documents/column_sketches.hpp"
#include "app/mcp/tools.hpp"

namespace korvu::mcp {

namespace {

// Converts the rows entry by entry and keeps their order, so result i still belongs to read i; the
// evidence-pack tool pairs them with its datasets by index. A failed read keeps its place as an
// error: of three reads with the second failed, the output is list, error, list.
template <typename Summary, typename Rows, typename Summarise>
std::vector<Result<std::vector<Summary>>> summaries_of(std::vector<Result<Rows>> rows, Summarise summarise) {
    std::vector<Result<std::vector<Summary>>> out;
    out.reserve(rows.size());
    for (auto& read : rows) {
        if (!read) {
            out.push_back(std::unexpected(std::move(read).error()));
            continue;
        }
        std::vector<Summary> list;
        list.reserve(read->size());
        for (const auto& r : *read) list.push_back(summarise(r));
        out.push_back(std::move(list));
    }
    return out;
}

}  // namespace

// Bundles the two reads as functions for the server to carry. Each passes the whole dataset list
// to the store in one call and differs only in the row type and the summary taken from it.
SketchReads stored_sketch_reads() {
    return SketchReads{
        [](const KnowledgeBase& kb, std::string_view workspace, const std::vector<std::string>& datasets) {
            return summaries_of<records::ColumnSketchSummary>(
                list_column_sketches_of(kb, workspace, datasets),
                [](const ColumnSketchRow& r) { return r.sketch.summary(); });
        },
        [](const KnowledgeBase& kb, std::string_view workspace, const std::vector<std::string>& datasets) {
            return summaries_of<records::ColumnFreqSummary>(list_column_freqs_of(kb, workspace, datasets),
                                                            [](const ColumnFreqRow& r) { return r.freq.summary(); });
        }};
}

}  // namespace korvu::mcp
