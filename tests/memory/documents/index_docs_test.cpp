// The index document store: writes and replacements, staleness, tags and the
// cosine search.
#include <cmath>
#include <string>
#include <vector>

#include "app/memory/sqlite/blob.hpp"
#include "app/memory/documents/index_documents.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

// Fills every byte with the same value, so hash_of(1) and hash_of(2) stand for an unchanged and a
// changed source.
IndexSourceHash hash_of(std::uint8_t b) {
    IndexSourceHash h{};
    h.fill(b);
    return h;
}

IndexDoc doc(std::string id, std::string ws, std::optional<std::vector<float>> embedding,
             IndexDocKind kind = IndexDocKind::Column, std::uint8_t hash = 1) {
    // The id is copied, not moved, because the reference name and the text are built from it later
    // in the same list, which is evaluated left to right.
    return IndexDoc{id, kind, std::move(ws), "ref_" + id, "text of " + id, std::move(embedding), hash_of(hash), 42, false};
}

class IndexDocs : public testing::KbTest {
protected:
    void SetUp() override {
        testing::KbTest::SetUp();
        // The store shares the connection pool of kb, so raw SQL run through the fixture and calls
        // on the store work on the same database.
        store = std::make_shared<SqliteDocStore>(kb->pool());
    }
    // Returns the ids in the order of the hits, which lets tests check ranking and filtering
    // together. A failed search is reported and gives an empty list.
    std::vector<std::string> hit_ids(const IndexDocQuery& q) {
        auto hits = store->search(q);
        EXPECT_TRUE(hits) << hits.error().message();
        std::vector<std::string> out;
        if (hits)
            for (const auto& h : *hits) out.push_back(h.id);
        return out;
    }
    // Writes raw column values, as a damaged or foreign writer might.
    void raw_doc(const std::string& id, const std::string& kind, const std::optional<std::string>& embedding,
                 const std::string& hash) {
        auto conn = kb->connection();
        ASSERT_TRUE(conn);
        // The values are bound straight into the columns, past the store's own encoding. That
        // allows unknown kinds, blobs of any length and hashes that are too short or too long.
        auto s = sqlite::RawStatement::prepare(**conn, "INSERT INTO korvu_index_docs VALUES (?1, ?2, 'ws', 'r', 't', ?3, ?4, 1, 0)");
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->bind_text(1, id) && s->bind_text(2, kind));
        // No embedding is written as NULL, which the table keeps distinct from a blob of zero
        // length.
        ASSERT_TRUE(embedding ? s->bind_bytes(3, embedding->data(), embedding->size()) : s->bind_null(3));
        ASSERT_TRUE(s->bind_bytes(4, hash.data(), hash.size()));
        ASSERT_TRUE(s->run());
    }
    // The stored document, failing the test on a store error.
    std::optional<IndexDoc> got(const std::string& id) {
        auto d = store->get_doc(id);
        EXPECT_TRUE(d) << d.error().message();
        return d ? *d : std::nullopt;
    }
    std::shared_ptr<IndexDocStore> store;
};

// Kind names must survive a round trip, and any other text reads as Column. The match is exact:
// "Metric" fails on case and "metric " on the trailing space.
TEST(IndexDocEncoding, KindsAndEmbeddingBlobs) {
    for (auto k : {IndexDocKind::Dataset, IndexDocKind::Column, IndexDocKind::Entity, IndexDocKind::Metric,
                   IndexDocKind::Dimension, IndexDocKind::Attribute})
        EXPECT_EQ(parse_index_doc_kind(index_doc_kind_text(k)), k);
    for (const char* t : {"", "Metric", "table", "metric "})
        EXPECT_EQ(parse_index_doc_kind(t), IndexDocKind::Column) << t;

    // Floats are stored as four little-endian bytes each: 1.0 is 0x3f800000 and becomes 00 00 80
    // 3f, -2.5 is 0xc0200000 and becomes 00 00 20 c0. The length 8 is given because the string
    // would otherwise end at its first zero byte.
    EXPECT_EQ(encode_embedding_blob(std::vector<float>{1.0f, -2.5f}), std::string("\x00\x00\x80\x3f\x00\x00\x20\xc0", 8));
    EXPECT_EQ(decode_embedding_blob(std::string("\x00\x00\x80\x3f\x00\x00\x20\xc0", 8)),
              (std::optional<std::vector<float>>{{1.0f, -2.5f}}));
    // Six bytes are not a whole number of four-byte floats, so there is no embedding. An empty
    // blob gives none as well.
    EXPECT_FALSE(decode_embedding_blob(std::string(6, '\0')));
    EXPECT_FALSE(decode_embedding_blob(""));
}

TEST_F(IndexDocs, UpsertRoundTripAndReplacement) {
    // An empty batch is accepted as a success.
    EXPECT_TRUE(store->upsert({}));
    EXPECT_EQ(store->backend_name(), "sqlite");

    IndexDoc a = doc("a", "ws1", std::vector<float>{0.5f, 0.25f}, IndexDocKind::Metric);
    a.is_pii = true;
    ASSERT_TRUE(store->upsert(std::vector<IndexDoc>{a, doc("b", "ws1", std::nullopt), doc("c", "ws1", std::vector<float>{})}));
    EXPECT_EQ(got("a"), std::optional<IndexDoc>(a));
    EXPECT_FALSE((*store->get_doc("b"))->embedding);
    EXPECT_FALSE((*store->get_doc("c"))->embedding);  // an empty vector reads back as none
    EXPECT_FALSE(*store->get_doc("zzz"));
    EXPECT_EQ(store->count_docs("ws1"), 3u);

    // Replacing a document of another workspace moves it; its tags stay behind.
    ASSERT_TRUE(store->set_doc_tags("ws1", "a", {"pii"}));
    // The document id alone is the key, so writing "a" under ws2 overwrites the ws1 row. The count
    // of ws1 drops from 3 to 2 and ws2 gains one.
    IndexDoc moved = doc("a", "ws2", std::vector<float>{1.0f}, IndexDocKind::Entity, 9);
    ASSERT_TRUE(store->upsert(std::vector<IndexDoc>{moved}));
    EXPECT_EQ(got("a"), std::optional<IndexDoc>(moved));
    EXPECT_EQ(store->count_docs("ws1"), 2u);
    EXPECT_EQ(store->count_docs("ws2"), 1u);
    EXPECT_EQ(store->list_doc_tags("ws1")->size(), 1u);
}

TEST_F(IndexDocs, FailingBatchStoresNothing) {
    // The trigger aborts the insert of one id, which stands in for a database error halfway
    // through a batch.
    exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON korvu_index_docs WHEN NEW.id = 'bad' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // "ok1" comes before the failing document, so the count of 0 below holds only if the whole
    // batch is rolled back.
    auto r = store->upsert(std::vector<IndexDoc>{doc("ok1", "ws", std::nullopt), doc("bad", "ws", std::nullopt)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "canonical serialization failed: sqlite store error: refused");
    EXPECT_EQ(store->count_docs("ws"), 0u);
}

TEST_F(IndexDocs, StaleDocuments) {
    ASSERT_TRUE(store->upsert(std::vector<IndexDoc>{
        doc("fresh", "ws", std::vector<float>{1.0f}, IndexDocKind::Column, 1),
        doc("changed", "ws", std::vector<float>{1.0f}, IndexDocKind::Column, 1),
        doc("unembedded", "ws", std::nullopt, IndexDocKind::Column, 1),
        doc("empty", "ws", std::vector<float>{}, IndexDocKind::Column, 1),
        doc("elsewhere", "other", std::nullopt, IndexDocKind::Column, 1),
    }));
    IndexSourceHash short_hash{};
    short_hash[0] = 'a';
    short_hash[1] = 'b';
    raw_doc("short", "column", std::string("\x01\x02\x03\x04", 4), "ab");     // zero-filled: equal to short_hash
    // The stored hash is longer than 32 bytes. Only the first 32 are compared, so the tail is
    // ignored and it equals hash_of(5).
    raw_doc("long", "column", std::string("\x01\x02\x03\x04", 4), std::string(32, '\x05') + "tail");

    // The current source hashes by document id. Only "changed" differs from its stored hash, 2
    // against 1, and only "unembedded" has a NULL embedding.
    std::map<std::string, IndexSourceHash> expected = {
        {"fresh", hash_of(1)}, {"changed", hash_of(2)}, {"unembedded", hash_of(1)}, {"empty", hash_of(1)},
        {"elsewhere", hash_of(1)}, {"missing", hash_of(1)}, {"short", short_hash}, {"long", hash_of(5)}};
    auto stale = store->list_stale("ws", expected);
    ASSERT_TRUE(stale) << stale.error().message();
    std::set<std::string> ids;
    for (const auto& d : *stale) ids.insert(d.id);
    // A matching hash does not save "unembedded", because it still needs its vector, while the
    // empty vector of "empty" counts as embedded here. "elsewhere" is in another workspace, and
    // "missing" has no stored row, so a caller has to find absent documents itself.
    EXPECT_EQ(ids, (std::set<std::string>{"changed", "unembedded"}));
    // Stored documents that the map does not mention are not reported.
    EXPECT_TRUE(store->list_stale("ws", {})->empty());
}

TEST_F(IndexDocs, DamagedRowsReadAsTheyCan) {
    // The unknown kind reads as Column and the six-byte embedding as none, so such a row stays
    // readable.
    raw_doc("odd", "table", std::string(6, '\x01'), "h");
    auto got = store->get_doc("odd");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->kind, IndexDocKind::Column);
    EXPECT_FALSE((*got)->embedding);
    // A text value in the hash column is different: SQLite keeps it as text, and the read fails
    // instead of converting it.
    exec("UPDATE korvu_index_docs SET source_hash = 'text' WHERE id = 'odd'");
    auto bad = store->get_doc("odd");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("canonical serialization failed: sqlite store error: "));
}

TEST_F(IndexDocs, TagsAndWorkspaceDeletion) {
    // The repeated "x" is stored once, so d1 has two tags and, with the one for "ghost", the
    // workspace has three.
    ASSERT_TRUE(store->set_doc_tags("ws", "d1", {"x", "y", "x"}));
    ASSERT_TRUE(store->set_doc_tags("ws", "ghost", {"x"}));  // the document need not exist
    auto tags = store->list_doc_tags("ws");
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->size(), 3u);
    // Setting an empty list clears the tags of d1, which leaves only the one for "ghost".
    ASSERT_TRUE(store->set_doc_tags("ws", "d1", {}));
    EXPECT_EQ(store->list_doc_tags("ws")->size(), 1u);

    ASSERT_TRUE(store->upsert(std::vector<IndexDoc>{doc("k1", "ws", std::nullopt), doc("k2", "keep", std::nullopt)}));
    ASSERT_TRUE(store->set_doc_tags("keep", "k2", {"t"}));
    // Deletes documents and tags alike, including the tag of "ghost", which has no document. The
    // workspace "keep" must stay as it was.
    ASSERT_TRUE(store->delete_workspace("ws"));
    EXPECT_EQ(store->count_docs("ws"), 0u);
    EXPECT_TRUE(store->list_doc_tags("ws")->empty());
    EXPECT_EQ(store->count_docs("keep"), 1u);
    EXPECT_EQ(store->list_doc_tags("keep")->size(), 1u);
}

class IndexSearch : public IndexDocs {
protected:
    // The vectors are chosen for a query along the first axis. "near" and "tie" are identical to
    // force an equal score, "short" has another length, and "unembedded", "empty" and "foreign"
    // must not show up in any result.
    void SetUp() override {
        IndexDocs::SetUp();
        ASSERT_TRUE(store->upsert(std::vector<IndexDoc>{
            doc("same", "ws", std::vector<float>{2.0f, 0.0f, 0.0f}, IndexDocKind::Dataset),
            doc("near", "ws", std::vector<float>{1.0f, 1.0f, 0.0f}, IndexDocKind::Column),
            doc("far", "ws", std::vector<float>{0.1f, 1.0f, 0.0f}, IndexDocKind::Metric),
            doc("opposite", "ws", std::vector<float>{-1.0f, 0.0f, 0.0f}, IndexDocKind::Column),
            doc("short", "ws", std::vector<float>{1.0f, 0.0f}, IndexDocKind::Column),
            doc("tie", "ws", std::vector<float>{1.0f, 1.0f, 0.0f}, IndexDocKind::Entity),
            doc("unembedded", "ws", std::nullopt),
            doc("empty", "ws", std::vector<float>{}),
            doc("foreign", "other", std::vector<float>{1.0f, 0.0f, 0.0f}),
        }));
    }
    // A query for workspace ws along the first axis, with no kind or tag filter unless a test sets
    // one.
    IndexDocQuery query(std::size_t limit) { return IndexDocQuery{"ws", {1.0f, 0.0f, 0.0f}, std::nullopt, limit, std::nullopt}; }
};

TEST_F(IndexSearch, TopKByCosine) {
    auto hits = store->search(query(3));
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 3u);
    EXPECT_EQ((*hits)[0].id, "same");
    // The stored vector has length 2 yet scores 1, since cosine ignores magnitude. "near" scores
    // 1/sqrt(2), about 0.707, and "far" 0.1/sqrt(1.01), about 0.0995.
    EXPECT_NEAR((*hits)[0].score, 1.0f, 1e-6);
    EXPECT_EQ((*hits)[0].kind, IndexDocKind::Dataset);
    EXPECT_EQ((*hits)[0].ref_name, "ref_same");
    EXPECT_EQ((*hits)[1].id, "near");
    EXPECT_NEAR((*hits)[1].score, 1.0f / std::sqrt(2.0f), 1e-6);
    EXPECT_EQ((*hits)[2].id, "tie");  // equal score: row order kept

    using V = std::vector<std::string>;
    // Zero scores stay in the list: the opposite direction and the other length.
    EXPECT_EQ(hit_ids(query(100)), (V{"same", "near", "tie", "far", "opposite", "short"}));
    // A limit of 0 returns no hits and is not an error.
    EXPECT_TRUE(hit_ids(query(0)).empty());

    // An empty query vector differs in length from each stored one, so the search succeeds and the
    // hits score 0.
    IndexDocQuery empty_vector = query(10);
    empty_vector.vector.clear();
    auto zero = store->search(empty_vector);
    ASSERT_TRUE(zero);
    for (const auto& h : *zero) EXPECT_EQ(h.score, 0.0f) << h.id;
}

TEST_F(IndexSearch, KindAndTagFilters) {
    using V = std::vector<std::string>;
    auto q = query(10);
    q.kinds = std::vector<IndexDocKind>{IndexDocKind::Metric, IndexDocKind::Entity};
    // The hits are ranked by score, about 0.707 before 0.0995, and not by the order of the kinds
    // in the filter.
    EXPECT_EQ(hit_ids(q), (V{"tie", "far"}));
    q.kinds = std::vector<IndexDocKind>{};
    EXPECT_EQ(hit_ids(q).size(), 6u);  // present but empty: no kind filter

    ASSERT_TRUE(store->set_doc_tags("ws", "near", {"gold", "pii"}));
    ASSERT_TRUE(store->set_doc_tags("ws", "far", {"gold"}));
    ASSERT_TRUE(store->set_doc_tags("ws", "opposite", {"pii"}));
    // Starts from a new query so that the kind filter set above does not carry over.
    q = query(10);
    q.tags = std::vector<std::string>{"gold", "pii"};
    // A document must carry all the tags asked for. "far" has only gold and "opposite" only pii,
    // so "near" alone remains.
    EXPECT_EQ(hit_ids(q), (V{"near"}));
    q.tags = std::vector<std::string>{"gold"};
    EXPECT_EQ(hit_ids(q), (V{"near", "far"}));
    // One tag that no document has is enough to empty the result.
    q.tags = std::vector<std::string>{"gold", "nobody"};
    EXPECT_TRUE(hit_ids(q).empty());
    // An empty tag list means no tag filter, as with the kinds.
    q.tags = std::vector<std::string>{};
    EXPECT_EQ(hit_ids(q).size(), 6u);
}

TEST(IndexCosine, ScoreRules) {
    struct Case {
        std::vector<float> a, b;
        float want;
    };
    // Opposite vectors would give -1 and are raised to 0. A zero vector, different lengths and
    // empty input score 0 where the formula has no usable value.
    const std::vector<Case> cases = {
        {{1, 0}, {3, 0}, 1.0f},
        {{1, 0}, {0, 1}, 0.0f},
        {{1, 0}, {-1, 0}, 0.0f},
        {{0, 0}, {1, 0}, 0.0f},
        {{1, 0, 0}, {1, 0}, 0.0f},
        {{}, {}, 0.0f},
        {{NAN, 1}, {1, 1}, 0.0f},
    };
    // A NaN result would fail this comparison, so the last case proves that NaN is replaced by 0
    // and cannot upset the ranking.
    for (const auto& c : cases) EXPECT_NEAR(index_cosine_score(c.a, c.b), c.want, 1e-6);
}

}  // namespace
}  // namespace korvu
