// Schema change classification by table format: which operations block an
// approval, in which order the reasons come, and how malformed input degrades.
#include <gtest/gtest.h>

#include "app/pipelines/schema_evolution.hpp"

namespace korvu {
namespace {

// Each row runs one proposal under one table format and checks the blockers, the summary and the
// classification together. Blockers come in rule order, not in operation order: in the first
// iceberg row a partition drop stands before the rename, yet both rename reasons lead, and the two
// drops share one partition reason. The format matches in capitals too, as DELTA shows, but the
// transform does not: "Identity" adds no second rename reason.
TEST(SchemaEvolution, FormatRulesAddBlockersInOrder) {
    struct Case {
        const char* format;
        const char* proposal;
        // Compared as a whole list, so order and repeats count. An empty list also stands for a
        // change that must not be breaking.
        std::vector<std::string> blockers;
        const char* ops;  //!< the summary's entries
    } cases[] = {
        {"delta", R"({"ops":"x"})", {}, "[]"},
        {"delta", R"([{"op":"drop_column"}])", {}, "[]"},
        {"delta", R"({"ops":[7,{"x":1}]})", {}, R"([{"op":"unknown","note":"review_required"},{"op":"unknown","note":"review_required"}])"},
        {"DELTA", R"({"ops":[{"op":"bump_min_reader_version","min_reader_version":3}]})",
         {"Delta minReaderVersion bump requires coordinated reader upgrades (requested: Some(3))"},
         R"([{"op":"bump_min_reader_version","note":"review_required"}])"},
        {"delta", R"({"ops":[{"op":"bump_min_reader_version","min_reader_version":3.5}]})",
         {"Delta minReaderVersion bump requires coordinated reader upgrades (requested: None)"}, nullptr},
        {" delta", R"({"ops":[{"op":"enable_column_mapping"}]})", {}, nullptr},
        {"parquet", R"({"ops":[{"op":"enable_column_mapping"},{"op":"drop_partition_field"}]})", {}, nullptr},
        {"delta", R"({"ops":[{"op":"set_table_properties","min_reader_version":1},{"op":"set_table_properties","min_reader_version":2}]})",
         {"Delta minReaderVersion embedded in table properties is elevated (2); verify readers"}, nullptr},
        {"iceberg", R"({"ops":[{"op":"drop_partition_field"},{"op":"rename_column","partition_transform":"identity"},{"op":"drop_partition_field"}]})",
         {"rename_column is treated as breaking for approvals",
          "rename_column touches an identity-partitioned field; treat as breaking until manifest scan",
          "partition evolution may rewrite data for Iceberg/Delta"},
         R"([{"op":"drop_partition_field","note":"review_required"},{"op":"drop_partition_field","note":"review_required"}])"},
        {"iceberg", R"({"ops":[{"op":"rename_column","partition_transform":"Identity"}]})",
         {"rename_column is treated as breaking for approvals"}, "[]"},
        {"iceberg", R"({"ops":[{"op":"type_promotion"},{"op":"add_column"}]})", {},
         R"([{"op":"type_promotion","note":"review_required"},{"op":"type_promotion","note":"iceberg_type_promotion_rules_engine"},{"op":"add_column","note":"compatible_pending_engine"}])"},
    };
    for (const auto& c : cases) {
        const Json proposal = Json::parse(c.proposal);
        auto result = check_schema_evolution(c.format, proposal);
        EXPECT_EQ(result.blockers, c.blockers) << c.format << " " << c.proposal;
        EXPECT_EQ(result.breaking, !c.blockers.empty()) << c.proposal;
        // A null ops skips this check. Entries need not pair with operations: the iceberg
        // rename_column leaves none, while the iceberg type_promotion writes two.
        if (c.ops) EXPECT_EQ(to_json_text(result.diff_summary["ops"]), c.ops) << c.format << " " << c.proposal;
        // The summary echoes the format as given, so DELTA keeps its capitals and " delta" its
        // leading space.
        EXPECT_EQ(result.diff_summary["table_format"], c.format);
        const Json value = to_value_schema_evolution_result(result);
        EXPECT_EQ(value["classification"], c.blockers.empty() ? "compatible" : "breaking");
        // Elements count whatever their type, so [7,{"x":1}] gives 2. A proposal that is itself an
        // array, or an ops that is text, gives 0; the checks short-circuit, so ops is read only
        // from an object that has it.
        const auto count = proposal.is_object() && proposal.contains("ops") && proposal["ops"].is_array() ? proposal["ops"].size() : 0u;
        EXPECT_EQ(result.diff_summary["raw_op_count"], count);
    }
}

}  // namespace
}  // namespace korvu
