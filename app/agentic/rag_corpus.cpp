/*
 * Keeps one searchable document per schema table and finds them again by free text. Reseeding
 * reads the table names and columns out of the schema JSON and replaces each table's document;
 * searching reduces the text to plain terms, builds a prefix query and ranks by bm25. Both paths
 * create the full-text table first if needed, so they can be called in either order.
 */
#include "app/agentic/rag_corpus.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/json.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

// Counts terms that survive the reduction to letters and digits; a piece made only of punctuation
// does not use up one of the twelve.
constexpr std::size_t kMaxTerms = 12;
constexpr std::size_t kMaxSeededTables = 64;

// Accepts alphabetic characters of all scripts and the whole Unicode number category, which covers
// superscripts and fractions as well as decimal digits. Underscores, quotes and other punctuation
// fail both tests.
bool alphanumeric(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto category = U_GET_GC_MASK(c);
    return (category & U_GC_N_MASK) != 0;
}

// The piece with every character that is not a letter or digit dropped.
std::string letters_and_digits(std::string_view piece) {
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
    int32_t i = 0, n = static_cast<int32_t>(piece.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        // Advances i past one character and yields a negative value for malformed UTF-8, so broken
        // bytes are dropped and the loop still moves on.
        U8_NEXT(bytes, i, n, c);
        // The bytes from start to i are that one character, copied unchanged: "(revenue)," becomes
        // "revenue". Double quotes are dropped too, so the term cannot close the quoted FTS5
        // string it is put into.
        if (c >= 0 && alphanumeric(c)) out.append(piece.substr(start, i - start));
    }
    return out;
}

struct SchemaTable {
    std::string name;
    std::vector<std::string> columns;
};

// Reads only the parts that have the expected form: bad JSON gives an empty list, a table without
// a string name is skipped, and so is a column without one.
std::vector<SchemaTable> schema_tables(std::string_view schema_json) {
    std::vector<SchemaTable> out;
    Json doc = parse_outside_json_or_discarded(schema_json);
    if (doc.is_discarded() || !doc.is_object()) return out;
    auto tables = doc.find("tables");
    if (tables == doc.end() || !tables->is_array()) return out;
    std::size_t seen = 0;
    for (const Json& entry : *tables) {
        // Compares before counting, so the loop stops at the 65th entry. Skipped entries count as
        // well, which bounds the work on a huge schema.
        if (seen++ == kMaxSeededTables) break;
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
        SchemaTable table{entry["name"].get<std::string>(), {}};
        if (auto cols = entry.find("columns"); cols != entry.end() && cols->is_array())
            for (const Json& col : *cols)
                if (col.is_object() && col.contains("name") && col["name"].is_string())
                    table.columns.push_back(col["name"].get<std::string>());
        out.push_back(std::move(table));
    }
    return out;
}

}  // namespace

Result<void> ensure_rag_corpus_table(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    // The UNINDEXED columns are stored and can be filtered on, but MATCH looks only at the body.
    // The porter tokenizer stems words, so "orders" and "order" find each other, and unicode61
    // ignores case.
    KORVU_TRY(conn->execute(
        "CREATE VIRTUAL TABLE IF NOT EXISTS rag_corpus_fts USING fts5(source_kind UNINDEXED, source_ref UNINDEXED, "
        "body, tokenize = 'porter unicode61')"));
    return {};
}

// The text "total sales, 2024" becomes "total"* OR "sales"* OR "2024"*, so a document that holds a
// word starting with one of them is a hit.
std::optional<std::string> fts_or_query(std::string_view text) {
    std::string out;
    std::size_t terms = 0;
    for (std::string_view piece : split_unicode_ws(text)) {
        std::string term = letters_and_digits(piece);
        if (term.empty()) continue;
        // Tests the number of terms written and not the position of the piece, so a dropped piece
        // such as "-" leaves no stray OR.
        if (terms) out += " OR ";
        out += fmt::format("\"{}\"*", term);
        if (++terms == kMaxTerms) break;
    }
    if (!terms) return std::nullopt;
    return out;
}

Result<std::vector<RagCorpusHit>> rag_corpus_search(const KnowledgeBase& kb, std::string_view query,
                                                    std::int64_t limit) {
    KORVU_TRY_VOID(ensure_rag_corpus_table(kb));
    auto match = fts_or_query(query);
    // FTS5 rejects an empty MATCH expression, so a query without terms returns early.
    if (!match) return std::vector<RagCorpusHit>{};
    // A limit of 0 becomes 1 and 500 becomes 64; this also keeps out a negative LIMIT, which
    // SQLite takes as no limit.
    limit = std::clamp<std::int64_t>(limit, 1, 64);
    auto conn = KORVU_TRY(kb.connection());
    // FTS5 gives better matches a smaller bm25 value, so ascending order puts the best first.
    return conn->query<RagCorpusHit>(
        "SELECT source_kind, source_ref, body, bm25(rag_corpus_fts) AS score FROM rag_corpus_fts "
        "WHERE rag_corpus_fts MATCH ?1 ORDER BY score ASC LIMIT ?2",
        *match, limit);
}

// Each table has its own transaction: an error at the third one leaves the first two rewritten and
// ends the reseeding.
Result<void> reindex_rag_source(const KnowledgeBase& kb, std::string_view schema_json) {
    auto tables = schema_tables(schema_json);
    if (tables.empty()) return {};
    KORVU_TRY_VOID(ensure_rag_corpus_table(kb));
    for (const auto& table : tables) {
        std::string columns;
        // A table orders with the columns id and total gets the body "table orders columns id,
        // total", so it is found by its own name or by a column.
        for (std::size_t i = 0; i < table.columns.size(); ++i) columns += (i ? ", " : "") + table.columns[i];
        std::string body = fmt::format("table {} columns {}", table.name, columns);
        std::string ref = fmt::format("schema::{}", table.name);
        auto conn = KORVU_TRY(kb.connection());
        // Delete and insert together, so two reseedings of one table never
        // leave it twice.
        KORVU_TRY_VOID(conn->transaction([&](sqlite::Connection& c) -> Result<void> {
            // A full-text table has no unique key that could replace a row on insert, so the old
            // document is removed by kind and reference first.
            KORVU_TRY(c.execute("DELETE FROM rag_corpus_fts WHERE source_kind = ?1 AND source_ref = ?2",
                                std::string_view("catalog_table"), ref));
            KORVU_TRY(c.execute("INSERT INTO rag_corpus_fts (source_kind, source_ref, body) VALUES (?1, ?2, ?3)",
                                std::string_view("catalog_table"), ref, body));
            return {};
        }));
    }
    return {};
}

}  // namespace korvu
