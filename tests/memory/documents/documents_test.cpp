// Unstructured artifacts, chunk replacement in one transaction, literal search.
#include "app/memory/documents/documents.hpp"
#include "common/digest.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using Chunks = std::vector<std::pair<std::int64_t, std::string>>;

class Documents : public testing::KbTest {
protected:
    // The base SetUp has to run first, since the upsert needs kb. The artifact "doc" must exist
    // before any test writes chunks, because replacing chunks for an unknown artifact fails on a
    // foreign key.
    void SetUp() override {
        KbTest::SetUp();
        auto a = upsert_unstructured_artifact(*kb, "doc", "Doc", "text/plain", "file:///doc.txt", "hello");
        ASSERT_TRUE(a) << a.error().message();
    }
    // Reads the ids of all stored chunks, whichever artifact they belong to, sorted by the numeric
    // index, so negative indexes come first.
    std::vector<std::string> chunk_ids() {
        auto c = kb->connection();
        auto rows = (*c)->query<std::string>("SELECT chunk_id FROM unstructured_chunks ORDER BY chunk_index");
        EXPECT_TRUE(rows);
        return *rows;
    }
    // Returns only the texts of the matches. A failed search is recorded as a test failure and
    // yields an empty list, so the caller's comparison still runs.
    std::vector<std::string> search(const std::string& q, std::int64_t limit = 50) {
        auto rows = search_unstructured_chunks(*kb, q, limit);
        EXPECT_TRUE(rows) << rows.error().message();
        std::vector<std::string> out;
        if (rows)
            for (const auto& r : *rows) out.push_back(r.text);
        return out;
    }
};

using V = std::vector<std::string>;

TEST_F(Documents, ArtifactUpsertStoresDigestAndKeepsCreation) {
    // Both times are set far back so that a refreshed time differs from a kept one without waiting
    // for the clock to move.
    exec("UPDATE unstructured_artifacts SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
    auto again = upsert_unstructured_artifact(*kb, "doc", "Doc 2", "text/markdown", "s3://b/doc.md", "");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->title, "Doc 2");
    EXPECT_EQ(again->mime_type, "text/markdown");
    // The SHA-256 of empty input, matching the empty content passed above and the byte length of
    // 0.
    EXPECT_EQ(again->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(again->byte_length, 0);
    EXPECT_EQ(again->created_at, "2000-01-01 00:00:00");
    EXPECT_NE(again->updated_at, "2000-01-01 00:00:00");
    EXPECT_EQ(count("SELECT COUNT(*) FROM unstructured_artifacts"), 1);
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // The MIME type and the URI are each one character over the limit; the error is expected to
    // name the MIME type column. The title check afterwards shows that the refused write changed
    // nothing.
    auto big = upsert_unstructured_artifact(*kb, "doc", "t", std::string(testing::kLimit + 1, 'm'),
                                            std::string(testing::kLimit + 1, 's'), "x");
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().message().find("'unstructured_artifacts.mime_type'"), std::string::npos);
    EXPECT_EQ(text("SELECT title FROM unstructured_artifacts"), "Doc 2");
}

TEST_F(Documents, ReplacementSwapsChunksAndMarksTheJob) {
    // A chunk id is the artifact id, '#' and the index. Negative indexes are accepted, so -2
    // becomes doc#-2.
    ASSERT_TRUE(replace_unstructured_chunks(*kb, "doc", Chunks{{0, "alpha"}, {1, "beta"}, {-2, "neg"}}));
    EXPECT_EQ(chunk_ids(), (V{"doc#-2", "doc#0", "doc#1"}));
    // The embedding column holds a small JSON record with a digest, not a vector.
    EXPECT_EQ(text("SELECT embedding_json FROM unstructured_chunks WHERE chunk_id = 'doc#0'"),
              R"({"kind":"sha256_stub","digest":"8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8"})");
    EXPECT_EQ(text("SELECT status || ' ' || detail_json FROM unstructured_index_jobs WHERE job_id = 'job_doc'"),
              R"(completed {"indexed":true})");

    ASSERT_TRUE(replace_unstructured_chunks(*kb, "doc", Chunks{{5, "only"}}));
    EXPECT_EQ(chunk_ids(), (V{"doc#5"}));
    // An empty list is a valid replacement and leaves the artifact with no chunks.
    ASSERT_TRUE(replace_unstructured_chunks(*kb, "doc", Chunks{}));
    EXPECT_EQ(chunk_ids(), V{});
    // The job id is built from the artifact id, so three replacements update one job row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unstructured_index_jobs"), 1);
}

TEST_F(Documents, FailedReplacementKeepsThePreviousChunks) {
    ASSERT_TRUE(replace_unstructured_chunks(*kb, "doc", Chunks{{0, "keep"}}));
    struct Case {
        const char* what;
        std::string artifact;
        Chunks chunks;
        const char* error;
    };
    // In the first two cases valid chunks come before the failing one, so the old chunks survive
    // only if the delete and the inserts roll back together. The last case fails without any
    // chunk, so the violation must come from another write that refers to the artifact.
    const std::vector<Case> cases = {
        {"third text too long", "doc", Chunks{{0, "a"}, {1, "b"}, {2, std::string(testing::kLimit + 1, 'x')}},
         "'unstructured_chunks.text'"},
        {"same index twice", "doc", Chunks{{0, "a"}, {0, "b"}}, "UNIQUE constraint failed"},
        {"unknown artifact", "ghost", Chunks{{0, "a"}}, "FOREIGN KEY constraint failed"},
        {"unknown artifact, no chunks", "ghost", Chunks{}, "FOREIGN KEY constraint failed"},
    };
    for (const auto& c : cases) {
        auto r = replace_unstructured_chunks(*kb, c.artifact, c.chunks);
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.what << ": " << r.error().message();
        // The listing covers every artifact, so this also shows that nothing was left behind under
        // "ghost".
        EXPECT_EQ(chunk_ids(), (V{"doc#0"})) << c.what;
    }
}

TEST_F(Documents, SearchMatchesTheQueryLiterally) {
    // The texts come in pairs that differ only if %, _ and the backslash lose their special
    // meaning in LIKE. As wildcards, "0%" would also find "1000 sure" and "a_b" would also find
    // "axb".
    ASSERT_TRUE(replace_unstructured_chunks(
        *kb, "doc", Chunks{{0, "100% sure"}, {1, "1000 sure"}, {2, "a_b"}, {3, "axb"}, {4, R"(c:\tmp)"}, {5, "c:tmp"},
                           {6, "Hello World"}}));
    struct Case {
        const char* query;
        V expected;
    };
    // The padded lower-case query shows that surrounding blanks are trimmed and that ASCII case is
    // ignored.
    for (const auto& c : {Case{"0%", {"100% sure"}}, Case{"a_b", {"a_b"}}, Case{R"(:\t)", {R"(c:\tmp)"}},
                          Case{"  hello  ", {"Hello World"}}, Case{"zzz", {}}}) {
        EXPECT_EQ(search(c.query), c.expected) << c.query;
    }
    // Two chunks contain "sure", yet one comes back: limits below 1 are raised to 1. This matters
    // for negative values, which SQLite would take as no limit.
    EXPECT_EQ(search("sure", 0).size(), 1u);
    EXPECT_EQ(search("sure", -3).size(), 1u);
    // The no-break space counts as blank too, so the third query is empty after trimming.
    for (const char* blank : {"", "   ", "\u00a0\t"}) {
        auto r = search_unstructured_chunks(*kb, blank, 10);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "query cannot be empty");
    }
    // Adds indexes 10 to 300, which is 291 chunks, clear of the indexes 0 to 6 already used. A
    // limit of 1000 is then cut to 200.
    exec("WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
         "INSERT INTO unstructured_chunks (chunk_id, artifact_id, chunk_index, text) SELECT 'doc#' || i, 'doc', i, 'bulk' FROM n");
    EXPECT_EQ(search("bulk", 1000).size(), 200u);
}

}  // namespace
}  // namespace korvu
