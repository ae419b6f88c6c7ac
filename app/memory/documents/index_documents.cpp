// The index document store on the knowledge base.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>

#include "app/memory/sqlite/blob.hpp"
#include "app/memory/documents/index_documents.hpp"

namespace korvu {

namespace {

// Keeps index documents with their embeddings and tags in SQLite and ranks them by cosine
// similarity to a query vector. Embeddings are stored as blobs of 4-byte floats; a search loads
// the candidate rows of one workspace, decodes and scores them in memory, then sorts and cuts the
// list. Each store method runs its SQL inside `guarded`, so callers see failures under one common
// message. Writes that take several statements share a transaction.
constexpr std::string_view kKindTexts[] = {"dataset", "column", "entity", "metric", "dimension", "attribute"};

// `read_doc` reads these columns by position, 0 for id to 8 for is_pii, and `list_stale` relies on
// 5 and 6 as well. Reordering the list means changing both.
constexpr std::string_view kDocColumns =
    "id, kind, workspace_id, ref_name, text, embedding, source_hash, updated_at, is_pii";

// The outer message is built before `cause` is moved from, since it quotes the cause's own
// message.
Error store_error(Error cause) {
    std::string outer = fmt::format("canonical serialization failed: sqlite store error: {}", cause.message());
    return std::move(cause).context(std::move(outer));
}

// Runs `body` and turns any failure of the SQL layer into the store's error.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
    auto r = body();
    if (!r) return std::unexpected(store_error(std::move(r).error()));
    return r;
}

// A stored hash shorter than 32 bytes compares as if zero-filled; a longer one
// by its first 32 bytes.
IndexSourceHash to_hash(std::string_view bytes) {
    IndexSourceHash out{};
    std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), out.size()));
    return out;
}

// The statement must be standing on a row that was selected with kDocColumns. A stored embedding
// that does not decode leaves `embedding` empty, just as NULL does.
Result<IndexDoc> read_doc(const sqlite::RawStatement& s) {
    IndexDoc doc;
    doc.id = KORVU_TRY(s.text(0));
    doc.kind = parse_index_doc_kind(KORVU_TRY(s.text(1)));
    doc.workspace_id = KORVU_TRY(s.text(2));
    doc.ref_name = KORVU_TRY(s.text(3));
    doc.text = KORVU_TRY(s.text(4));
    if (auto blob = KORVU_TRY(s.optional_bytes(5))) doc.embedding = decode_embedding_blob(*blob);
    doc.source_hash = to_hash(KORVU_TRY(s.bytes(6)));
    doc.updated_at = KORVU_TRY(s.integer(7));
    doc.is_pii = KORVU_TRY(s.integer(8)) != 0;
    return doc;
}

}  // namespace

// The enum value is the index into kKindTexts, so the table must follow the enum's declaration
// order; a new kind needs its text at the same position.
std::string_view index_doc_kind_text(IndexDocKind kind) { return kKindTexts[static_cast<int>(kind)]; }

IndexDocKind parse_index_doc_kind(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kKindTexts); ++i)
        if (text == kKindTexts[i]) return static_cast<IndexDocKind>(i);
    // An unknown text becomes a column document instead of an error, so a row with an unfamiliar
    // kind can still be read.
    return IndexDocKind::Column;
}

// Writes each float's bits lowest byte first, whatever the machine's own byte order: 1.0 is
// 0x3F800000 and is stored as 00 00 80 3F. decode_embedding_blob reverses exactly this.
std::string encode_embedding_blob(std::span<const float> vector) {
    std::string out;
    out.reserve(vector.size() * 4);
    for (float f : vector) {
        auto bits = std::bit_cast<std::uint32_t>(f);
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((bits >> (8 * b)) & 0xFF));
    }
    return out;
}

std::optional<std::vector<float>> decode_embedding_blob(std::string_view blob) {
    // An empty blob counts as no embedding, and a length such as 10, which is not a whole number
    // of floats, is refused rather than cut.
    if (blob.empty() || blob.size() % 4 != 0) return std::nullopt;
    std::vector<float> out(blob.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint32_t bits = 0;
        // The cast to unsigned char stops sign extension: where char is signed, the byte 0x80
        // would widen to 0xFFFFFF80 and set all the higher bits.
        for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(blob[i * 4 + b])) << (8 * b);
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

// The dot product over the product of the lengths, with negative results raised to 0. For (3,4)
// and (4,3) it is 24 / (5 * 5) = 0.96. Vectors of different lengths score 0, as does an all-zero
// one, which would otherwise divide by zero.
float index_cosine_score(std::span<const float> stored, std::span<const float> query) {
    if (stored.size() != query.size() || stored.empty()) return 0.0f;
    float dot = 0.0f, a = 0.0f, b = 0.0f;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        dot += stored[i] * query[i];
        a += stored[i] * stored[i];
        b += query[i] * query[i];
    }
    const float denominator = std::sqrt(a) * std::sqrt(b);
    const float score = denominator != 0.0f ? dot / denominator : 0.0f;
    // NaN has to go as well as negatives: it compares false with everything, which would break the
    // ordering that the sort in `search` requires.
    if (std::isnan(score) || score < 0.0f) return 0.0f;
    return score;
}

Result<void> SqliteDocStore::upsert(std::span<const IndexDoc> docs) {
    if (docs.empty()) return {};
    return guarded([&]() -> Result<void> {
        auto conn = KORVU_TRY(pool_->acquire());
        // One transaction covers the whole batch, so a failure on a late document undoes the
        // earlier ones too.
        return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
            auto s = KORVU_TRY(sqlite::RawStatement::prepare(
                c, "INSERT INTO korvu_index_docs (id, kind, workspace_id, ref_name, text, embedding, source_hash, "
                   "updated_at, is_pii) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                   "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, workspace_id = excluded.workspace_id, "
                   "ref_name = excluded.ref_name, text = excluded.text, embedding = excluded.embedding, "
                   "source_hash = excluded.source_hash, updated_at = excluded.updated_at, is_pii = excluded.is_pii"));
            for (const auto& doc : docs) {
                KORVU_TRY_VOID(s.bind_text(1, doc.id));
                KORVU_TRY_VOID(s.bind_text(2, index_doc_kind_text(doc.kind)));
                KORVU_TRY_VOID(s.bind_text(3, doc.workspace_id));
                KORVU_TRY_VOID(s.bind_text(4, doc.ref_name));
                KORVU_TRY_VOID(s.bind_text(5, doc.text));
                if (doc.embedding) {
                    auto blob = encode_embedding_blob(*doc.embedding);
                    KORVU_TRY_VOID(s.bind_bytes(6, blob.data(), blob.size()));
                } else {
                    // SQLite keeps bindings across a reset, so without this a document lacking an
                    // embedding would be stored with the one bound for an earlier document.
                    KORVU_TRY_VOID(s.bind_null(6));
                }
                KORVU_TRY_VOID(s.bind_bytes(7, doc.source_hash.data(), doc.source_hash.size()));
                KORVU_TRY_VOID(s.bind_int(8, doc.updated_at));
                KORVU_TRY_VOID(s.bind_int(9, doc.is_pii ? 1 : 0));
                KORVU_TRY_VOID(s.run());
                // A statement that has run must be reset before it takes new bindings for the next
                // document.
                KORVU_TRY_VOID(s.reset());
            }
            return {};
        });
    });
}

// Narrows by tags first, then by workspace and kind in SQL, and scores what is left. Tags combine
// with AND, kinds with OR; an absent or empty list of either applies no filter.
Result<std::vector<IndexDocHit>> SqliteDocStore::search(const IndexDocQuery& query) {
    if (query.limit == 0) return std::vector<IndexDocHit>{};

    // Unset means that no tag filter applies, while an empty set means that nothing can match; the
    // two must stay distinct.
    std::optional<std::set<std::string>> candidates;
    if (query.tags && !query.tags->empty()) {
        auto pairs = KORVU_TRY(list_doc_tags(query.workspace_id));
        std::unordered_map<std::string, std::set<std::string>> by_tag;
        for (auto& [doc_id, tag] : pairs) by_tag[tag].insert(doc_id);
        for (const auto& tag : *query.tags) {
            auto it = by_tag.find(tag);
            if (it == by_tag.end()) {
                // No document carries this tag, so none can carry them all and the remaining tags
                // need no look.
                candidates = std::set<std::string>{};
                break;
            }
            if (!candidates) {
                candidates = it->second;
            } else {
                std::set<std::string> both;
                // The intersection needs both ranges sorted, which std::set provides. With tag a
                // on {d1, d2} and tag b on {d2, d3}, only d2 remains.
                std::set_intersection(candidates->begin(), candidates->end(), it->second.begin(), it->second.end(),
                                      std::inserter(both, both.end()));
                candidates = std::move(both);
            }
        }
        if (candidates->empty()) return std::vector<IndexDocHit>{};
    }

    return guarded([&]() -> Result<std::vector<IndexDocHit>> {
        std::string sql =
            "SELECT id, kind, ref_name, embedding FROM korvu_index_docs WHERE workspace_id = ?1 AND embedding IS NOT NULL";
        const bool by_kind = query.kinds && !query.kinds->empty();
        if (by_kind) {
            sql += " AND kind IN (";
            // A bare "?" takes the number after the highest one used so far. Following ?1, two
            // kinds become parameters 2 and 3, which is why the binding below uses i + 2.
            for (std::size_t i = 0; i < query.kinds->size(); ++i) sql += i == 0 ? "?" : ",?";
            sql += ")";
        }
        // Equal scores keep the order the documents were stored in; the scan's
        // own order is whatever plan SQLite picks.
        sql += " ORDER BY rowid";
        auto conn = KORVU_TRY(pool_->acquire());
        auto s = KORVU_TRY(sqlite::RawStatement::prepare(*conn, sql));
        KORVU_TRY_VOID(s.bind_text(1, query.workspace_id));
        if (by_kind)
            for (std::size_t i = 0; i < query.kinds->size(); ++i)
                KORVU_TRY_VOID(s.bind_text(static_cast<int>(i) + 2, index_doc_kind_text((*query.kinds)[i])));

        std::vector<IndexDocHit> hits;
        while (KORVU_TRY(s.step())) {
            auto id = KORVU_TRY(s.text(0));
            if (candidates && !candidates->contains(id)) continue;
            auto kind = parse_index_doc_kind(KORVU_TRY(s.text(1)));
            auto ref_name = KORVU_TRY(s.text(2));
            auto vector = decode_embedding_blob(KORVU_TRY(s.bytes(3)));
            if (!vector) continue;
            // A vector of another length than the query's is kept with score 0, not dropped, so
            // such documents can fill the tail of a short result.
            hits.push_back(IndexDocHit{std::move(id), kind, std::move(ref_name),
                                       index_cosine_score(*vector, query.vector)});
        }
        std::stable_sort(hits.begin(), hits.end(),
                         [](const IndexDocHit& x, const IndexDocHit& y) { return x.score > y.score; });
        // The cut has to wait for the sort, because SQL knows nothing of the scores and a LIMIT
        // there would drop good matches.
        if (hits.size() > query.limit) hits.resize(query.limit);
        return hits;
    });
}

// Answers the stored documents that need embedding again: those without an embedding and those
// whose hash differs from the expected one. Expected ids that have no row are not reported, and
// rows whose id is not expected are passed over.
Result<std::vector<IndexDoc>> SqliteDocStore::list_stale(std::string_view workspace_id,
                                                         const std::map<std::string, IndexSourceHash>& expected) {
    if (expected.empty()) return std::vector<IndexDoc>{};
    return guarded([&]() -> Result<std::vector<IndexDoc>> {
        auto conn = KORVU_TRY(pool_->acquire());
        auto s = KORVU_TRY(sqlite::RawStatement::prepare(
            *conn, fmt::format("SELECT {} FROM korvu_index_docs WHERE workspace_id = ?1", kDocColumns)));
        KORVU_TRY_VOID(s.bind_text(1, workspace_id));
        std::vector<IndexDoc> out;
        while (KORVU_TRY(s.step())) {
            auto id = KORVU_TRY(s.text(0));
            auto want = expected.find(id);
            if (want == expected.end()) continue;
            bool stale = s.is_null(5) || to_hash(KORVU_TRY(s.bytes(6))) != want->second;
            if (stale) out.push_back(KORVU_TRY(read_doc(s)));
        }
        return out;
    });
}

Result<std::optional<IndexDoc>> SqliteDocStore::get_doc(std::string_view id) {
    return guarded([&]() -> Result<std::optional<IndexDoc>> {
        auto conn = KORVU_TRY(pool_->acquire());
        auto s = KORVU_TRY(sqlite::RawStatement::prepare(
            *conn, fmt::format("SELECT {} FROM korvu_index_docs WHERE id = ?1 LIMIT 1", kDocColumns)));
        KORVU_TRY_VOID(s.bind_text(1, id));
        // No row is a normal answer, an empty optional, and not an error.
        if (!KORVU_TRY(s.step())) return std::optional<IndexDoc>{};
        return std::optional<IndexDoc>(KORVU_TRY(read_doc(s)));
    });
}

Result<void> SqliteDocStore::delete_workspace(std::string_view workspace_id) {
    return guarded([&]() -> Result<void> {
        auto conn = KORVU_TRY(pool_->acquire());
        // Documents and tags go together, so a failure cannot leave tags for documents that are
        // gone.
        return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
            KORVU_TRY(c.execute("DELETE FROM korvu_index_docs WHERE workspace_id = ?1", workspace_id));
            KORVU_TRY(c.execute("DELETE FROM korvu_index_doc_tags WHERE workspace_id = ?1", workspace_id));
            return {};
        });
    });
}

Result<std::uint64_t> SqliteDocStore::count_docs(std::string_view workspace_id) {
    return guarded([&]() -> Result<std::uint64_t> {
        auto conn = KORVU_TRY(pool_->acquire());
        auto n = KORVU_TRY(
            conn->query_one<std::int64_t>("SELECT COUNT(*) FROM korvu_index_docs WHERE workspace_id = ?1", workspace_id));
        return static_cast<std::uint64_t>(n);
    });
}

// Replaces the document's whole tag set. An empty list just clears it, and a tag listed twice is
// stored once thanks to the conflict clause.
Result<void> SqliteDocStore::set_doc_tags(std::string_view workspace_id, std::string_view doc_id,
                                          const std::vector<std::string>& tags) {
    return guarded([&]() -> Result<void> {
        auto conn = KORVU_TRY(pool_->acquire());
        return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
            KORVU_TRY(c.execute("DELETE FROM korvu_index_doc_tags WHERE workspace_id = ?1 AND doc_id = ?2",
                                workspace_id, doc_id));
            for (const auto& tag : tags)
                KORVU_TRY(c.execute("INSERT INTO korvu_index_doc_tags (workspace_id, doc_id, tag) VALUES (?1, ?2, ?3) "
                                    "ON CONFLICT(workspace_id, doc_id, tag) DO NOTHING",
                                    workspace_id, doc_id, tag));
            return {};
        });
    });
}

namespace {
struct DocTagPair {
    std::string doc_id;
    std::string tag;
    static constexpr auto fields() {
        return std::tuple{KORVU_FIELD(DocTagPair, doc_id), KORVU_FIELD(DocTagPair, tag)};
    }
    static Result<DocTagPair> from_row(const sqlite::Row& row) { return sqlite::read_fields<DocTagPair>(row); }
};
}  // namespace

// Gives one (doc_id, tag) pair per stored tag, so a document with three tags appears three times;
// `search` regroups the pairs by tag.
Result<std::vector<std::pair<std::string, std::string>>> SqliteDocStore::list_doc_tags(std::string_view workspace_id) {
    return guarded([&]() -> Result<std::vector<std::pair<std::string, std::string>>> {
        auto conn = KORVU_TRY(pool_->acquire());
        auto rows = KORVU_TRY(
            conn->query<DocTagPair>("SELECT doc_id, tag FROM korvu_index_doc_tags WHERE workspace_id = ?1", workspace_id));
        std::vector<std::pair<std::string, std::string>> out;
        out.reserve(rows.size());
        for (auto& r : rows) out.emplace_back(std::move(r.doc_id), std::move(r.tag));
        return out;
    });
}

}  // namespace korvu
