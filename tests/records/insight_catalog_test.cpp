/*
 * Checks how a stored data profile becomes a ranked list of insight candidates, and how profiles
 * and catalogs are written. Small builders assemble tables in memory, and profile_text serializes
 * them, because the catalog function takes text; the candidate tests therefore run through the
 * profile writer and reader as well. Candidates come in three sorts, told apart by the prefix of
 * their id: trends, top categories and row counts. The last tests cover timestamps, optional
 * members and numbers that JSON cannot hold.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/records/insight_catalog.hpp"
#include "app/records/json_text.hpp"

namespace korvu::records {
namespace {

// Without a distinct argument the estimate stays unset. The columns picked as a dimension in these
// tests all carry one.
ColumnProfile col(std::string name, std::vector<std::string> hints, std::optional<std::uint64_t> distinct = {}) {
    ColumnProfile c;
    c.name = std::move(name);
    c.data_type = "VARCHAR";
    c.role_hints = std::move(hints);
    c.distinct_estimate = distinct;
    return c;
}

// The time column is added to time_columns alone and not to columns, so a table can be timed while
// having no columns at all.
TableProfile table(std::string name, std::vector<ColumnProfile> columns, bool timed) {
    TableProfile t;
    t.name = std::move(name);
    t.columns = std::move(columns);
    if (timed) t.time_columns.push_back(TimeColumnProfile{"created_at", std::nullopt, std::nullopt, 0.9});
    return t;
}

// Uses the signature "sig", the same text the callers pass as the second argument.
std::string profile_text(std::vector<TableProfile> tables) {
    DataProfile p;
    p.schema_signature = "sig";
    p.generated_at_iso = "2024-01-01T00:00:00+00:00";
    p.tables = std::move(tables);
    return serialize_data_profile_pretty(p);
}

// A table that qualifies for all three candidates.
TableProfile full(std::string name) {
    // The region column with 5 distinct values serves as dimension, amount as metric through its
    // currency hint, and created_at as time column.
    return table(std::move(name), {col("region", {"category"}, 5), col("amount", {"currency"})}, true);
}

TEST(InsightCatalog, MetricColumnChoice) {
    // A column named like an identifier gives way to a later one, even though it carries the
    // metric hint and comes first.
    EXPECT_EQ(pick_metric_column({col("customer_id", {"metric"}), col("amount", {"currency"})}), "amount");
    // With nothing but identifiers to choose from, the first is taken. If "ID" were not recognised
    // in upper case, it would win here.
    EXPECT_EQ(pick_metric_column({col("customer_id", {"metric"}), col("ID", {"metric"})}), "customer_id");
    EXPECT_EQ(pick_metric_column({col("share", {"percentage"})}), "share");
    // Hints match by exact case, so "Metric" does not qualify, and neither does a timestamp.
    EXPECT_EQ(pick_metric_column({col("amount", {"Metric"}), col("ts", {"timestamp"})}), std::nullopt);
    EXPECT_EQ(pick_metric_column({}), std::nullopt);
}

TEST(InsightCatalog, CandidatesPerTable) {
    struct Case {
        const char* what;
        TableProfile table;
        std::vector<std::string> ids;
    };
    // A top-categories candidate needs a metric and a dimension with 2 to 25 distinct values, both
    // ends included: 1 and 26 drop it, 2 and 25 keep it. A trend needs a time column and a metric.
    // The row count needs nothing, so even a table without columns yields one. A single percentage
    // column may fill both roles, giving topcats__t__p__p.
    const std::vector<Case> cases = {
        {"no columns", table("t", {}, true), {"kpi_count_rows__t"}},
        {"time but no metric", table("t", {col("region", {}, 5)}, true), {"kpi_count_rows__t"}},
        {"dimension at 1 distinct", table("t", {col("k", {}, 1), col("m", {"metric"})}, false), {"kpi_count_rows__t"}},
        {"dimension at 26 distinct", table("t", {col("k", {}, 26), col("m", {"metric"})}, false), {"kpi_count_rows__t"}},
        {"dimension at 2 distinct",
         table("t", {col("k", {}, 2), col("m", {"metric"})}, false),
         {"topcats__t__k__m", "kpi_count_rows__t"}},
        {"dimension at 25 distinct, timed",
         table("t", {col("k", {}, 25), col("m", {"metric"})}, true),
         {"trend__t__created_at__m", "topcats__t__k__m", "kpi_count_rows__t"}},
        {"percentage as both roles", table("t", {col("p", {"percentage"}, 5)}, false),
         {"topcats__t__p__p", "kpi_count_rows__t"}},
        {"timestamp column is no dimension", table("t", {col("d", {"timestamp"}, 5), col("m", {"metric"})}, false),
         {"kpi_count_rows__t"}},
    };
    for (const auto& c : cases) {
        auto catalog = insight_catalog_from_profiles("{}", "sig", profile_text({c.table}));
        ASSERT_TRUE(catalog) << catalog.error().message();
        std::vector<std::string> ids;
        for (const auto& cand : catalog->candidates) ids.push_back(cand.id);
        // Compares the whole list, so order counts as well as content: trend, then top categories,
        // then row count.
        EXPECT_EQ(ids, c.ids) << c.what;
        EXPECT_TRUE(catalog->notes.empty());
    }
}

TEST(InsightCatalog, OrderAndCap) {
    auto three = insight_catalog_from_profiles("{}", "sig", profile_text({full("a"), full("b"), full("c")}));
    ASSERT_TRUE(three);
    std::vector<std::string> ids;
    for (const auto& cand : three->candidates) ids.push_back(cand.id);
    // The sort of candidate outranks the table: the trends of a, b and c come before the first
    // top-categories entry, and within a sort the tables keep the profile's order.
    EXPECT_EQ(ids, (std::vector<std::string>{"trend__a__created_at__amount", "trend__b__created_at__amount",
                                             "trend__c__created_at__amount", "topcats__a__region__amount",
                                             "topcats__b__region__amount", "topcats__c__region__amount",
                                             "kpi_count_rows__a", "kpi_count_rows__b", "kpi_count_rows__c"}));

    std::vector<TableProfile> twenty;
    // Twenty full tables offer 60 candidates. The cap of 48 keeps trends at 0 to 19, top
    // categories at 20 to 39 and eight row counts at 40 to 47, so the last one kept belongs to
    // t07.
    for (int i = 0; i < 20; ++i) twenty.push_back(full(fmt::format("t{:02}", i)));
    auto capped = insight_catalog_from_profiles("{}", "sig", profile_text(twenty));
    ASSERT_TRUE(capped);
    ASSERT_EQ(capped->candidates.size(), 48u);
    EXPECT_EQ(capped->candidates[19].id, "trend__t19__created_at__amount");
    EXPECT_EQ(capped->candidates[39].id, "topcats__t19__region__amount");
    EXPECT_EQ(capped->candidates[47].id, "kpi_count_rows__t07");
}

TEST(InsightCatalog, WrittenForm) {
    // The engine kind is taken from the first argument, a JSON text of its own, and not from the
    // profile.
    auto catalog = insight_catalog_from_profiles(R"({"engine_kind":"duckdb"})", "sig", profile_text({full("o")}));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->engine_kind, "duckdb");
    Json j = encode(*catalog);
    // With one full table, indexes 0, 1 and 2 are the trend, the top categories and the row count.
    // The bindings come out with their keys in alphabetical order, while drilldowns keep label
    // ahead of dimension_column.
    EXPECT_EQ(j["candidates"][0]["bindings"].dump(), R"({"metric_col":"amount","table":"o","time_col":"created_at"})");
    EXPECT_EQ(j["candidates"][1]["bindings"].dump(), R"({"dim_col":"region","metric_col":"amount","table":"o"})");
    EXPECT_EQ(j["candidates"][1]["drilldowns"].dump(),
              R"([{"label":"Filter to a specific region","dimension_column":"region"}])");
    EXPECT_EQ(j["candidates"][2]["axis_intent"].dump(),
              R"({"x_role":"none","y_role":"metric","y_column":"count","y_agg":"count"})");
    // An unset optional is left out of the object, not written as null.
    EXPECT_FALSE(j["candidates"][0].contains("entity"));
    EXPECT_TRUE(catalog->generated_at_iso.ends_with("+00:00"));

    // A first argument that is not JSON costs just the engine kind; the catalog is still built.
    auto plain = insight_catalog_from_profiles("not json", "sig", profile_text({}));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(encode(*plain).contains("engine_kind"));
    EXPECT_TRUE(plain->candidates.empty());
    // An empty catalog comes with a note saying why, whereas the tables above leave notes empty.
    EXPECT_EQ(plain->notes, std::vector<std::string>{"No tables were profiled; insight catalog is empty."});
}

TEST(InsightCatalog, ProfileThatDoesNotRead) {
    // Unlike the first argument, the profile text must read. The signature is present, so the next
    // required field is the one named.
    EXPECT_TRUE(insight_catalog_from_profiles("{}", "sig", R"({"schema_signature":"s"})")
                    .error()
                    .message()
                    .starts_with("missing field `generated_at_iso`"));
    EXPECT_FALSE(insight_catalog_from_profiles("{}", "sig", "nope"));
}

TEST(InsightCatalog, Rfc3339Fractions) {
    const std::int64_t base = 1700000000LL * 1'000'000'000;  // 2023-11-14T22:13:20Z
    // The fraction is written with 0, 3, 6 or 9 digits, the shortest group that loses nothing:
    // 120,000,000 ns gives .120, 120,500,000 ns gives .120500, and 7 ns needs all nine digits.
    EXPECT_EQ(rfc3339_utc(base), "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(rfc3339_utc(base + 120'000'000), "2023-11-14T22:13:20.120+00:00");
    EXPECT_EQ(rfc3339_utc(base + 120'500'000), "2023-11-14T22:13:20.120500+00:00");
    EXPECT_EQ(rfc3339_utc(base + 7), "2023-11-14T22:13:20.000000007+00:00");
}

TEST(ProfileForms, OptionalMembersAreLeftOut) {
    ColumnProfile c = col("city", {"category"});
    // Filled in the order z, a to show that annotations are written sorted by key, which keeps the
    // text stable. The empty top_values list is still written, while the unset estimates are left
    // out.
    c.annotations = {{"z", "1"}, {"a", "2"}};
    EXPECT_EQ(to_value_column_profile(c).dump(),
              R"({"name":"city","data_type":"VARCHAR","nullable":true,"top_values":[],"role_hints":["category"],)"
              R"("annotations":{"a":"2","z":"1"}})");
    NumericSummary only_mean{std::nullopt, std::nullopt, 2.5};
    EXPECT_EQ(encode(only_mean).dump(), R"({"mean":2.5})");
    EXPECT_EQ(encode(NumericSummary{}).dump(), "{}");
    DataProfile empty;
    empty.schema_signature = "s";
    empty.generated_at_iso = "t";
    // Pins the layout of the stored text to the byte: two-space indent, empty lists kept on one
    // line, and no engine_kind key when it is unset.
    EXPECT_EQ(serialize_data_profile_pretty(empty),
              "{\n  \"schema_signature\": \"s\",\n  \"generated_at_iso\": \"t\",\n  \"tables\": [],\n  \"notes\": []\n}");
    auto back = decode_text<DataProfile>(serialize_data_profile_pretty(empty));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->engine_kind);
}

// Profiling gives a NaN mean when a sampled text reads "nan"; the stored
// profile writes it as null and must still read back for the catalog.
TEST(ProfileForms, NotANumberMeanIsStoredAsNullAndReadsBack) {
    ColumnProfile c = col("amount", {"metric"});
    c.numeric_summary = NumericSummary{std::nullopt, std::nullopt, std::numeric_limits<double>::quiet_NaN()};
    // Infinity has no JSON form either and goes the same way as NaN.
    c.null_rate = std::numeric_limits<double>::infinity();
    DataProfile p;
    p.schema_signature = "s";
    p.generated_at_iso = "t";
    p.tables.push_back(table("orders", {c}, false));
    const std::string text = serialize_data_profile_pretty(p);
    EXPECT_NE(text.find("\"null_rate\": null"), std::string::npos) << text;
    EXPECT_NE(text.find("\"mean\": null"), std::string::npos) << text;

    auto back = decode_text<DataProfile>(text);
    ASSERT_TRUE(back) << back.error();
    const ColumnProfile& read = back->tables.at(0).columns.at(0);
    EXPECT_FALSE(read.null_rate);
    ASSERT_TRUE(read.numeric_summary);
    EXPECT_FALSE(read.numeric_summary->mean);
    EXPECT_TRUE(insight_catalog_from_profiles("{}", "s", text));
}

}  // namespace
}  // namespace korvu::records
