// The workspace index materialisation on a real knowledge base and its
// document store, with a scripted embedder.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/index_build/materialize.hpp"
#include "app/memory/documents/index_documents.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu::index {
namespace {

// The embedder built here notes the size of each call it gets in `batches`, so a test can check
// how texts were grouped and not just the counters that come back.
class MaterializeTest : public testing::KbTest {
protected:
    // Rows are numbered from zero, so 130 rows run from ds000 to ds129. The ids start over on each
    // call, which is why the test below empties the table before it inserts a larger set.
    void datasets(int n) {
        std::string sql;
        for (int i = 0; i < n; ++i)
            sql += fmt::format("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES "
                               "('ds{0:03}', 'name{0}', 'bronze', '');",
                               i);
        exec(sql);
    }
    //! Answers one vector per text unless `short_by` asks for fewer.
    Embedder embedder(std::size_t short_by = 0) {
        // The lambda writes to `batches` through `this`, so it must not outlive the fixture.
        return [this, short_by](const std::vector<std::string>& texts) -> Result<std::vector<std::vector<float>>> {
            batches.push_back(texts.size());
            // The shortfall is capped at the batch size, since the sizes are unsigned and a larger
            // one would wrap round. With `short_by` 1 a batch of 64 texts gets 63 vectors.
            return std::vector<std::vector<float>>(texts.size() - std::min(short_by, texts.size()), {1.0f, 0.0f});
        };
    }
    std::vector<std::size_t> batches;
};

// Texts are embedded 64 at a time: 70 datasets make batches of 64 and 6, and 130 make 64, 64 and
// 2. One missing vector spoils its whole batch, so being short by one in both batches counts 70
// failures, not 2.
TEST_F(MaterializeTest, BatchesCountsAndFreshness) {
    SqliteDocStore store(kb->pool());
    struct Case {
        const char* name;
        int datasets;
        std::size_t short_by;
        std::vector<std::size_t> batches;
        std::uint64_t upserted, embedded, failures, fresh;
    };
    // Each case runs on the state the previous one left.
    const Case cases[] = {
        {"empty workspace", 0, 0, {}, 0, 0, 0, 0},
        {"mismatched vector count writes nothing", 70, 1, {64, 6}, 0, 0, 70, 0},
        {"first run embeds all", 130, 0, {64, 64, 2}, 130, 130, 0, 0},
        {"second run finds all fresh", 130, 0, {}, 0, 0, 0, 130},
    };
    // `have` is the size of the last inserted set. The fourth case asks for 130 again, so the rows
    // stay untouched and the documents of the third run still match them.
    int have = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.datasets > have) {
            exec(fmt::format("DELETE FROM catalog_datasets"));
            datasets(c.datasets);
            have = c.datasets;
        }
        // The fixture's list grows across runs; without this the last case would still see the 64,
        // 64 and 2 of the one before.
        batches.clear();
        auto stats = materialize_workspace_index(*kb, store, embedder(c.short_by), "ws1");
        ASSERT_TRUE(stats) << stats.error().message();
        EXPECT_EQ(stats->datasets_seen, static_cast<std::uint64_t>(c.datasets));
        EXPECT_EQ(batches, c.batches);
        EXPECT_EQ(stats->docs_upserted, c.upserted);
        EXPECT_EQ(stats->docs_embedded, c.embedded);
        EXPECT_EQ(stats->embed_failures, c.failures);
        EXPECT_EQ(stats->already_fresh, c.fresh);
    }
    EXPECT_EQ(*store.count_docs("ws1"), 130u);
}

// Unlike a wrong vector count, an embedder that yields no vectors does not hold the documents
// back: they are stored without an embedding and counted both as failures and as upserts.
TEST_F(MaterializeTest, LocalModelWritesDocumentsWithoutVectorsAndSetsTags) {
    // The tag list mixes a padded string, an empty one and a number: the first is trimmed, the
    // other two are dropped. The second row's unreadable tags and empty layer give it no tags and
    // no error.
    exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, tags_json) VALUES "
         "('d1', 'orders', 'silver', 's3://b/orders', '[\" pii \", \"\", 5, \"finance\"]'), "
         "('d2', 'plain', '', '', 'not json')");
    // Two manifest rows go in but one is counted, because the `attribute` kind is passed over. The
    // spaces around the metric's JSON are gone from the document text checked below.
    exec("INSERT INTO semantic_layer_manifest (workspace_id, kind, name, yaml_path, source_hash, manifest_json, "
         "updated_at) VALUES ('ws1', 'metric', 'revenue', 'm.yaml', x'0011', '  {\"sql\":\"sum(x)\"} ', 0), "
         "('ws1', 'attribute', 'skipme', 'a.yaml', x'00', '{}', 0)");
    auto stats = rebuild_index_with_active_model(*kb, "ws1");
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->datasets_seen, 2u);
    EXPECT_EQ(stats->semantic_items_seen, 1u);
    // Two datasets and one metric make the three.
    EXPECT_EQ(stats->embed_failures, 3u);
    EXPECT_EQ(stats->docs_upserted, 3u);
    EXPECT_EQ(stats->docs_embedded, 0u);

    SqliteDocStore store(kb->pool());
    auto metric = store.get_doc("metric:ws1:revenue");
    // The first test is for an error from the store, the second for a document that is not there.
    ASSERT_TRUE(metric && *metric);
    EXPECT_EQ((*metric)->text, "metric revenue \u2014 {\"sql\":\"sum(x)\"}");
    EXPECT_FALSE((*metric)->embedding);
    auto dataset = store.get_doc("dataset:ws1:d1");
    ASSERT_TRUE(dataset && *dataset);
    EXPECT_EQ((*dataset)->text, "dataset orders (layer: silver) \u2014 at s3://b/orders");
    auto tags = store.list_doc_tags("ws1");
    ASSERT_TRUE(tags);
    std::vector<std::pair<std::string, std::string>> want = {
        {"dataset:ws1:d1", "layer:silver"}, {"dataset:ws1:d1", "pii"}, {"dataset:ws1:d1", "finance"}};
    // Both lists are sorted, so the order in which the store returns tags is not part of the
    // check.
    auto got = *tags;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // A model id that is not known ends the rebuild with an error naming it, rather than falling
    // back to the run without vectors.
    exec("INSERT INTO schema_meta (key, value) VALUES ('index.active_embedding_model', 'mystery-model')");
    auto unknown = rebuild_index_with_active_model(*kb, "ws1");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown embedding model id: mystery-model");
}

}  // namespace
}  // namespace korvu::index
