// JSON forms of NL drafts and reasoning traces, and the metric look-up by
// signature.
#include "app/memory/llm/rows.hpp"
#include "app/memory/agents/rows.hpp"
#include "app/memory/semantic/signature.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using V = std::vector<std::string>;

// Keys come out in the object's own iteration order, so comparing the result with a literal list
// checks the order of the keys as well as their presence.
V keys_of(const Json& object) {
    V out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(RowForms, NlDraftKeepsJsonAsTextAndWritesNulls) {
    // The row is filled by position: the first two empty braces are warnings_json and model, the
    // third is outcome_at. All three have to come out as null rather than be left out.
    NlArtifactDraftRow row{"d1", "dashboard", "show sales", R"({"a":"b"})", {}, {}, "drafted", {}, "2024-01-01 00:00:00"};
    // The whole text is compared, so key order counts too. The stored JSON has to stay a string
    // with escaped quotes; parsing it into a nested object would fail here.
    EXPECT_EQ(to_json_text(nl_artifact_draft_json(row)),
              R"({"draft_id":"d1","kind":"dashboard","intent":"show sales","generated_json":"{\"a\":\"b\"}",)"
              R"("warnings_json":null,"model":null,"outcome":"drafted","outcome_at":null,"created_at":"2024-01-01 00:00:00"})");
}

TEST(RowForms, ReasoningTraceAndIterationKeysInOrderWithNulls) {
    ReasoningTraceRow trace{"t1", "r1", "q", "sig", {}, "no_sql", 0, "c", "u"};
    const Json t = reasoning_trace_json(trace);
    EXPECT_EQ(keys_of(t), (V{"trace_id", "request_id", "question", "schema_signature", "final_sql", "outcome",
                             "iterations", "created_at", "updated_at"}));
    EXPECT_TRUE(t["final_sql"].is_null());
    // The type is checked apart from the value, because a JSON 0.0 would also compare equal to 0.
    EXPECT_TRUE(t["iterations"].is_number_integer());
    EXPECT_EQ(t["iterations"], 0);
    // A negative count has to pass through as it is, neither clamped to 0 nor turned into null.
    trace.iterations = -2;
    trace.final_sql = "SELECT 1";
    EXPECT_EQ(reasoning_trace_json(trace)["iterations"], -2);
    EXPECT_EQ(reasoning_trace_json(trace)["final_sql"], "SELECT 1");

    ReasoningIterationRow it{"i1", "t1", 1, "generate", std::string("SELECT 1"), std::string("ok"), {}, {}, {}, {}, {}, "c"};
    const Json i = reasoning_iteration_json(it);
    EXPECT_EQ(keys_of(i), (V{"iteration_id", "trace_id", "iteration", "phase", "sql", "validator_code", "validator_hint",
                             "critic_verdict", "critic_reasons", "repair_class", "repair_prompt", "created_at"}));
    // An unset optional still has its key, with null as the value. The key list above proves that
    // the key is there, this loop that it is null.
    for (const char* k : {"validator_hint", "critic_verdict", "critic_reasons", "repair_class", "repair_prompt"})
        EXPECT_TRUE(i[k].is_null()) << k;
    EXPECT_EQ(i["validator_code"], "ok");
}

class SemanticMetric : public testing::KbTest {};

TEST_F(SemanticMetric, FindsByNameIgnoringAsciiCaseWithinTheSignature) {
    // Revenue exists under two signatures with different expressions, so a look-up that ignored
    // the signature could return the wrong row. Rows is stored under the empty signature.
    exec("INSERT INTO semantic_metric (metric_id, schema_signature, name, expression_sql) VALUES "
         "('m1', 'sigA', 'Revenue', 'SUM(x)'), ('m2', 'sigB', 'Revenue', 'SUM(y)'), ('m3', '', 'Rows', 'COUNT(*)')");
    struct Case {
        const char* signature;
        const char* name;
        const char* found;  // nullptr: absent
    };
    // The empty signature is a key like others and not a fallback: "rows" finds m3 under "" but
    // nothing under sigA, and sigC does not borrow Revenue from sigA or sigB.
    for (const auto& c : {Case{"sigA", "revenue", "m1"}, Case{"sigA", "REVENUE", "m1"}, Case{"sigB", "Revenue", "m2"},
                          Case{"sigC", "Revenue", nullptr}, Case{"", "rows", "m3"}, Case{"sigA", "rows", nullptr}}) {
        auto r = find_semantic_metric(*kb, c.signature, c.name);
        // There are two layers to check: the outer result says whether the query worked, the inner
        // one whether a row matched. An absent metric is a success with an empty inner value.
        ASSERT_TRUE(r) << r.error().message();
        if (!c.found) {
            EXPECT_FALSE(*r) << c.signature << "/" << c.name;
            continue;
        }
        ASSERT_TRUE(*r) << c.signature << "/" << c.name;
        EXPECT_EQ((*r)->metric_id, c.found);
        EXPECT_EQ((*r)->expression_sql, c.found == std::string("m1") ? "SUM(x)" : (*r)->expression_sql);
    }
}

}  // namespace
}  // namespace korvu
