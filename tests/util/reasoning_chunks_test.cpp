#include <gtest/gtest.h>

#include "app/memory/agents/eval_cases.hpp"
#include "app/reasoning/reasoning.hpp"
#include "app/util/text_chunks.hpp"

namespace korvu {
namespace {

TEST(UtilReasoning, ValidatorClassesAndFeedback) {
    EXPECT_EQ(parse_validator_failure_class("unknown_table_reference"), RepairClass::UnknownTableReference);
    EXPECT_EQ(parse_validator_failure_class("empty_sql"), RepairClass::EmptySql);
    for (auto code : {std::optional<std::string>("UNKNOWN_TABLE_REFERENCE"), std::optional<std::string>("critic_revise"),
                      std::optional<std::string>("dry_run_failure"), std::optional<std::string>()})
        EXPECT_EQ(parse_validator_failure_class(code), RepairClass::Unclassified) << code.value_or("(none)");
    EXPECT_EQ(format_validator_feedback(RepairClass::DryRunFailure, "relation x does not exist"),
              "Engine dry-run rejected your SQL. Fix the issue reported by the engine and return a revised SELECT.\n"
              "Validator hint: relation x does not exist");
    EXPECT_EQ(format_validator_feedback(RepairClass::DryRunFailure, ""), repair_instruction(RepairClass::DryRunFailure));
    EXPECT_EQ(repair_class_name(RepairClass::Unclassified), "unclassified");
    EXPECT_EQ(reasoning_outcome_name(ReasoningOutcome::DryRunRejected), "dry_run_rejected");
}

TEST(UtilReasoning, EvalSqlExtractionAndMatching) {
    EXPECT_EQ(extract_eval_sql("Sure:\n```sql\nSELECT 1\n```\nmore text"), "SELECT 1");
    EXPECT_EQ(extract_eval_sql("Sure:\n```sql\nSELECT 1\n"), "Sure:\nSELECT 1");
    EXPECT_EQ(extract_eval_sql("```sql\r\nSELECT a\r\nFROM t\r\n"), "SELECT a\nFROM t");
    EXPECT_EQ(extract_eval_sql("SELECT 2"), "SELECT 2");

    EXPECT_TRUE(eval_sql_matches("select   *\nfrom T", "SELECT * FROM t"));
    EXPECT_FALSE(eval_sql_matches("SELECT * FROM t;", "SELECT * FROM t"));
    EXPECT_TRUE(eval_sql_matches("SELECT 1", ""));
    EXPECT_FALSE(eval_sql_matches("-- Error: cannot answer", ""));
    EXPECT_FALSE(eval_sql_matches("", ""));
    EXPECT_EQ(to_json_text(NlSqlEvalCase{"c1", "q", "sig", "SELECT 1", "basic", "2024"}.to_json()),
              R"({"case_id":"c1","question":"q","schema_signature":"sig","expected_sql":"SELECT 1",)"
              R"("category":"basic","created_at":"2024"})");
}

std::vector<std::size_t> chunk_sizes(const std::vector<TextChunk>& chunks) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].index, i);
        out.push_back(chunks[i].text.size());
    }
    return out;
}

TEST(UtilTextChunks, ChunksByCharacters) {
    auto one = chunk_text("  abc  ", 10);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].text, "abc");
    EXPECT_TRUE(chunk_text(" \n\t ", 10).empty());

    const std::string long_text(20000, 'x');
    EXPECT_EQ(chunk_sizes(chunk_text(long_text, 0)).front(), 64u);
    EXPECT_EQ(chunk_sizes(chunk_text(long_text, 10)).front(), 64u);
    EXPECT_EQ(chunk_sizes(chunk_text(long_text, 100000)).front(), 8192u);
    EXPECT_EQ(chunk_sizes(chunk_text(std::string(130, 'a'), 64)), (std::vector<std::size_t>{64, 64, 2}));

    // A blank piece in the middle is dropped; the next piece takes its number.
    const std::string gap = std::string(64, 'a') + std::string(64, ' ') + std::string(10, 'b');
    auto gapped = chunk_text(gap, 64);
    ASSERT_EQ(gapped.size(), 2u);
    EXPECT_EQ(gapped[1].index, 1u);
    EXPECT_EQ(gapped[1].text, std::string(10, 'b'));

    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "€";
    auto w = chunk_text(wide, 64);
    EXPECT_EQ(chunk_sizes(w), (std::vector<std::size_t>{192, 108}));
}

TEST(UtilTextChunks, EmbeddingModelsTagsAndRuleText) {
    auto base = resolve_embedding_model("bge-base-en-v1.5");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->dim, 768u);
    EXPECT_EQ(base->revision, "1");
    EXPECT_FALSE(base->initialized);
    EXPECT_EQ(resolve_embedding_model("bge-small-en-v1.5")->dim, 384u);
    EXPECT_EQ(resolve_embedding_model("BGE-small-en-v1.5").error().message(),
              "unknown embedding model id: BGE-small-en-v1.5");
    EXPECT_FALSE(base->embed_batch({"x"}));
    EXPECT_EQ(to_json_text(KnownEmbeddingModel{"m", 384, 130, false}.to_json()),
              R"({"model_id":"m","dim":384,"approx_mb":130,"initialized":false})");

    EXPECT_EQ(index_doc_tags("silver", R"([" pii ","",3,"finance"])"),
              (std::vector<std::string>{"layer:silver", "pii", "finance"}));
    EXPECT_TRUE(index_doc_tags("", "not json").empty());

    EXPECT_EQ(dq_rule_embedding_text(
                  "orders_not_null",
                  R"({"scope":"table","expectations":[{"expectation":"not_null","column":"id"},{"column":"amount"}]})",
                  "error"),
              "orders_not_null severity=error scope=table not_null column=id column=amount");
    EXPECT_EQ(dq_rule_embedding_text("orders_not_null", "{bad", "error"), "orders_not_null severity=error");
    // An empty name or expectation is still a part of the join.
    EXPECT_EQ(dq_rule_embedding_text("", R"({"expectations":[{"expectation":""}]})", "warn"), " severity=warn ");
}

}  // namespace
}  // namespace korvu
