#pragma once
// A small full-text corpus (SQLite FTS5) that agent context and tools retrieve
// short documents from: one document per schema table, listing its columns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/sqlite/row.hpp"
#include "common/result.hpp"

namespace korvu {

struct RagCorpusHit {
    std::string source_kind;
    std::string source_ref;
    std::string body;
    double score = 0;  //!< bm25: lower is a better match

    static constexpr auto fields() {
        return std::tuple{KORVU_FIELD(RagCorpusHit, source_kind), KORVU_FIELD(RagCorpusHit, source_ref),
                          KORVU_FIELD(RagCorpusHit, body), KORVU_FIELD(RagCorpusHit, score)};
    }
    static Result<RagCorpusHit> from_row(const sqlite::Row& row) { return sqlite::read_fields<RagCorpusHit>(row); }
};

//! The corpus table exists from the first search or reseeding on.
Result<void> ensure_rag_corpus_table(const KnowledgeBase& kb);

//! The first 12 whitespace-separated words reduced to their letters and
//! digits, each as a quoted prefix term, joined by " OR "; none without a term.
std::optional<std::string> fts_or_query(std::string_view text);

//! Best first; the limit is clamped to 1..64; a query without terms gives [].
Result<std::vector<RagCorpusHit>> rag_corpus_search(const KnowledgeBase& kb, std::string_view query,
                                                    std::int64_t limit);

//! Rewrites the rows of the first 64 tables of the schema JSON. Text that is
//! not JSON, or has no `tables` array, changes nothing and is no error.
Result<void> reindex_rag_source(const KnowledgeBase& kb, std::string_view schema_json);

}  // namespace korvu
