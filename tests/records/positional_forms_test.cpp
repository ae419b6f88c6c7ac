// Records whose positional order, droppable trailing elements and closed
// key sets are fixed with their commands: each row reads one value and
// names the exact outcome, so a declaration that drifts in order, presence
// or name shows here.
#include <gtest/gtest.h>

#include <functional>

#include "app/records/agent_requests.hpp"
#include "app/records/input_forms.hpp"
#include "app/records/llm_forms.hpp"
#include "app/records/mcp_forms.hpp"
#include "app/records/operator_forms.hpp"

namespace korvu::records {
namespace {

using Reader = std::function<std::string(const Json&)>;

// Checks how JSON arrays and objects decode into many different records, and with which exact
// error. This template hides the record type: it returns a Reader that decodes into T, drops the
// value and gives back the error text, or empty text on success. One table can therefore mix all
// the records, and a single loop parses, reads and compares each row. The second test decodes
// short inputs directly, because the table cannot show which values the missing fields took.
template <class T>
Reader reader() {
    return [](const Json& v) {
        auto r = decode<T>(v);
        return r ? std::string() : r.error();
    };
}

// Rows fill these members by position, and three of them are plain C strings, so a reordering
// would still compile while giving the wrong meaning to the texts.
struct Row {
    // Used in the failure message alone. The type that gets decoded comes from read, so the two
    // have to be changed together.
    const char* record;
    Reader read;
    const char* json;
    const char* error;  // empty: reads
};

// A short array reads only if the fields it does not reach may be dropped. The length in the error
// is the index of the first required field left unfilled, not always the array's size: ["g"] for
// PublishTargetSpec reports 2, because catalog at index 1 has a default and database at index 2
// does not. Accepting null is a separate matter from being droppable: IngestRegistrationInput
// takes null in its last three places, yet eight elements fail and nine read. Elements beyond the
// last field give "expected fewer elements in array".
TEST(PositionalForms, EveryRecordByItsDeclaration) {
    // Object rows follow other rules than array rows. UnifiedProposalListFilter reads from {} but
    // not from [], since a key may be absent where an element may not. A default covers absence
    // and not null, so a null pollPath or timeoutSecs is refused. Keys match by case: Run_id does
    // not count as run_id, which is then missing. SinkProfileInput ignores an extra key, while
    // VisualizationHint and DriftPolicy refuse one and list the names they know, joined by "or"
    // when there are two and after "one of" when there are three.
    const std::vector<Row> rows = {
        {"AgentStepApprovalRequest", reader<AgentStepApprovalRequest>(), R"(["r",1])",
         "invalid length 2, expected struct AgentStepApprovalRequest with 3 elements"},
        {"AgentStepApprovalRequest", reader<AgentStepApprovalRequest>(), R"(["r",-9223372036854775808,true])", ""},
        {"AgentStepApprovalRequest", reader<AgentStepApprovalRequest>(), R"({"Run_id":"r","step_index":1,"approved":true})",
         "missing field `run_id`"},
        {"CustomerExecutorPollInput", reader<CustomerExecutorPollInput>(), R"(["b","j"])", ""},
        {"CustomerExecutorPollInput", reader<CustomerExecutorPollInput>(), R"(["b"])",
         "invalid length 1, expected struct CustomerExecutorPollInput with 5 elements"},
        {"CustomerExecutorPollInput", reader<CustomerExecutorPollInput>(), R"({"baseUrl":"b","jobId":"j","pollPath":null})",
         "invalid type: null, expected a string"},
        {"CustomerExecutorPollInput", reader<CustomerExecutorPollInput>(), R"({"baseUrl":"b","jobId":"j","timeoutSecs":null})",
         "invalid type: null, expected u64"},
        {"IngestRegistrationInput", reader<IngestRegistrationInput>(), R"(["r","d","s","m","c","f",null,null])",
         "invalid length 8, expected struct IngestRegistrationInput with 9 elements"},
        {"IngestRegistrationInput", reader<IngestRegistrationInput>(), R"(["r","d","s","m","c","f",null,null,null])", ""},
        {"SinkProfileInput", reader<SinkProfileInput>(), R"(["p","n",null,"l","c",null])",
         "invalid length 6, expected struct SinkProfileInput with 7 elements"},
        {"SinkProfileInput", reader<SinkProfileInput>(), R"(["p","n",true,"l","c",null,null])", ""},
        {"SinkProfileInput", reader<SinkProfileInput>(),
         R"({"profileId":"p","name":"n","landingPrefix":"l","curatedPrefix":"c","extra":[1]})", ""},
        {"UnifiedProposalEnqueueInput", reader<UnifiedProposalEnqueueInput>(),
         R"(["q","k","t",null,null,null,null,null,"b","p","a",null])",
         "invalid length 12, expected struct UnifiedProposalEnqueueInput with 13 elements"},
        {"UnifiedProposalEnqueueInput", reader<UnifiedProposalEnqueueInput>(),
         R"(["q","k","t",null,7,null,null,null,"b","p","a",null,null])", ""},
        {"UnifiedProposalListFilter", reader<UnifiedProposalListFilter>(), "{}", ""},
        {"UnifiedProposalListFilter", reader<UnifiedProposalListFilter>(), "[]",
         "invalid length 0, expected struct UnifiedProposalListFilter with 5 elements"},
        {"UnifiedProposalListFilter", reader<UnifiedProposalListFilter>(), "[null,null,null,null,null]", ""},
        {"UnifiedProposalListFilter", reader<UnifiedProposalListFilter>(), R"({"limit":1.0})",
         "invalid type: floating point `1.0`, expected i64"},
        {"PublishTargetSpec", reader<PublishTargetSpec>(), R"(["g"])",
         "invalid length 2, expected struct PublishTargetSpec with 6 elements"},
        {"PublishTargetSpec", reader<PublishTargetSpec>(), R"(["g","c","d","t","f"])", ""},
        {"DecompositionPlan", reader<DecompositionPlan>(), "[]", ""},
        {"DecompositionPlan", reader<DecompositionPlan>(), "[[],[],\"\",1]", "invalid length 4, expected fewer elements in array"},
        {"DecompositionStep", reader<DecompositionStep>(), R"([1.0,"t","i","q"])",
         "invalid type: floating point `1.0`, expected u32"},
        {"DecompositionStep", reader<DecompositionStep>(), R"([-1,"t","i","q"])", "invalid value: integer `-1`, expected u32"},
        {"DecompositionStep", reader<DecompositionStep>(), R"([1,"t","i"])",
         "invalid length 3, expected struct DecompositionStep with 4 elements"},
        {"ReplanDecision", reader<ReplanDecision>(), R"([true,"r"])", ""},
        {"ReplanDecision", reader<ReplanDecision>(), R"([true])", "invalid length 1, expected struct ReplanDecision with 3 elements"},
        {"PlannedToolCall", reader<PlannedToolCall>(), R"(["t","r"])", ""},
        {"PlannedToolCall", reader<PlannedToolCall>(), R"(["t","r",null])", ""},
        {"PlannedToolCall", reader<PlannedToolCall>(), R"(["t"])", "invalid length 1, expected struct PlannedToolCall with 3 elements"},
        {"SemanticModelPayload", reader<SemanticModelPayload>(), "[]", ""},
        {"SemanticModelPayload", reader<SemanticModelPayload>(), "[[],[],\"\",1]",
         "invalid length 4, expected fewer elements in array"},
        {"SemanticModelEntity", reader<SemanticModelEntity>(), R"(["n","t","g"])", ""},
        {"SemanticModelEntity", reader<SemanticModelEntity>(), R"(["n","t"])",
         "invalid length 2, expected struct SemanticModelEntity with 5 elements"},
        {"SemanticRelationship", reader<SemanticRelationship>(), R"(["a","b"])",
         "invalid length 3, expected struct SemanticRelationship with 4 elements"},
        {"SemanticRelationship", reader<SemanticRelationship>(), R"({"from_entity":"a","to_entity":"b","confidence":1})", ""},
        {"VisualizationHint", reader<VisualizationHint>(), R"({"chart":"bar","kind":"x"})",
         "unknown field `kind`, expected one of `metrics`, `breakdowns`, `chart`"},
        {"VisualizationHint", reader<VisualizationHint>(), "[null,null]",
         "invalid length 2, expected struct VisualizationHint with 3 elements"},
        {"DriftPolicy", reader<DriftPolicy>(), R"({"on_breaking":"warn","x":1})",
         "unknown field `x`, expected `on_breaking` or `on_compatible`"},
        {"DriftPolicy", reader<DriftPolicy>(), R"(["warn"])", "invalid length 1, expected struct DriftPolicy with 2 elements"},
        {"ConsumptionThreshold", reader<ConsumptionThreshold>(), "[null,null,null]",
         "invalid length 3, expected struct ConsumptionThreshold with 4 elements"},
        {"ConsumptionThreshold", reader<ConsumptionThreshold>(), "[1,2,true,3]", ""},
        {"DescribeDatasetArgs", reader<DescribeDatasetArgs>(), "[]", "invalid length 0, expected struct DescribeDatasetArgs with 1 element"},
        {"ListDatasetsArgs", reader<ListDatasetsArgs>(), "[]", ""},
        {"ListDatasetsArgs", reader<ListDatasetsArgs>(), "[null,null,null]", "invalid length 3, expected fewer elements in array"},
        {"FetchEvidencePackArgs", reader<FetchEvidencePackArgs>(), R"(["q"])", ""},
        {"FetchEvidencePackArgs", reader<FetchEvidencePackArgs>(), "[]",
         "invalid length 0, expected struct FetchEvidencePackArgs with 4 elements"},
        {"FetchEvidencePackArgs", reader<FetchEvidencePackArgs>(), R"(["q",-1])", "invalid value: integer `-1`, expected usize"},
        {"FetchEvidencePackArgs", reader<FetchEvidencePackArgs>(), R"("q")",
         "invalid type: string \"q\", expected struct FetchEvidencePackArgs"},
    };
    for (const auto& row : rows) {
        // The record name and the JSON text together identify the row, as many records appear
        // several times.
        EXPECT_EQ(row.read(Json::parse(row.json)), row.error) << row.record << " " << row.json;
    }
}

// These inputs stop right after the last required field or leave out an optional key, so what is
// checked below comes from the defaults.
TEST(PositionalForms, ShortArraysTakeTheirDefaults) {
    auto poll = decode<CustomerExecutorPollInput>(Json::parse(R"(["b","j"])"));
    ASSERT_TRUE(poll) << poll.error();
    // This path and the 120 seconds below repeat the record's defaults, so changing a default
    // means changing the test as well.
    EXPECT_EQ(poll->poll_path, "/korvudb/v1/customer-run/status");
    EXPECT_FALSE(poll->bearer_token);
    EXPECT_EQ(poll->timeout_secs, 120u);
    // The object form is used because catalog sits second by position: an array could not skip it
    // and still reach database, table and format.
    auto target = decode<PublishTargetSpec>(Json::parse(R"({"catalog_config_name":"g","database":"d","table":"t","format":"f"})"));
    ASSERT_TRUE(target) << target.error();
    // A missing catalog becomes empty text, not an absent value, unlike metadata_pointer on the
    // next line.
    EXPECT_EQ(target->catalog, "");
    EXPECT_FALSE(target->metadata_pointer);
    auto call = decode<PlannedToolCall>(Json::parse(R"(["t","r"])"));
    ASSERT_TRUE(call) << call.error();
    // Left out, the overrides are a JSON null, so code that uses them has to expect null and not
    // an empty object.
    EXPECT_TRUE(call->input_overrides.is_null());
    auto evidence = decode<FetchEvidencePackArgs>(Json::parse(R"(["q"])"));
    ASSERT_TRUE(evidence) << evidence.error();
    // Decoding puts in no limit of its own here; an unset max_nodes is left for the caller to
    // settle.
    EXPECT_FALSE(evidence->max_nodes);
    EXPECT_FALSE(evidence->workspace_id);
    EXPECT_FALSE(evidence->tags);
}

}  // namespace
}  // namespace korvu::records
