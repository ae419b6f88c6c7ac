// The evidence-pack tool's reads of the column-sketch store. Until the store
// answers them, no dataset has stored summaries.
#include "app/mcp/tools.hpp"

namespace korvu::mcp {

SketchReads stored_sketch_reads() {
    return SketchReads{
        [](const KnowledgeBase&, std::string_view, std::string_view)
            -> Result<std::vector<records::ColumnSketchSummary>> { return std::vector<records::ColumnSketchSummary>{}; },
        [](const KnowledgeBase&, std::string_view, std::string_view)
            -> Result<std::vector<records::ColumnFreqSummary>> { return std::vector<records::ColumnFreqSummary>{}; }};
}

}  // namespace korvu::mcp
