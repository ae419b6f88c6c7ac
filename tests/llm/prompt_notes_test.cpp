#include <gtest/gtest.h>

#include "app/llm/prompt_notes.hpp"

namespace korvu {
namespace {

TEST(EnginePromptNotes, ByKind) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"engine_kind":"bigquery"})", "\n### Active engine: BigQuery ###\nUse BigQuery SQL for the listed tables.\n"},
        {R"({"engine_kind":"redshift"})",
         "\n### Active engine: PostgreSQL-compatible ###\nUse dialect-appropriate SQL for the listed tables.\n"},
        {R"({"engine_kind":"local_datafusion","tables":[]})",
         "\n### Active engine: DuckDB ###\nSQL should be valid DuckDB / ANSI SQL for the registered tables.\n"},
        {R"({"engine_kind":"datafusion_lakehouse"})",
         "\n### Active engine: DuckDB ###\nSQL should be valid DuckDB / ANSI SQL for the registered tables.\n"},
        {R"({"engine_kind":"datafusion_local"})",
         "\n### Active engine: DuckDB ###\nSQL should be valid DuckDB / ANSI SQL for the registered tables.\n"},
        {R"({"engine_kind":"rest_json"})",
         "\n### Active engine: REST JSON snapshot (DuckDB) ###\nData came from a single HTTP GET at connect time; it "
         "does not refresh until the user reconnects. Use DuckDB / ANSI SQL on the registered table name. Nested JSON "
         "objects were flattened to string columns.\n"},
        {R"({"engine_kind":"trino"})", "\n### Active engine: trino ###\nMatch query text to this backend.\n"},
        {R"({"engine_kind":"MongoDB"})", "\n### Active engine: MongoDB ###\nMatch query text to this backend.\n"},
        {R"({"engine_kind":42})", ""},
        {R"({"tables":[{"name":"t"}]})", ""},
        {"not json", ""},
    };
    for (const auto& [schema, note] : cases) EXPECT_EQ(engine_prompt_notes(schema), note) << schema;
    EXPECT_TRUE(engine_prompt_notes(R"({"engine_kind":"mongodb"})").starts_with("\n### Active engine: MongoDB ###\nUse ONLY"));
    EXPECT_TRUE(engine_prompt_notes(R"({"engine_kind":"local_stub"})").find("`eval_fixture`") != std::string::npos);
}

TEST(ModeContractText, ByModeAndTemporalIntent) {
    EXPECT_EQ(mode_contract_text(AnalysisMode::Default, true), "");
    EXPECT_EQ(mode_contract_text(AnalysisMode::BasicSql, true), mode_contract_text(AnalysisMode::BasicSql, false));
    EXPECT_TRUE(mode_contract_text(AnalysisMode::AdvancedSql, false).starts_with("\nMode contract: ADVANCED SQL mode."));
    EXPECT_TRUE(mode_contract_text(AnalysisMode::MlAnalytics, false).starts_with("\nMode contract: ML ANALYTICS mode. "));
    EXPECT_TRUE(mode_contract_text(AnalysisMode::MlAnalytics, true)
                    .starts_with("\nMode contract: ML ANALYTICS mode with temporal intent."));
}

TEST(FallbackMlSql, Templates) {
    const std::string orders = R"({"tables":[{"name":"   "},{"name":"orders","columns":[{"name":"id","data_type":"integer"},{"name":"order_date","data_type":"varchar"}]}]})";
    const std::string typed = R"({"tables":[{"name":"ev","columns":[{"name":"id"},{"name":" created ","data_type":"TIMESTAMP"}]}]})";
    const std::string plain = R"({"tables":[{"name":"t","columns":[{"name":"id","data_type":"integer"}]}]})";
    const std::string quoted = R"({"tables":[{"name":"we\"ird"}]})";
    const std::string padded = R"({"tables":[{"name":" ev ","columns":[{"name":"day","data_type":"DATE"}]}]})";
    const std::string lag = "WITH base AS (\n  SELECT *, LAG(1) OVER (ORDER BY {}) AS _lag_1\n  FROM {}\n)\nSELECT * FROM base LIMIT 200";
    auto lag_of = [&](std::string col, std::string table) {
        std::string s = lag;
        s.replace(s.find("{}"), 2, col);
        s.replace(s.find("{}"), 2, table);
        return s;
    };
    auto rownum = [](std::string table) {
        return "WITH base AS (\n  SELECT *, ROW_NUMBER() OVER (ORDER BY 1) AS _row_num\n  FROM " + table +
               "\n)\nSELECT * FROM base LIMIT 200";
    };
    EXPECT_EQ(fallback_ml_sql(orders, AnalysisMode::Default, true), R"(SELECT * FROM "orders" LIMIT 200)");
    EXPECT_EQ(fallback_ml_sql(orders, AnalysisMode::BasicSql, true), R"(SELECT * FROM "orders" LIMIT 200)");
    EXPECT_EQ(fallback_ml_sql(quoted, AnalysisMode::BasicSql, false), R"(SELECT * FROM "we""ird" LIMIT 200)");
    EXPECT_EQ(fallback_ml_sql(orders, AnalysisMode::MlAnalytics, true), lag_of(R"("order_date")", R"("orders")"));
    EXPECT_EQ(fallback_ml_sql(typed, AnalysisMode::MlAnalytics, true), lag_of(R"("created")", R"("ev")"));
    EXPECT_EQ(fallback_ml_sql(plain, AnalysisMode::MlAnalytics, true), rownum(R"("t")"));
    EXPECT_EQ(fallback_ml_sql(orders, AnalysisMode::MlAnalytics, false), rownum(R"("orders")"));
    EXPECT_EQ(fallback_ml_sql(orders, AnalysisMode::AdvancedSql, true), rownum(R"("orders")"));
    // The stored name carries blanks: the exact look-up finds no columns.
    EXPECT_EQ(fallback_ml_sql(padded, AnalysisMode::MlAnalytics, true), rownum(R"("ev")"));
    for (const char* none : {R"({"tables":[]})", R"({"tables":[{"name":" "},{"name":7}]})", "{}", "not json"})
        for (auto mode : {AnalysisMode::Default, AnalysisMode::AdvancedSql, AnalysisMode::MlAnalytics})
            EXPECT_FALSE(fallback_ml_sql(none, mode, true)) << none;
}

}  // namespace
}  // namespace korvu
