// run_legacy_semantic_export through the dispatcher: every written file reads
// back through the workspace loader's reader as the record written, a second
// call is skipped, and no knowledge base is an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/command_fixture.hpp"
#include "workspace_index/model.hpp"

namespace korvu::index {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LegacyExportCommand : public testsupport::CommandFixture {};

TEST_F(LegacyExportCommand, WithoutAKnowledgeBase) {
    EXPECT_EQ(error("run_legacy_semantic_export", {{"outputDir", (dir_.path() / "out").string()}}),
              "Knowledge base not initialized");
}

TEST_F(LegacyExportCommand, WritesFilesTheLoaderReadsBackThenSkips) {
    open_kb();
    exec("INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding, description) VALUES "
         "('e_o', 'sig', 'orders', 'public.orders', ' Orders: all of them '), "
         "('e_c', 'sig', 'null', 'public.customers', NULL)");
    exec("INSERT INTO semantic_join (join_id, schema_signature, left_table, left_key, right_table, right_key, "
         "cardinality) VALUES ('j1', 'sig', 'public.orders', 'customer_id', 'public.customers', 'id', 'one_to_many')");
    exec("INSERT INTO semantic_metric (metric_id, schema_signature, name, expression_sql, grain, entity_id, "
         "description) VALUES ('m1', 'sig', 'revenue', 'SUM(amount) -- \"net\"', 'day', 'e_o', NULL), "
         "('m2', 'sig', 'yes', '42', NULL, NULL, '~')");
    const fs::path out = dir_.path() / "export";
    Json report = value("run_legacy_semantic_export", {{"outputDir", out.string()}});
    EXPECT_EQ(report["schema_signatures"], Json::array({"sig"}));
    EXPECT_EQ(report["entities_written"], 2);
    EXPECT_EQ(report["metrics_written"], 2);
    EXPECT_EQ(report["skipped_already_done"], false);
    std::vector<std::string> keys;
    for (const auto& [k, v] : report.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_signatures", "entities_written", "metrics_written",
                                              "orphan_joins", "warnings", "skipped_already_done"}));

    auto orders = read_entity_yaml(read_file(out / "sig/entities/orders.yaml"));
    ASSERT_TRUE(orders) << orders.error().message;
    EXPECT_EQ(*orders, (Entity{"orders", "Orders: all of them", "public.orders", "id", {},
                               {{"null", {"customer_id", "id"}, Cardinality::OneToMany}}}));
    auto customers = read_entity_yaml(read_file(out / "sig/entities/null.yaml"));
    ASSERT_TRUE(customers) << customers.error().message;
    EXPECT_EQ(*customers, (Entity{"null", "", "public.customers", "id", {}, {}}));
    auto revenue = read_metric_yaml(read_file(out / "sig/metrics/revenue.yaml"));
    ASSERT_TRUE(revenue) << revenue.error().message;
    EXPECT_EQ(*revenue, (Metric{"revenue", "", "SUM(amount) -- \"net\"", "public.orders", {}, "day", std::nullopt,
                                std::nullopt, "orders"}));
    auto yes = read_metric_yaml(read_file(out / "sig/metrics/yes.yaml"));
    ASSERT_TRUE(yes) << yes.error().message;
    EXPECT_EQ(*yes, (Metric{"yes", "~", "42", "", {}, "row", std::nullopt, std::nullopt, std::nullopt}));

    fs::remove_all(out);
    Json second = value("run_legacy_semantic_export", {{"outputDir", out.string()}});
    EXPECT_EQ(second, Json::parse(R"({"schema_signatures":[],"entities_written":0,"metrics_written":0,)"
                                  R"("orphan_joins":0,"warnings":[],"skipped_already_done":true})"));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(LegacyExportCommand, TheDirectoryArgumentIsRequired) {
    open_kb();
    EXPECT_NE(error("run_legacy_semantic_export", Json::object()).find("invalid args `outputDir`"), std::string::npos);
}

}  // namespace
}  // namespace korvu::index
