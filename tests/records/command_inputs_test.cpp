// Forms of command inputs that no command reads yet: the lakehouse catalog
// configurations, the operator-plane and sync inputs, workbench arguments,
// schedule entries and data-quality drafts. Each is read in its object and
// positional forms, with the exact error of each kind, and comes back whole
// from its own writer.
#include <gtest/gtest.h>

#include "app/records/input_forms.hpp"
#include "app/records/json_text.hpp"
#include "app/records/lakehouse_forms.hpp"
#include "app/records/operator_forms.hpp"
#include "app/records/pipeline_forms.hpp"
#include "app/records/workbench_forms.hpp"
#include "tests/records/form_tables.hpp"

namespace korvu {
namespace {

using Row = testing::FormRow;
using testing::round_trip;
using testing::text_table;
using testing::value_table;

// Errors from configuration text end with a line and column; for a bad number the column is that
// of its last character, so -5 ends at column 51. Keys a form does not know are skipped with their
// whole value, and when several fields are missing the first in declared order is named.
TEST(LakehouseCatalogConfigs, ReadFromConfigurationText) {
    // A string where the timeout belongs is shown as [REDACTED], because a token put under the
    // wrong key would otherwise end up in the error text. An empty pat passes, since reading
    // checks only the shape.
    text_table<UnityCatalogConfig>({
        {"two keys", R"({"workspace_url":"https://w","pat":"p"})", ""},
        {"null timeout", R"({"workspace_url":"w","pat":"p","timeout_seconds":null})", ""},
        {"empty pat reads", R"({"workspace_url":"w","pat":""})", ""},
        {"negative timeout", R"({"workspace_url":"w","pat":"p","timeout_seconds":-5})",
         "invalid value: integer `-5`, expected u64 at line 1 column 51"},
        {"fraction timeout", R"({"workspace_url":"w","pat":"p","timeout_seconds":2.5})",
         "invalid type: floating point `2.5`, expected u64 at line 1 column 52"},
        {"token in the timeout", R"({"workspace_url":"w","pat":"p","timeout_seconds":"dapi0123456789"})",
         "invalid type: string \"[REDACTED]\", expected u64 at line 1 column 65"},
        {"no pat", R"({"workspace_url":"w"})", "missing field `pat` at line 1 column 21"},
        {"neither", R"({"other":[1,{"x":null}]})", "missing field `workspace_url` at line 1 column 24"},
        {"short array", R"(["w"])", "invalid length 1, expected struct UnityCatalogConfig with 3 elements at line 1 column 5"},
        {"surplus element", R"(["w","p",30,1])", "trailing characters at line 1 column 13"},
        {"blank", "  ", "EOF while parsing a value at line 1 column 2"},
        {"text after", R"({"workspace_url":"w","pat":"p"} x)", "trailing characters at line 1 column 33"},
    });
    text_table<BigLakeCatalogConfig>({
        {"four keys", R"({"project_id":"p","location":"l","catalog_id":"c","access_token":"t"})", ""},
        {"location first missing", R"({"project_id":"p","catalog_id":"c"})",
         "missing field `location` at line 1 column 35"},
        {"short array", R"(["p","l","c"])",
         "invalid length 3, expected struct BigLakeCatalogConfig with 6 elements at line 1 column 13"},
    });
    // Three of six elements are enough here, because the last three may be left off the end; two
    // are not, since the secret is then missing. A repeated known key is an error even when both
    // values are equal.
    text_table<GlueCatalogConfig>({
        {"array of three", R"(["us-east-1","AKIA","s3cr3t"])", ""},
        {"array of two", R"(["us-east-1","AKIA"])",
         "invalid length 2, expected struct GlueCatalogConfig with 6 elements at line 1 column 20"},
        {"null region", R"({"region":null})", "invalid type: null, expected a string at line 1 column 14"},
        {"twice catalog_id", R"({"catalog_id":"a","catalog_id":"a"})", "duplicate field `catalog_id` at line 1 column 31"},
        {"not a record", "7", "invalid type: integer `7`, expected struct GlueCatalogConfig at line 1 column 1"},
    });
    // The browsing commands' record has the same keys under its own name.
    value_table<GlueCatalogConfigInput>({
        {"two elements", R"(["r","a"])", "invalid length 2, expected struct GlueCatalogConfigInput with 6 elements"},
        {"secret as a list element", R"(["r","a",["wJalrXUtnFEMI"]])", "invalid type: sequence, expected a string"},
        {"key id where text goes", R"({"region":"r","access_key_id":"a","secret_access_key":"s","endpoint":5})",
         "invalid type: integer `5`, expected a string"},
    });

    // Zero is a given timeout and must not be taken for an absent one.
    auto unity = records::decode_text<UnityCatalogConfig>(R"({"workspace_url":"w","pat":"p","timeout_seconds":0})");
    ASSERT_TRUE(unity) << unity.error();
    EXPECT_EQ(unity->timeout_seconds, 0u);
    // The unknown key appears twice with different values and still reads: duplicates count only
    // for keys the record knows. The line break inside the raw string is plain JSON whitespace,
    // and the null endpoint becomes an empty optional.
    auto glue = records::decode_text<GlueCatalogConfig>(R"({"region":"r","access_key_id":"a","secret_access_key":"s",
        "endpoint":null,"extra":{"deep":[1,2]},"extra":3})");
    ASSERT_TRUE(glue) << glue.error();
    // The inner parentheses are required: braces do not shield commas from the preprocessor, and
    // EXPECT_EQ would see too many arguments.
    EXPECT_EQ(*glue, (GlueCatalogConfig{"r", "a", "s", std::nullopt, std::nullopt, std::nullopt}));

    round_trip(UnityCatalogConfig{"w", "p", 45});
    round_trip(BigLakeCatalogConfig{"p", "l", "c", "t", "http://127.0.0.1:9", std::nullopt});
    round_trip(GlueCatalogConfig{"r", "a", "s", "tok", "http://127.0.0.1:1", "cat"});
    EXPECT_EQ(records::to_text(UnityCatalogConfig{"w", "p", std::nullopt}),
              R"({"workspace_url":"w","pat":"p","timeout_seconds":null})");
}

TEST(OperatorInputs, ProposalsAndPolicies) {
    // Integers must be written as integers: 12.0 is refused although whole, and
    // 9223372036854775808 is refused as one above the i64 maximum. An array has to hold all six
    // positions, with null for each optional left open. The status is any string at this stage, as
    // "Approved" and "approved" both read.
    value_table<UnifiedProposalDecisionInput>({
        {"two keys", R"({"proposalId":-1,"status":"Approved"})", ""},
        {"array with nulls", R"([5,"approved",null,null,null,null])", ""},
        {"short array", R"([5,"approved"])", "invalid length 2, expected struct UnifiedProposalDecisionInput with 6 elements"},
        {"revision as text", R"({"proposalId":1,"status":"s","revisionIndex":"2"})", "invalid type: string \"2\", expected i64"},
        {"whole float", R"({"proposalId":12.0,"status":"s"})", "invalid type: floating point `12.0`, expected i64"},
        {"id as text", R"({"proposalId":"12","status":"s"})", "invalid type: string \"12\", expected i64"},
        {"above i64", R"({"proposalId":9223372036854775808,"status":"s"})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"null status", R"({"proposalId":1,"status":null})", "invalid type: null, expected a string"},
        {"snake case id", R"({"proposal_id":1,"status":"s"})", "missing field `proposalId`"},
    });
    value_table<UnifiedProposalReviseInput>({
        {"no optional texts", R"({"proposalId":1,"beforeJson":"{}","proposedJson":"{}","afterPreviewJson":"{}"})", ""},
        {"missing in order", R"({"proposalId":1,"afterPreviewJson":"{}"})", "missing field `beforeJson`"},
    });
    value_table<PolicyDefineInput>({{"empty", "{}", "missing field `policyId`"}});
    // A record of one field still needs its object or array around it: the bare string is refused.
    // For values already parsed a surplus element reports the length, where text input says
    // trailing characters.
    value_table<PolicyCompileInput>({
        {"bare string", R"("{}")", "invalid type: string \"{}\", expected struct PolicyCompileInput"},
        {"empty array", "[]", "invalid length 0, expected struct PolicyCompileInput with 1 element"},
        {"two strings", R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
    });
    // The owner is optional, as the round trip below shows, yet an array must still give it a
    // place.
    value_table<PolicyCheckInput>({
        {"owner as number", R"({"policySourceJson":"{}","kind":"k","riskTier":"high","owner":7})",
         "invalid type: integer `7`, expected a string"},
        {"owner element missing", R"(["{}","k","high"])", "invalid length 3, expected struct PolicyCheckInput with 4 elements"},
    });
    // Null stands for an absent limit in both forms, but in the array it cannot be left off the
    // end. The limit text "10" appears in full in its error, unlike the redacted time-outs.
    value_table<PolicySimulateInput>({
        {"null limit", R"({"policySourceJson":"{}","limit":null})", ""},
        {"string and null", R"(["{}",null])", ""},
        {"string alone", R"(["{}"])", "invalid length 1, expected struct PolicySimulateInput with 2 elements"},
        {"fraction limit", R"({"policySourceJson":"{}","limit":2.5})", "invalid type: floating point `2.5`, expected i64"},
        {"text limit", R"({"policySourceJson":"{}","limit":"10"})", "invalid type: string \"10\", expected i64"},
    });
    // 1e3 parses as a floating number, so it is refused and shown as 1000.0 although its value is
    // whole.
    value_table<UnifiedProposalListFilter>({
        {"empty", "{}", ""},
        {"all five as elements", R"([null,null,null,null,3])", ""},
        {"limit as float", R"({"limit":1e3})", "invalid type: floating point `1000.0`, expected i64"},
        {"short array", R"([null])", "invalid length 1, expected struct UnifiedProposalListFilter with 5 elements"},
    });
    round_trip(UnifiedProposalDecisionInput{7, "rejected", "me", std::nullopt, "too wide"});
    // The sixth value is the revision index; the line above leaves it to its default, so the
    // record is written and read both with and without it.
    round_trip(UnifiedProposalDecisionInput{7, "approved", "me", std::nullopt, std::nullopt, 3});
    round_trip(UnifiedProposalReviseInput{7, "{}", R"({"a":1})", "{}", std::nullopt, "{}"});
    round_trip(PolicyDefineInput{"p1", "Policy", R"({"deny_kinds":[]})"});
    round_trip(PolicyCompileInput{"{}"});
    round_trip(PolicyCheckInput{"{}", "sql_patch", "HIGH", std::nullopt});
    round_trip(PolicySimulateInput{"{}", -5});
    round_trip(UnifiedProposalListFilter{"pending", std::nullopt, "low", std::nullopt, 50});
}

TEST(OperatorInputs, SyncAndAlerts) {
    value_table<SyncRemoteOriginInput>({
        {"two keys", R"({"originKind":"git","remoteUrl":"u"})", ""},
        {"snake case", R"({"origin_kind":"git","remote_url":"u"})", "missing field `originKind`"},
        {"three elements", R"(["git","u",null])", "invalid length 3, expected struct SyncRemoteOriginInput with 4 elements"},
    });
    // An empty object and [null] both mean no actor, while an empty array fails for lacking its
    // one position.
    value_table<SyncActorInput>({
        {"empty object", "{}", ""},
        {"only null", "[null]", ""},
        {"empty array", "[]", "invalid length 0, expected struct SyncActorInput with 1 element"},
        {"actor as number", R"({"actor":3})", "invalid type: integer `3`, expected a string"},
    });
    // Reading holds the resolution to no fixed list of words: " Merge ", padded and capitalised,
    // raises no error.
    value_table<SyncConflictResolutionInput>({
        {"any word", R"({"conflictId":"c","resolution":" Merge "})", ""},
        {"no id", R"({"resolution":"merge"})", "missing field `conflictId`"},
    });
    // An empty list reads, so a caller cannot count on there being an address. Redaction covers
    // the string given in place of the list; a number inside the list is shown as it is.
    value_table<DataopsWebhookDispatchInput>({
        {"empty list", R"({"urls":[],"title":"t","body":"b"})", ""},
        {"nothing", "{}", "missing field `urls`"},
        // The address is the secret: a single one in place of the list is not shown.
        {"one address", R"({"urls":"https://hooks.example/T000/B000/XXXX","title":"t","body":"b"})",
         "invalid type: string \"[REDACTED]\", expected a sequence"},
        {"number in the list", R"({"urls":[1],"title":"t","body":"b"})", "invalid type: integer `1`, expected a string"},
    });
    round_trip(SyncRemoteOriginInput{"git", "https://example/r.git", std::nullopt, "git-native"});
    round_trip(SyncActorInput{});
    round_trip(SyncConflictResolutionInput{"c1", "keep_mine"});
    round_trip(DataopsWebhookDispatchInput{{"https://a", "https://b"}, "t", "b"});
}

TEST(WorkbenchInputs, SavedQueriesPointersSamplesAndPolls) {
    // Tags must be present even when there are none, while a new query simply omits its id. In the
    // array the id comes first and cannot be left out, so null holds its place.
    value_table<SqlLabSavePayload>({
        {"new query", R"({"name":"n","tags":[],"sql":"select 1"})", ""},
        {"no tags", R"({"name":"n","sql":"s"})", "missing field `tags`"},
        {"neither name nor sql", R"({"tags":[]})", "missing field `name`"},
        {"tags as text", R"({"name":"n","tags":"a","sql":"s"})", "invalid type: string \"a\", expected a sequence"},
        {"fraction id", R"({"id":7.5,"name":"n","tags":[],"sql":"s"})", "invalid type: floating point `7.5`, expected i64"},
        {"three elements", R"([null,"n",[]])", "invalid length 3, expected struct SqlLabSavePayload with 4 elements"},
        {"five elements", R"([null,"n",[],"s",1])", "invalid length 5, expected fewer elements in array"},
    });
    // The optional third position needs its null. The padded " Curated " raises no error of its
    // own: the missing path is what gets reported.
    value_table<MaterializationPointerRequest>({
        {"two and null", R"(["curated","a/b",null])", ""},
        {"two strings", R"(["curated","a/b"])", "invalid length 2, expected struct MaterializationPointerRequest with 3 elements"},
        {"no path", R"({"layer":" Curated "})", "missing field `relativePath`"},
    });
    value_table<TestByocRegistrationSampleInput>({
        {"missing in order", R"({"outputSchemaJson":"{}"})", "missing field `entrypoint`"},
        {"not a record", "true", "invalid type: boolean `true`, expected struct TestByocRegistrationSampleInput"},
    });
    // The last three fields have defaults, so two elements are enough. A default serves only for
    // an absent key: an explicit null for pollPath is a type error.
    value_table<CustomerExecutorPollInput>({
        {"two elements", R"(["https://x","job"])", ""},
        {"null path", R"({"baseUrl":"b","jobId":"j","pollPath":null})", "invalid type: null, expected a string"},
        {"negative time-out", R"({"baseUrl":"b","jobId":"j","timeoutSecs":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"token in the time-out", R"({"baseUrl":"b","jobId":"j","timeoutSecs":"eyJ0eXAi"})",
         "invalid type: string \"[REDACTED]\", expected u64"},
        {"snake case", R"({"base_url":"b","job_id":"j"})", "missing field `baseUrl`"},
    });
    // Reading fills in the poll path and 120 seconds and leaves the token empty.
    auto poll = records::decode<CustomerExecutorPollInput>(Json::parse(R"(["https://x","job"])"));
    ASSERT_TRUE(poll);
    EXPECT_EQ(*poll, (CustomerExecutorPollInput{"https://x", "job", "/korvudb/v1/customer-run/status", std::nullopt, 120}));
    round_trip(SqlLabSavePayload{7, "n", {"a", "b"}, "select 1"});
    round_trip(MaterializationPointerRequest{"landing", "x/y.parquet", "p1"});
    round_trip(TestByocRegistrationSampleInput{"main:run", "{}", "{}"});
    // Each defaulted field is given another value, so one lost in writing or reading could not be
    // hidden by the default coming back.
    round_trip(CustomerExecutorPollInput{"b", "j", "/s", "tok", 30});
}

TEST(PipelineForms, ScheduleListsAndSuggestionDrafts) {
    // An object entry with its keys in reverse order and an array entry can share a list. Both
    // name p1 and both are kept, in input order: entries are not merged by pipeline.
    auto both = read_schedules_json(R"( [{"cron":"*/5 * * * *","pipelineId":"p1","note":{"x":[1]}},["p1","0 * * * *"]] )");
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(*both, (std::vector<ScheduleEntry>{{"p1", "*/5 * * * *"}, {"p1", "0 * * * *"}}));
    ASSERT_TRUE(read_schedules_json("[]"));
    EXPECT_TRUE(read_schedules_json("[]")->empty());
    // The column tells where reading stopped: the snake_case entry is judged at its closing brace,
    // column 20, and the repeated cron at the colon after the key, also column 20.
    const std::vector<Row> lists = {
        {"not wrapped", R"({"pipelineId":"p","cron":"c"})", "invalid type: map, expected a sequence at line 1 column 1"},
        {"snake case", R"([{"pipeline_id":"p"}])", "missing field `pipelineId` at line 1 column 20"},
        {"twice cron", R"([{"cron":"a","cron":"b"}])", "duplicate field `cron` at line 1 column 20"},
        {"null cron", R"([{"pipelineId":"p","cron":null}])", "invalid type: null, expected a string at line 1 column 30"},
        {"one element", R"([["p"]])", "invalid length 1, expected struct ScheduleEntry with 2 elements at line 1 column 6"},
        {"three elements", R"([["p","c","x"]])", "trailing characters at line 1 column 11"},
        {"text after", "[] ]", "trailing characters at line 1 column 4"},
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
    };
    // Every row here must fail, so the loop asserts that first; only then is there an error to
    // compare.
    for (const auto& r : lists) {
        auto got = read_schedules_json(r.input);
        ASSERT_FALSE(got) << r.name;
        EXPECT_EQ(got.error(), r.error) << r.name;
    }

    // All the required keys, without the enclosing braces so that each case can append more. The
    // optional column_name is left out, and confidence is written as the integer 1.
    const std::string nine =
        R"("id":"s1","dataset_id":"d","table_name":"t","expectation":"not_null","confidence":1,)"
        R"("rationale":"r","rule_json":"{\"x\":1}","suggested_name":"n","suggested_severity":"warn")";
    // The object form may omit column_name, but the array needs null in fourth place and ten
    // elements in all. A wrong type is reported as soon as it is met: {"rule_json":{}} gives a
    // type error and not the missing id.
    text_table<DqRuleSuggestionDraft>({
        {"nine keys", "{" + nine + "}", ""},
        {"null column", "{" + nine + R"(,"column_name":null,"status":"pending"})", ""},
        {"array with null fourth", R"(["s1","d","t",null,"e",0.5,"r","{}","n","warn"])", ""},
        {"nine elements", R"(["s1","d","t",null,"e",0.5,"r","{}","n"])",
         "invalid length 9, expected struct DqRuleSuggestionDraft with 10 elements at line 1 column 40"},
        {"empty", "{}", "missing field `id` at line 1 column 2"},
        {"rule as object", R"({"rule_json":{}})", "invalid type: map, expected a string at line 1 column 13"},
        {"confidence as text", R"({"confidence":"0.9"})", "invalid type: string \"0.9\", expected f64 at line 1 column 19"},
        {"name twice", "{" + nine + R"(,"suggested_name":"m"})",
         "duplicate field `suggested_name` at line 1 column 191"},
    });
    auto draft = records::decode_text<DqRuleSuggestionDraft>("{" + nine + "}");
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->confidence, 1.0);
    EXPECT_FALSE(draft->column_name);
    round_trip(*draft);
    round_trip(DqRuleSuggestionDraft{"s", "d", "t", "c", "between", 0.95, "r", "{}", "n", "warn"});
}

TEST(PipelineForms, UpstreamNodeOfOneEdge) {
    struct EdgeCase {
        const char* node;
        const char* edge;
        // Empty when the edge does not lead into the node or has no usable "from".
        std::optional<std::string> upstream;
    };
    // "to" must be a string equal to the node exactly: a trailing space, another case or the
    // number 7 against "7" gives nothing, and so does a "from" that is absent or null. An edge
    // written as an array is not read by position, unlike the records above.
    const std::vector<EdgeCase> cases = {
        {"b", R"({"from":"a","to":"b"})", "a"},
        {"b", R"({"from":"a","to":"b "})", std::nullopt},
        {"b", R"({"from":"a","to":"B"})", std::nullopt},
        {"7", R"({"from":"a","to":7})", std::nullopt},
        {"b", R"({"to":"b"})", std::nullopt},
        {"b", R"({"from":null,"to":"b"})", std::nullopt},
        {"b", R"(["a","b"])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(upstream_node_names(c.node, Json::parse(c.edge)), c.upstream) << c.edge;
}

}  // namespace
}  // namespace korvu
