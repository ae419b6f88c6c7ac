// Index document ids, dataset texts and source hashes, and the tag filter.
#include <gtest/gtest.h>

#include "common/column_types.hpp"
#include "workspace_index/index_docs.hpp"

namespace korvu::index {
namespace {

TEST(IndexDocs, IdsAreTheThreePartsUnescaped) {
    EXPECT_EQ(format_index_doc_id(IndexDocKind::Dataset, "ws_default", "d1"), "dataset:ws_default:d1");
    EXPECT_EQ(format_index_doc_id(IndexDocKind::Entity, "ws_default", "orders"), "entity:ws_default:orders");
    // Colons inside a part are kept as they are, so an id cannot be split back into its parts at
    // the colons.
    EXPECT_EQ(format_index_doc_id(IndexDocKind::Dataset, "a:b", "c"), "dataset:a:b:c");
    EXPECT_EQ(format_index_doc_id(IndexDocKind::Dimension, "w", "x y/ü"), "dimension:w:x y/ü");
}

TEST(IndexDocs, DatasetTexts) {
    struct Case {
        std::optional<std::string> description, sink;
        std::string text;
    };
    // The description is trimmed and left out when nothing remains. The sink is judged by presence
    // alone, so an empty one still adds "at " with nothing after it.
    const Case cases[] = {
        {std::nullopt, "/data/lake/orders", "dataset orders (layer: silver) \u2014 at /data/lake/orders"},
        {std::nullopt, std::nullopt, "dataset orders (layer: silver)"},
        {"   ", std::nullopt, "dataset orders (layer: silver)"},
        {"  All orders\n", std::nullopt, "dataset orders (layer: silver) \u2014 All orders"},
        {"d", "s3://b/o", "dataset orders (layer: silver) \u2014 d \u2014 at s3://b/o"},
        {"", "", "dataset orders (layer: silver) \u2014 at "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dataset_doc_text({"d1", "orders", "silver", c.description, c.sink}), c.text) << c.text;
    }
}

TEST(IndexDocs, ADatasetDocumentChangesOnlyItsTimeWhenRebuilt) {
    DatasetDocInput in{"d1", "orders", "silver", "All orders", std::nullopt};
    IndexDoc a = dataset_index_doc(in, "ws", 1000), b = dataset_index_doc(in, "ws", 2000);
    EXPECT_EQ(a.id, "dataset:ws:d1");
    EXPECT_EQ(a.kind, IndexDocKind::Dataset);
    EXPECT_EQ(a.workspace_id, "ws");
    EXPECT_EQ(a.ref_name, "d1");
    EXPECT_EQ(a.embedding, std::nullopt);
    EXPECT_FALSE(a.is_pii);
    // The hash covers the text and not the time, so a rebuild from the same input keeps it, and a
    // changed text shows up as a changed hash.
    EXPECT_EQ(a.source_hash, blake3_digest(a.text));
    EXPECT_EQ(a.updated_at, 1000);
    // With the times made equal, one comparison covers the remaining fields.
    b.updated_at = a.updated_at;
    EXPECT_EQ(a, b);
}

TEST(DocTagIndex, FiltersByEveryTag) {
    // The pair of d1 and gold is given twice, yet d1 must appear once in the ids and in each
    // result.
    auto index = DocTagIndex::from_pairs({{"d1", "pii"}, {"d2", "gold"}, {"d1", "gold"}, {"d1", "gold"}, {"d3", "x"}});
    EXPECT_EQ(index.docs(), (std::vector<std::string>{"d1", "d2", "d3"}));
    struct Case {
        std::vector<std::string> tags;
        std::optional<std::vector<std::string>> docs;
    };
    // A document must carry all the tags, so one unknown tag empties the set, wherever it stands
    // in the list. An empty tag list gives no set at all, which is different from a filter that
    // nothing passes.
    const Case cases[] = {
        {{"gold", "pii"}, std::vector<std::string>{"d1"}},
        {{"gold"}, std::vector<std::string>{"d1", "d2"}},
        {{"gold", "unknown"}, std::vector<std::string>{}},
        {{"unknown", "gold"}, std::vector<std::string>{}},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto set = index.docs_with_all_tags(c.tags);
        ASSERT_EQ(set.has_value(), c.docs.has_value());
        if (set) {
            EXPECT_EQ(index.doc_ids_of(*set), *c.docs);
        }
    }
    // The numbers are positions in docs(), counted from 0, so 1 is d2.
    Roaring stray;
    stray.add(1);
    stray.add(99);  // numbers without an id are skipped
    EXPECT_EQ(index.doc_ids_of(stray), std::vector<std::string>{"d2"});
}

}  // namespace
}  // namespace korvu::index
