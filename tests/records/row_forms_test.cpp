// Row forms against rows read from a real knowledge base: exact keys and
// order, null for absent values, JSON text kept as strings, and the way back.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/memory/knowledge_base.hpp"
#include "app/records/json_text.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {
namespace {

class RowForms : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvu-rows-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        auto kb = KnowledgeBase::open(dir_ / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        kb_ = *kb;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    template <class R>
    R read_one(std::string_view sql) {
        auto conn = kb_->connection();
        EXPECT_TRUE(conn);
        auto rows = (*conn)->template query<R>(sql);
        EXPECT_TRUE(rows) << rows.error().message();
        EXPECT_EQ(rows->size(), 1u);
        return rows->front();
    }
    void exec(std::string_view sql) {
        auto conn = kb_->connection();
        ASSERT_TRUE(conn);
        auto r = (*conn)->execute(sql);
        ASSERT_TRUE(r) << r.error().message();
    }

    template <class R>
    void expect_round_trip(const R& row) {
        std::string text = to_text(row);
        auto back = decode_text<R>(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(to_text(*back), text);
        // The positional form reads the same record.
        Json object = encode(row), values = Json::array();
        for (const auto& v : object) values.push_back(v);
        auto positional = decode<R>(values);
        ASSERT_TRUE(positional) << positional.error();
        EXPECT_EQ(to_text(*positional), text);
    }

    std::filesystem::path dir_;
    std::shared_ptr<KnowledgeBase> kb_;
};

TEST_F(RowForms, CatalogDatasetCamelCaseWithNulls) {
    exec(R"(INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, owner, tags_json, created_at, updated_at)
            VALUES ('ds1', 'Orders "EU"', 'gold', 's3://b/o', NULL, '["a","b"]', '2024-01-01 00:00:00', '2024-01-02 00:00:00'))");
    auto row = read_one<CatalogDatasetRow>("SELECT * FROM catalog_datasets");
    EXPECT_EQ(to_text(row),
              R"({"datasetId":"ds1","name":"Orders \"EU\"","layer":"gold","sinkUri":"s3://b/o","schemaHash":null,"version":1,)"
              R"("owner":null,"tagsJson":"[\"a\",\"b\"]","createdAt":"2024-01-01 00:00:00","updatedAt":"2024-01-02 00:00:00",)"
              R"("catalogUri":null,"warehouseUri":null,"lastSnapshotId":null,"openTableFormat":null,"engineTableBinding":null})");
    expect_round_trip(row);
    EXPECT_TRUE(catalog_dataset_pretty(row).starts_with("{\n  \"datasetId\": \"ds1\",\n"));
}

TEST_F(RowForms, SinkProfileFlagIsAnInteger) {
    exec(R"(INSERT INTO sink_profiles (profile_id, name, is_default, landing_prefix, curated_prefix, options_json, created_at, updated_at)
            VALUES ('p1', 'main', 1, 's3://l/', 's3://c/', '{}', 't0', 't1'))");
    auto row = read_one<SinkProfileRow>("SELECT * FROM sink_profiles");
    EXPECT_EQ(to_text(row),
              R"({"profileId":"p1","name":"main","isDefault":1,"landingPrefix":"s3://l/","curatedPrefix":"s3://c/",)"
              R"("credentialsRef":null,"optionsJson":"{}","createdAt":"t0","updatedAt":"t1"})");
    expect_round_trip(row);
}

TEST_F(RowForms, ReadingBackFollowsTheRules) {
    auto missing = decode<PublishedAssetRow>(Json{{"asset_id", "a"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `dataset_id`");
    auto wrong = decode<CatalogSnapshotRow>(Json{{"id", "1"}});
    EXPECT_EQ(wrong.error(), "invalid type: string \"1\", expected i64");
    EXPECT_EQ(decode<SinkProfileRow>(Json(1)).error(), "invalid type: integer `1`, expected struct SinkProfileRow");
    EXPECT_EQ(decode<CatalogZonePromotionRow>(Json::array()).error(),
              "invalid length 0, expected struct CatalogZonePromotionRow with 8 elements");
}

}  // namespace
}  // namespace korvu::records
