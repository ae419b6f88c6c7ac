// The pruned schema, its kept and dropped tables, reasons and summary for a
// fixed schema and a set of questions, held against the texts recorded in
// prune_order_cases.txt: the prompt a question gets must not move when the
// ranking is made faster. The schema has more matching tables than are kept,
// ties on score broken by name and by place, a name given twice, measure and
// time columns, partial word matches, descriptions, pins and synonyms.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

#include "app/records/schema_value.hpp"
#include "app/schema_pruning/schema_pruning.hpp"

namespace korvu::testing {

using Json = nlohmann::ordered_json;

std::string prune_order_schema() {
    static const char* kinds[] = {"orders", "order_items", "customers", "payments", "shipments", "returns"};
    static const char* types[] = {"integer", "numeric", "timestamp", "text", "date", "decimal(10,2)"};
    Json tables = Json::array();
    for (int t = 0; t < 36; ++t) {
        const std::string kind = kinds[t % 6];
        // Every seventh table repeats the name of the one before it.
        const std::string name = t % 7 == 6 ? std::string(kinds[(t - 1) % 6]) + "_" + std::to_string(t - 1)
                                            : kind + "_" + std::to_string(t);
        Json columns = Json::array();
        columns.push_back({{"name", "id"}, {"data_type", "integer"}});
        columns.push_back({{"name", kind + "_amount"}, {"data_type", types[t % 6]}});
        columns.push_back({{"name", t % 3 ? "created_at" : "region_name"}, {"data_type", types[(t + 2) % 6]}});
        columns.push_back({{"name", "unit_price"}, {"data_type", "numeric"}, {"description", "price per unit sold"}});
        for (int c = 0; c < (t % 5 == 0 ? 22 : 2); ++c)
            columns.push_back({{"name", "attr_" + std::to_string(c) + "_" + kind}, {"data_type", types[c % 6]}});
        Json table = {{"name", name}, {"columns", columns}};
        if (t % 4 == 0) table["description"] = "Daily " + kind + " by region";
        tables.push_back(table);
    }
    return Json{{"engine_kind", "duckdb"}, {"tables", tables}}.dump();
}

std::string prune_order_cases_text() {
    const SchemaValue schema = read_schema_value(prune_order_schema());
    std::vector<SchemaPruneRequest> requests;
    requests.push_back({"total revenue of orders by region"});
    requests.push_back({"monthly payments trend in 2024"});
    requests.push_back({"ship return custom"});
    requests.push_back({"zebra giraffe"});
    requests.push_back({"how many orders_12 per attr", {}, {"Customers_2"}, {"shipments_4.unit_price", "attr_3_returns"}});
    requests.push_back({"sales of items", {{"items", "order_items line"}, {"sales", "amount"}}});
    std::ostringstream out;
    for (const auto& request : requests) {
        const auto pruned = prune_schema_value_for_goal(schema, request);
        out << "== " << request.goal << "\n" << pruned.schema_json << "\n" << pruned.summary << "\n";
        for (const auto& t : pruned.kept_tables) out << "kept " << t << "\n";
        for (const auto& t : pruned.dropped_tables) out << "dropped " << t << "\n";
        for (const auto& [t, why] : pruned.reasons) out << "reason " << t << ": " << why << "\n";
    }
    return out.str();
}

namespace {

TEST(PruneOrder, EveryQuestionPrunesAsRecorded) {
    std::ifstream in(std::string(KORVU_TEST_DIR) + "/prune_order_cases.txt");
    ASSERT_TRUE(in) << "prune_order_cases.txt missing";
    std::stringstream recorded;
    recorded << in.rdbuf();
    EXPECT_EQ(prune_order_cases_text(), recorded.str());
}

}  // namespace
}  // namespace korvu::testing
