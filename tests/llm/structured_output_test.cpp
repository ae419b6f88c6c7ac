// The four contract documents as the validator applies them, and the reading
// of a model's answer against them.
#include <gtest/gtest.h>

#include "app/llm/structured_output.hpp"

namespace korvu::llm {
namespace {

// The check compares just whether a value came back, so a row marked false passes whatever the
// complaint says. The texts are pinned in the next test.
TEST(StructuredOutput, ContractCases) {
    struct Case {
        const char* contract;
        const char* answer;
        bool valid;
    };
    // Many rows are near twins, so that one difference decides the outcome: a max_depth of 64
    // passes and 65 fails, which makes 64 the inclusive top. The two mapping rows differ only in
    // their layers, raw to silver against silver to raw.
    const Case cases[] = {
        {"wrangle_patch_v1", R"({"casts": []})", true},
        {"wrangle_patch_v1", R"({})", false},
        {"wrangle_patch_v1", R"({"reshapes": [{"op": "fill_nulls", "column": "a", "fill_value": null}]})", true},
        {"wrangle_patch_v1", R"({"reshapes": [{"op": "explode", "column": "a"}]})", false},
        {"dq_rule_v1", R"({"scope": "global", "expectations": []})", false},
        {"dq_rule_v1", R"({"scope": "global", "expectations": [{"id": "e1", "expectation": "between"}]})", true},
        {"dq_rule_v1", R"({"scope": "", "expectations": [{"id": "e1", "expectation": "unique"}]})", false},
        {"pipeline_spec_v2", R"({"version": 1, "nodes": [{"id": "a", "kind": "sql"}], "edges": []})", false},
        {"pipeline_spec_v2", R"({"version": 2, "nodes": [{"id": "a", "kind": "sql"}], "edges": []})", true},
        {"pipeline_spec_v2", R"({"version": 2, "nodes": [], "edges": []})", false},
        {"pipeline_spec_v2",
         R"({"version": 2, "dag_limits": {"max_depth": 64}, "nodes": [{"id": "a", "kind": "sql"}], "edges": []})", true},
        {"pipeline_spec_v2",
         R"({"version": 2, "dag_limits": {"max_depth": 65}, "nodes": [{"id": "a", "kind": "sql"}], "edges": []})", false},
        {"pipeline_spec_v2", R"({"version": 2, "nodes": [{"id": "a", "kind": "sql", "_rationale": "why"}], "edges": []})",
         true},
        {"mapping_spec_v1",
         R"({"mapping_id": "m_1", "version": 1, "source": {"dataset_id": "s", "layer": "raw"},
             "target": {"dataset_id": "t", "layer": "silver"}, "transforms": [], "validation": {"rules": []},
             "quarantine": {"mode": "off"}, "merge": {"strategy": "append"}})",
         true},
        {"mapping_spec_v1",
         R"({"mapping_id": "m_1", "version": 1, "source": {"dataset_id": "s", "layer": "silver"},
             "target": {"dataset_id": "t", "layer": "raw"}, "transforms": [], "validation": {"rules": []},
             "quarantine": {"mode": "off"}, "merge": {"strategy": "append"}})",
         false},
    };
    for (const auto& c : cases) {
        auto r = validate_structured_output(c.contract, c.answer);
        // The error is read only when there is no value, because the conditional picks "ok"
        // otherwise.
        EXPECT_EQ(r.has_value(), c.valid) << c.contract << " " << c.answer << " -> "
                                          << (r ? std::string("ok") : r.error().message());
    }
}

TEST(StructuredOutput, FailureTexts) {
    // The contract is checked before the answer is read.
    auto unknown = validate_structured_output("DQ_RULE_V1", "not json");
    ASSERT_FALSE(unknown);
    // Ids match by case: the lower-case spelling is a known contract. The message repeats the id
    // as it was given.
    EXPECT_EQ(unknown.error().message(), "unknown NL contract id: DQ_RULE_V1");

    auto not_json = validate_structured_output("dq_rule_v1", "{oops");
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.error().message().starts_with("response was not valid JSON: ")) << not_json.error().message();

    // Twelve bad expectations give more than eight complaints; eight are kept.
    Json many = Json::object();
    many["scope"] = "global";
    many["expectations"] = Json::array();
    // Each entry has an empty id and an expectation outside the contract, while the scope is
    // valid, so the complaints come from the list.
    for (int i = 0; i < 12; ++i) many["expectations"].push_back(Json{{"id", ""}, {"expectation", "nope"}});
    auto capped = validate_structured_output("dq_rule_v1", many.dump());
    ASSERT_FALSE(capped);
    const auto& text = capped.error().message();
    std::size_t separators = 0;
    // Eight complaints joined by "; " have seven separators. Stepping two characters past each hit
    // avoids finding it again, and the count holds as long as no complaint contains "; " itself.
    for (std::size_t at = text.find("; "); at != std::string::npos; at = text.find("; ", at + 2)) ++separators;
    EXPECT_EQ(separators, 7u) << text;
}

TEST(StructuredOutput, ParseFindsTheObjectInProseAndKeepsKeyOrder) {
    auto r = parse_structured_llm_output(
        "Here it is:\n```json\n{\"scope\":\"global\",\"zeta\":1,\"expectations\":[{\"id\":\"e\",\"expectation\":\"unique\"}]}\n```",
        "dq_rule_v1");
    ASSERT_TRUE(r) << r.error().message();
    // With sorted keys "expectations" would come first. Seeing "scope" and then "zeta" shows that
    // the order of the answer survives, and also that a key outside the contract does not fail it.
    EXPECT_EQ(r->begin().key(), "scope");
    EXPECT_EQ(std::next(r->begin()).key(), "zeta");

    // The array is valid JSON, yet an answer must be an object.
    auto array = parse_structured_llm_output("[1, 2]", "wrangle_patch_v1");
    ASSERT_FALSE(array);
    auto none = parse_structured_llm_output("no json here", "wrangle_patch_v1");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "LLM response did not contain valid JSON object");
}

TEST(StructuredOutput, DocumentsAreFourExactNames) {
    for (const char* name : {"wrangle_patch_v1", "mapping_spec_v1", "dq_rule_v1", "pipeline_spec_v2"}) {
        auto doc = nl_contract_document(name);
        ASSERT_TRUE(doc) << name;
        auto parsed = Json::parse(*doc);
        // A sorted object would begin with "$id", which comes before "$schema", so this also needs
        // a Json type that keeps the order of the text.
        EXPECT_EQ(parsed.begin().key(), "$schema");
        EXPECT_TRUE(parsed["$id"].get<std::string>().ends_with(std::string("/schemas/") + name + ".schema.json"));
        // The whole dump is searched as text, so the word is barred at every depth of the
        // document.
        EXPECT_EQ(parsed.dump().find("additionalProperties"), std::string::npos);
    }
    EXPECT_FALSE(nl_contract_document("Dq_rule_v1"));
    EXPECT_FALSE(nl_contract_document("odcs_v3"));
}

}  // namespace
}  // namespace korvu::llm
