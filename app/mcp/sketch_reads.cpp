// The evidence-pack tool's reads of the column-sketch store, as summaries.
#include "app/memory/documents/column_sketches.hpp"
#include "app/mcp/tools.hpp"

namespace korvu::mcp {

SketchReads stored_sketch_reads() {
    return SketchReads{
        [](const KnowledgeBase& kb, std::string_view workspace, std::string_view dataset)
            -> Result<std::vector<records::ColumnSketchSummary>> {
            auto rows = KORVU_TRY(list_column_sketches(kb, workspace, dataset));
            std::vector<records::ColumnSketchSummary> out;
            out.reserve(rows.size());
            for (const auto& r : rows) out.push_back(r.sketch.summary());
            return out;
        },
        [](const KnowledgeBase& kb, std::string_view workspace, std::string_view dataset)
            -> Result<std::vector<records::ColumnFreqSummary>> {
            auto rows = KORVU_TRY(list_column_freqs(kb, workspace, dataset));
            std::vector<records::ColumnFreqSummary> out;
            out.reserve(rows.size());
            for (const auto& r : rows) out.push_back(r.freq.summary());
            return out;
        }};
}

}  // namespace korvu::mcp
