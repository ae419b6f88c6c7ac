// The compile request and the customer executor's submit input, read from
// their parsed command arguments: the two spellings of the compile keys,
// null against absence per field, the timeout's integer rule and the
// positional lengths.
#include <gtest/gtest.h>

#include "app/records/input_forms.hpp"
#include "tests/records/form_tables.hpp"

namespace korvu::records {
namespace {

using testing::value_table;

// Tail shared by the short-array messages below, so each row spells out just the number. That
// number is the index of the first element that is absent and has no default, which need not be
// the array's size.
constexpr const char* kShort = "expected struct CustomerExecutorSubmitInput with 8 elements";

TEST(ExecutionRequests, CompileAndSubmitTables) {
    // value_table decodes an already parsed Json, so these messages end without a line and column.
    // A clash between the two spellings is reported under the snake_case name whichever spelling
    // came first. Null stands for an unset field here, in contrast to the timeout in the next
    // table.
    value_table<CompilePipelineScriptArgs>({
        {"four nulls", "[null,null,null,null]", ""},
        {"both spellings of the pipeline", R"({"pipeline_id":"p","pipelineId":"p"})", "duplicate field `pipeline_id`"},
        {"camel then snake target", R"({"runTargetKind":"emr","run_target_kind":"emr"})",
         "duplicate field `run_target_kind`"},
        {"spec as object", R"({"spec_json":{"nodes":[]}})", "invalid type: map, expected a string"},
        {"five elements", "[null,null,null,null,null]", "invalid length 5, expected fewer elements in array"},
        {"number", "1", "invalid type: integer `1`, expected struct CompilePipelineScriptArgs"},
    });
    // Absence and null differ by field: a missing timeoutSecs or submitPath takes its default, but
    // an explicit null is refused. For ["b"] the reader takes baseUrl at 0, passes over the
    // defaulted elements 1 and 2, and stops at kind, index 3, hence "invalid length 3". In
    // {"baseUrl":"b"} both kind and inlineCode are missing, and the first in declared order is
    // named. An empty inlineCode counts as given, while a scriptUri does not stand in for it.
    value_table<CustomerExecutorSubmitInput>({
        {"three keys", R"({"baseUrl":"b","kind":"k","inlineCode":""})", ""},
        {"null timeout", R"({"baseUrl":"b","kind":"k","inlineCode":"","timeoutSecs":null})",
         "invalid type: null, expected u64"},
        {"timeout 30.0", R"({"baseUrl":"b","kind":"k","inlineCode":"","timeoutSecs":30.0})",
         "invalid type: floating point `30.0`, expected u64"},
        {"timeout as text", R"({"baseUrl":"b","kind":"k","inlineCode":"","timeoutSecs":"30"})",
         "invalid type: string \"[REDACTED]\", expected u64"},
        {"timeout 0", R"({"baseUrl":"b","kind":"k","inlineCode":"","timeoutSecs":0})", ""},
        {"timeout 100000", R"({"baseUrl":"b","kind":"k","inlineCode":"","timeoutSecs":100000})", ""},
        {"empty submit path", R"({"baseUrl":"b","kind":"k","inlineCode":"","submitPath":""})", ""},
        {"script but no code", R"({"baseUrl":"b","kind":"k","scriptUri":"s3://b/job.py"})", "missing field `inlineCode`"},
        {"nothing", "{}", "missing field `baseUrl`"},
        {"no kind, no code", R"({"baseUrl":"b"})", "missing field `kind`"},
        {"snake case base", R"({"base_url":"b","kind":"k","inlineCode":""})", "missing field `baseUrl`"},
        {"empty array", "[]", std::string("invalid length 0, ") + kShort},
        {"base alone", R"(["b"])", std::string("invalid length 3, ") + kShort},
        {"no code element", R"(["b",null,"/p","k"])", std::string("invalid length 4, ") + kShort},
        {"null path element", R"(["b",null,null,"k","c",null])", "invalid type: null, expected a string"},
        {"eight elements", R"(["b",null,"/p","k","c",null,"tok",30])", ""},
        {"nine elements", R"(["b",null,"/p","k","c",null,"tok",30,1])", "invalid length 9, expected fewer elements in array"},
        {"text", R"("b")", "invalid type: string \"[REDACTED]\", expected struct CustomerExecutorSubmitInput"},
    });

    auto camel = decode<CompilePipelineScriptArgs>(Json::parse(R"({"specJson":"{}","runTargetKind":"emr"})"));
    auto snake = decode<CompilePipelineScriptArgs>(Json::parse(R"({"spec_json":"{}","run_target_kind":"emr"})"));
    ASSERT_TRUE(camel && snake);
    // Comparing the encoded texts shows that the spelling used on input leaves no trace in the
    // record: both write out alike.
    EXPECT_EQ(to_json_text(encode(*camel)), to_json_text(encode(*snake)));
    auto none = decode<CompilePipelineScriptArgs>(Json::parse("{}"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->spec_json || none->pipeline_id || none->run_target_id || none->run_target_kind);

    auto minimal = decode<CustomerExecutorSubmitInput>(Json::parse(R"({"baseUrl":"b","kind":"k","inlineCode":""})"));
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal->submit_url, std::nullopt);
    // The default path and the 120 second timeout are filled in by the reader, so code using the
    // record never sees them unset. The other three fields stay nullopt.
    EXPECT_EQ(minimal->submit_path, "/korvudb/v1/customer-run");
    EXPECT_EQ(minimal->script_uri, std::nullopt);
    EXPECT_EQ(minimal->bearer_token, std::nullopt);
    EXPECT_EQ(minimal->timeout_secs, 120u);
    // Six elements are the shortest array that reads: the last two, token and timeout, have
    // defaults, but the null for script_uri at index 5 has to be written out.
    auto six = decode<CustomerExecutorSubmitInput>(Json::parse(R"(["b",null,"/p","k","c",null])"));
    ASSERT_TRUE(six) << six.error();
    EXPECT_EQ(six->bearer_token, std::nullopt);
    EXPECT_EQ(six->timeout_secs, 120u);
    auto eight = decode<CustomerExecutorSubmitInput>(Json::parse(R"(["b",null,"/p","k","c",null,"tok",30])"));
    ASSERT_TRUE(eight) << eight.error();
    // Elements 6 and 7 land in bearer_token and timeout_secs, which pins the end of the declared
    // order.
    EXPECT_EQ(eight->bearer_token, "tok");
    EXPECT_EQ(eight->timeout_secs, 30u);
}

}  // namespace
}  // namespace korvu::records
