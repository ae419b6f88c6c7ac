// Catalog datasets, published assets, the default sink profile and zone promotions.
#include <gtest/gtest.h>

#include "app/memory/catalog/catalog.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using testing::KbTest;

// Runs the catalog functions on the knowledge base that the KbTest fixture supplies, mixing rows
// stored through the upserts with rows written by raw SQL. Raw SQL is used where a test needs
// something the upsert inputs do not set here, such as a chosen timestamp, an engine table binding
// or a thousand rows. The builders return inputs that pass the checks as they stand, so a test
// changes just the fields it is about. Calls return a result that may hold an error, and the
// single-row lookups put an optional inside it, so a missing row is a success with nothing in it.
CatalogDatasetInput dataset(std::string id, std::string layer = "bronze") {
    CatalogDatasetInput in;
    in.dataset_id = std::move(id);
    in.name = "Orders";
    in.layer = std::move(layer);
    in.sink_uri = "s3://lake/orders";
    return in;
}

// The dataset id must already be stored when this input is upserted, because a foreign key ties
// the asset to its dataset. Fields not set here, such as table_format, are cleared when an
// existing asset is upserted again.
PublishedAssetInput asset(std::string id, std::string dataset_id) {
    PublishedAssetInput in;
    in.asset_id = std::move(id);
    in.dataset_id = std::move(dataset_id);
    in.name = "orders_v1";
    in.sink_uri = "s3://lake/published/orders";
    return in;
}

class CatalogStore : public KbTest {
protected:
    // `n` datasets and `n` zone promotions in one statement each.
    void fill(int n) {
        // Each recursive query counts from 1 while i < n, so n = 1002 gives i = 1 to 1002 and ids
        // d1 to d1002. The datasets go in first because the promotions and assets all point at d1.
        // The counter is repeated because a WITH clause lives for one statement only.
        exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
             ") INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) "
             "SELECT 'd' || i, 'n', 'bronze', 'u' FROM k;"
             "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
             ") INSERT INTO catalog_zone_promotions (promotion_id, dataset_id, from_zone, to_zone) "
             "SELECT 'p' || i, 'd1', 'bronze', 'silver' FROM k;"
             "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
             ") INSERT INTO published_assets (asset_id, dataset_id, name, sink_uri) "
             "SELECT 'a' || i, 'd1', 'n', 'u' FROM k;");
    }
};

// A limit below 1 is raised to 1; the upper cap is 1000 for datasets and assets but 500 for zone
// promotions.
TEST_F(CatalogStore, ListingsClampTheirLimits) {
    // 1002 rows are more than the highest cap, so a listing of 1000 shows the clamp at work and
    // not a table that ran out of rows.
    fill(1002);
    struct Case {
        std::int64_t limit;
        std::size_t datasets, assets, promotions;
    };
    // Limit 501 separates the two caps: datasets and assets return 501 while promotions stop at
    // 500. The 64-bit extremes catch a narrowing before the clamp: INT64_MAX cut to 32 bits would
    // be -1 and give 1 row instead of 1000.
    for (const Case& c : {Case{0, 1, 1, 1}, Case{-5, 1, 1, 1}, Case{1, 1, 1, 1}, Case{7, 7, 7, 7},
                          Case{501, 501, 501, 500}, Case{100000, 1000, 1000, 500},
                          Case{INT64_MIN, 1, 1, 1}, Case{INT64_MAX, 1000, 1000, 500}}) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(list_catalog_datasets(*kb, std::nullopt, c.limit)->size(), c.datasets);
        EXPECT_EQ(list_published_assets(*kb, std::nullopt, c.limit)->size(), c.assets);
        EXPECT_EQ(list_catalog_zone_promotions(*kb, std::nullopt, c.limit)->size(), c.promotions);
    }
}

TEST_F(CatalogStore, LayerFilterTrimsAndIgnoresAsciiCaseNewestFirst) {
    // Times run a, c, b from oldest to newest, so the expected order b, c, a matches neither id
    // order nor insertion order. Rows d and e are newer still and would lead the list if the
    // filter let them through.
    exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, updated_at, engine_table_binding) VALUES "
         "('a', 'A', 'silver', 'u', '2024-01-01 00:00:01', 'main.a'),"
         "('b', 'B', 'SILVER', 'u', '2024-01-03 00:00:00', NULL),"
         "('c', 'C', 'Silver', 'u', '2024-01-02 00:00:00', NULL),"
         "('d', 'D', 'gold', 'u', '2024-01-04 00:00:00', NULL),"
         "('e', 'E', 'SİLVER', 'u', '2024-01-05 00:00:00', NULL)");  // dotted capital I: not ASCII
    // The padding holds a tab, spaces and a no-break space, so trimming must know Unicode white
    // space and not just the ASCII kind.
    auto silver = list_catalog_datasets(*kb, std::string("\t Silver \u00a0"), 100);
    ASSERT_TRUE(silver) << silver.error().message();
    ASSERT_EQ(silver->size(), 3u);
    EXPECT_EQ((*silver)[0].dataset_id, "b");
    EXPECT_EQ((*silver)[1].dataset_id, "c");
    EXPECT_EQ((*silver)[2].dataset_id, "a");
    EXPECT_EQ((*silver)[2].engine_table_binding, std::optional<std::string>("main.a"));

    // An absent, an empty and a blank layer (here an ideographic space) all mean no filter, so the
    // five rows come back with e, the newest, in front.
    for (const auto& layer : {std::optional<std::string>{}, std::optional<std::string>(""),
                              std::optional<std::string>(" \u3000 ")}) {
        auto all = list_catalog_datasets(*kb, layer, 100);
        ASSERT_TRUE(all);
        ASSERT_EQ(all->size(), 5u);
        EXPECT_EQ(all->front().dataset_id, "e");
    }
}

TEST_F(CatalogStore, DatasetUpsertChecksVersionThenSizesInOrder) {
    // The limit is inclusive: 262144 bytes are stored and 262145 are refused. One-byte characters
    // keep string length and payload size equal.
    const std::string at_limit(262144, 'x');
    const std::string over(262145, 'x');
    struct Case {
        const char* what;
        std::int64_t version;
        std::string tags;
        std::optional<std::string> catalog_uri, open_table_format;
        const char* error;  // nullptr: stored
    };
    // Several cases break two rules at once, and the message shows which check ran first: version,
    // then tags_json, catalog_uri and open_table_format. With both catalog_uri and
    // open_table_format too long, for example, the error names catalog_uri.
    const Case cases[] = {
        {"version 0 wins over size", 0, over, std::nullopt, std::nullopt, "catalog dataset version must be >= 1"},
        {"negative version", -3, "[]", std::nullopt, std::nullopt, "catalog dataset version must be >= 1"},
        {"tags at the limit", 1, at_limit, std::nullopt, std::nullopt, nullptr},
        {"tags over", 1, over, std::nullopt, std::nullopt,
         "KB metadata contract violation: 'catalog_datasets.tags_json' payload is 262145 bytes (limit 262144 bytes)"},
        {"tags first, then uri", 1, over, over, std::nullopt,
         "KB metadata contract violation: 'catalog_datasets.tags_json' payload is 262145 bytes (limit 262144 bytes)"},
        {"uri once tags pass", 1, "[]", over, over,
         "KB metadata contract violation: 'catalog_datasets.catalog_uri' payload is 262145 bytes (limit 262144 bytes)"},
        {"table format last", 1, "[]", std::nullopt, over,
         "KB metadata contract violation: 'catalog_datasets.open_table_format' payload is 262145 bytes (limit 262144 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto in = dataset("ds");
        in.version = c.version;
        in.tags_json = c.tags;
        in.catalog_uri = c.catalog_uri;
        in.open_table_format = c.open_table_format;
        auto r = upsert_catalog_dataset(*kb, in);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
            // A refused upsert must leave nothing behind. The zero count is meaningful because the
            // accepted case deletes its own row.
            EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_datasets"), 0);
        } else {
            ASSERT_TRUE(r) << r.error().message();
            // The stored payload is a run of x and not JSON, so acceptance here depends on size
            // and not on syntax.
            EXPECT_EQ(r->tags_json.size(), c.tags.size());
            exec("DELETE FROM catalog_datasets");
        }
    }
}

TEST_F(CatalogStore, DatasetUpsertReplacesButKeepsCreationAndBinding) {
    auto in = dataset("ds", "bronze");
    in.owner = "ana";
    in.schema_hash = "h1";
    in.catalog_uri = "thrift://cat";
    auto first = upsert_catalog_dataset(*kb, in);
    ASSERT_TRUE(first) << first.error().message();
    // The builder sets neither version nor tags, so 1 and [] are the defaults of the input.
    EXPECT_EQ(first->version, 1);
    EXPECT_EQ(first->tags_json, "[]");
    EXPECT_FALSE(first->engine_table_binding);
    EXPECT_FALSE(first->created_at.empty());
    // Moves both times to 2020 so the next upsert has something to differ from; two calls in quick
    // succession could otherwise carry the same time. The binding is written here by SQL.
    exec("UPDATE catalog_datasets SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00', "
         "engine_table_binding = 'main.orders'");

    // Owner, schema hash and catalog uri are left unset on purpose: an upsert writes the whole
    // input, and an absent field overwrites the stored one.
    auto next = dataset("ds", "silver");
    next.version = 4;
    next.tags_json = R"(["pii"])";
    auto second = upsert_catalog_dataset(*kb, next);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->created_at, "2020-01-01 00:00:00");
    EXPECT_NE(second->updated_at, "2020-01-01 00:00:00");
    EXPECT_EQ(second->engine_table_binding, std::optional<std::string>("main.orders"));
    EXPECT_EQ(second->layer, "silver");
    EXPECT_EQ(second->version, 4);
    EXPECT_EQ(second->tags_json, R"(["pii"])");
    EXPECT_FALSE(second->owner);        // absent clears
    EXPECT_FALSE(second->schema_hash);
    EXPECT_FALSE(second->catalog_uri);
    EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_datasets"), 1);

    auto got = get_catalog_dataset(*kb, "ds");
    // The first test is for the call, the second for a row having been found.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->updated_at, second->updated_at);
    // Ids are matched with letter case, unlike the layer filter.
    EXPECT_FALSE(*get_catalog_dataset(*kb, "DS"));
}

TEST_F(CatalogStore, PublishedAssets) {
    ASSERT_TRUE(upsert_catalog_dataset(*kb, dataset("d1")));
    ASSERT_TRUE(upsert_catalog_dataset(*kb, dataset("d2")));

    // The refused inputs come before any accepted one, so the single count of zero further down
    // covers all three.
    auto bad = asset("a1", "d1");
    bad.version = 0;
    auto refused = upsert_published_asset(*kb, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "published asset version must be >= 1");

    auto big = asset("a1", "d1");
    big.partition_spec_json = std::string(262145, ' ');
    refused = upsert_published_asset(*kb, big);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("'published_assets.partition_spec_json'"), std::string::npos);

    // This input is valid in itself; SQLite refuses it because no dataset has that id. That check
    // runs only on connections with foreign keys switched on.
    auto orphan = upsert_published_asset(*kb, asset("a9", "missing"));
    ASSERT_FALSE(orphan);
    EXPECT_NE(orphan.error().message().find("FOREIGN KEY constraint failed"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM published_assets"), 0);

    auto in = asset("a1", "d1");
    in.table_format = "iceberg";
    in.partition_spec_json = R"({"fields":[]})";
    auto first = upsert_published_asset(*kb, in);
    ASSERT_TRUE(first) << first.error().message();
    exec("UPDATE published_assets SET created_at = '2020-01-01 00:00:00'");

    // The same asset id with another dataset moves the one row instead of adding a second, keeps
    // created_at and clears the two fields left unset.
    auto moved = upsert_published_asset(*kb, asset("a1", "d2"));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->dataset_id, "d2");
    EXPECT_EQ(moved->created_at, "2020-01-01 00:00:00");
    EXPECT_FALSE(moved->table_format);
    EXPECT_FALSE(moved->partition_spec_json);

    EXPECT_TRUE(list_published_assets(*kb, std::string("d1"), 10)->empty());
    EXPECT_EQ(list_published_assets(*kb, std::string("d2"), 10)->size(), 1u);
    EXPECT_FALSE(*get_published_asset(*kb, "A1"));
    EXPECT_TRUE(*get_published_asset(*kb, "a1"));
}

TEST_F(CatalogStore, EmptyDatasetFilterOfAssetsMatchesOnlyEmptyIds) {
    // The dataset with the empty id has to exist too, as the foreign key target of asset a0.
    exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('', 'blank', 'b', 'u'), ('d', 'n', 'b', 'u');"
         "INSERT INTO published_assets (asset_id, dataset_id, name, sink_uri) VALUES ('a0', '', 'n', 'u'), ('a1', 'd', 'n', 'u')");
    // An empty string is a real value to match here, whereas the layer filter of datasets takes it
    // as no filter; nullopt lists both assets.
    auto blank = list_published_assets(*kb, std::string(""), 10);
    ASSERT_TRUE(blank);
    ASSERT_EQ(blank->size(), 1u);
    EXPECT_EQ(blank->front().asset_id, "a0");
    EXPECT_EQ(list_published_assets(*kb, std::nullopt, 10)->size(), 2u);
}

TEST_F(CatalogStore, DefaultSinkProfileIsTheLatestUpdatedDefault) {
    EXPECT_FALSE(*get_default_sink_profile(*kb));
    // p0 is not a default but has the latest date in this test, so it would be returned if the
    // flag were ignored.
    exec("INSERT INTO sink_profiles (profile_id, name, is_default, landing_prefix, curated_prefix, updated_at) VALUES "
         "('p0', 'plain', 0, 'l', 'c', '2024-09-01 00:00:00')");
    EXPECT_FALSE(*get_default_sink_profile(*kb));
    // A flag of 2 counts as default just like 1, and p2 wins because February is later than
    // January.
    exec("INSERT INTO sink_profiles (profile_id, name, is_default, landing_prefix, curated_prefix, updated_at) VALUES "
         "('p1', 'one', 1, 'l', 'c', '2024-01-01 00:00:00'), ('p2', 'two', 2, 'l', 'c', '2024-02-01 00:00:00')");
    auto d = get_default_sink_profile(*kb);
    ASSERT_TRUE(d && *d);
    EXPECT_EQ((*d)->profile_id, "p2");
    EXPECT_EQ((*d)->options_json, "{}");
    // March puts p1 ahead of p2, so the choice follows updated_at and not the id or insertion
    // order.
    exec("UPDATE sink_profiles SET updated_at = '2024-03-01 00:00:00' WHERE profile_id = 'p1'");
    EXPECT_EQ((*get_default_sink_profile(*kb))->profile_id, "p1");
}

TEST_F(CatalogStore, ZonePromotionsNewestFirstByTimeValue) {
    exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('d1', 'n', 'b', 'u'), ('d2', 'n', 'b', 'u');"
         "INSERT INTO catalog_zone_promotions (promotion_id, dataset_id, from_zone, to_zone, created_at) VALUES "
         "('old', 'd1', 'bronze', 'silver', '2024-05-01 09:00:00'),"
         "('iso', 'd1', 'silver', 'gold', '2024-05-01T10:00:00Z'),"  // later in time, smaller as text
         "('junk', 'd1', 'gold', 'gold', 'not a time'),"
         "('other', 'd2', 'bronze', 'silver', '2024-06-01 00:00:00')");
    // The junk row would come first in descending text order, since a letter sorts after a digit.
    // It comes last because a text that is no time ranks behind the real times.
    auto d1 = list_catalog_zone_promotions(*kb, std::string("d1"), 10);
    ASSERT_TRUE(d1) << d1.error().message();
    ASSERT_EQ(d1->size(), 3u);
    EXPECT_EQ((*d1)[0].promotion_id, "iso");
    EXPECT_EQ((*d1)[1].promotion_id, "old");
    EXPECT_EQ((*d1)[2].promotion_id, "junk");
    EXPECT_EQ(list_catalog_zone_promotions(*kb, std::nullopt, 10)->front().promotion_id, "other");
}

}  // namespace
}  // namespace korvu
