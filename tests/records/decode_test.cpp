// The decoding rules over parsed values: presence classes, type texts, the
// first fault in document order, closed records and enumerations.
#include <gtest/gtest.h>

#include "app/records/record.hpp"

namespace korvu::records {
namespace {

enum class Drift { Block, Propose, Warn, AutoBump };
// The parameter is unnamed because only its type matters, to select this overload for Drift. The
// table ties each enumerator to its JSON name, used for reading and writing alike, and its order
// is the order in which the unknown variant error lists the names.
constexpr auto variants_of(Drift) {
    return std::array{Variant<Drift>{Drift::Block, "block"}, Variant<Drift>{Drift::Propose, "propose"},
                      Variant<Drift>{Drift::Warn, "warn"}, Variant<Drift>{Drift::AutoBump, "auto_bump"}};
}

// A closed record with two required fields: a key outside the declaration is an error here, where
// an open record skips it.
struct DriftPolicy {
    Drift on_breaking = Drift::Block;
    Drift on_compatible = Drift::Block;
    static constexpr auto record_decl() {
        return closed_record<DriftPolicy>("DriftPolicy", field("on_breaking", &DriftPolicy::on_breaking),
                                          field("on_compatible", &DriftPolicy::on_compatible));
    }
};

// The member initialisers do not make a field optional. {"approved":true} still fails for run_id,
// because a field may be left out of an object only if it is declared defaulted or its type is
// std::optional. Errors take the record's name from the declaration's string, not from the C++
// type.
struct Approval {
    std::string run_id;
    std::int64_t step_index = 0;
    bool approved = false;
    static constexpr auto record_decl() {
        return record<Approval>("AgentStepApprovalRequest", field("run_id", &Approval::run_id),
                                field("step_index", &Approval::step_index), field("approved", &Approval::approved));
    }
};

// Two required fields come first and three defaulted ones after them, so an array may stop after
// two elements. The keys are camel case and are tied to the members only by the declaration.
struct Poll {
    std::string base_url;
    std::string job_id;
    // This initialiser is the value kept when pollPath is absent. An explicit null does not select
    // it: the field is a plain string, so null is a type error.
    std::string poll_path = "/korvudb/v1/customer-run/status";
    // Optional and defaulted together: null, a missing key and an array that ends early all leave
    // it empty.
    std::optional<std::string> bearer_token;
    std::uint64_t timeout_secs = 120;
    static constexpr auto record_decl() {
        return record<Poll>("CustomerExecutorPollInput", field("baseUrl", &Poll::base_url),
                            field("jobId", &Poll::job_id), field("pollPath", &Poll::poll_path).defaulted(),
                            field("bearerToken", &Poll::bearer_token).defaulted(),
                            field("timeoutSecs", &Poll::timeout_secs).defaulted());
    }
};

// Optional fields that are not defaulted behave differently in the two forms. An object may leave
// them out, but an array has to hold an element for each of the five, null where there is no
// value.
struct Filter {
    std::optional<std::string> status, kind, risk_tier, owner;
    std::optional<std::int64_t> limit;
    static constexpr auto record_decl() {
        return record<Filter>("UnifiedProposalListFilter", field("status", &Filter::status),
                              field("kind", &Filter::kind), field("riskTier", &Filter::risk_tier),
                              field("owner", &Filter::owner), field("limit", &Filter::limit));
    }
};

// A defaulted field, join_keys, is declared before a required one, confidence. In an array this
// means the default cannot be reached by leaving the element out, since confidence would then have
// no element either.
struct Relationship {
    std::string from_entity, to_entity;
    std::vector<std::string> join_keys;
    double confidence = 0;
    static constexpr auto record_decl() {
        return record<Relationship>("SemanticRelationship", field("from_entity", &Relationship::from_entity),
                                    field("to_entity", &Relationship::to_entity),
                                    field("join_keys", &Relationship::join_keys).defaulted(),
                                    field("confidence", &Relationship::confidence));
    }
};

struct Step {
    std::uint32_t id = 0;
    std::string title;
    static constexpr auto record_decl() {
        return record<Step>("DecompositionStep", field("id", &Step::id), field("title", &Step::title));
    }
};

// With each field defaulted, both [] and a partial object read; the steps bring in a nested record
// for faults below the top level.
struct Plan {
    std::vector<std::string> assumptions;
    std::vector<Step> steps;
    std::string merge_strategy;
    static constexpr auto record_decl() {
        return record<Plan>("DecompositionPlan", field("assumptions", &Plan::assumptions).defaulted(),
                            field("steps", &Plan::steps).defaulted(),
                            field("merge_strategy", &Plan::merge_strategy).defaulted());
    }
};

// A single field, so that the length error has to say "1 element" in the singular.
struct Describe {
    std::string dataset_id;
    static constexpr auto record_decl() {
        return record<Describe>("DescribeDatasetArgs", field("dataset_id", &Describe::dataset_id));
    }
};

// The overrides keep whatever JSON they are given. An absent key leaves a default Json, which is
// null, so absent and explicit null look the same after decoding.
struct Tool {
    std::string tool;
    Json input_overrides;
    static constexpr auto record_decl() {
        return record<Tool>("PlannedToolCall", field("tool", &Tool::tool),
                            field("input_overrides", &Tool::input_overrides).defaulted());
    }
};

// One member with two accepted spellings. Either alone fills it; both in one object count as a
// duplicate, reported under the first declared name.
struct Script {
    std::optional<std::string> spec_json;
    static constexpr auto record_decl() {
        return record<Script>("CompilePipelineScriptArgs",
                              field("spec_json", &Script::spec_json).also_key("specJson"));
    }
};

struct Empty {
    static constexpr auto record_decl() { return closed_record<Empty>("Empty"); }
};

struct Case {
    const char* name;
    const char* json;
    const char* error;
};

// Expects each value to be refused with exactly the given text. A value that decodes ends the
// helper at that row, because ASSERT returns from the function and error() may only be read when
// there is no value; a differing text is recorded and the loop goes on.
template <class T>
void expect_errors(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto r = decode<T>(Json::parse(c.json));
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(RecordDecode, ErrorTextsOfEachKind) {
    // Keys present are checked before missing ones are looked for: {"step_index":"1"} reports the
    // type although run_id is missing too. Keys match by exact case, so Run_id is skipped as an
    // unknown key and run_id is then missing.
    expect_errors<Approval>({
        {"missing first of two", R"({"approved":true})", "missing field `run_id`"},
        {"case differs", R"({"Run_id":"r","step_index":1,"approved":true})", "missing field `run_id`"},
        {"type before missing", R"({"step_index":"1"})", "invalid type: string \"1\", expected i64"},
        {"float for integer", R"({"run_id":"r","step_index":2.0,"approved":true})",
         "invalid type: floating point `2.0`, expected i64"},
        {"too large", R"({"run_id":"r","step_index":9223372036854775808,"approved":true})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"null required", R"({"run_id":null})", "invalid type: null, expected a string"},
        {"boolean as number", R"({"run_id":"r","step_index":1,"approved":1})",
         "invalid type: integer `1`, expected a boolean"},
        {"not a record", R"("r")", "invalid type: string \"r\", expected struct AgentStepApprovalRequest"},
        {"number not a record", "3", "invalid type: integer `3`, expected struct AgentStepApprovalRequest"},
        {"short array", R"(["r",1])", "invalid length 2, expected struct AgentStepApprovalRequest with 3 elements"},
        {"long array", R"(["r",1,true,4])", "invalid length 4, expected fewer elements in array"},
        {"nested sequence", R"({"run_id":[]})", "invalid type: sequence, expected a string"},
        {"nested map", R"({"run_id":{}})", "invalid type: map, expected a string"},
    });
    // 1.0 is the wrong type, while -1 and 4294967296, which is 2 to the power 32, are integers
    // outside the u32 range of 0 to 4294967295.
    expect_errors<Step>({
        {"float for u32", R"({"id":1.0,"title":"t"})", "invalid type: floating point `1.0`, expected u32"},
        {"negative for u32", R"({"id":-1,"title":"t"})", "invalid value: integer `-1`, expected u32"},
        {"above u32", R"({"id":4294967296,"title":"t"})", "invalid value: integer `4294967296`, expected u32"},
    });
    // None of these objects has on_compatible, yet each error is about the key that is present,
    // since missing fields are looked for last.
    expect_errors<DriftPolicy>({
        {"unknown key on closed", R"({"on_breaking":"warn","x":1})",
         "unknown field `x`, expected `on_breaking` or `on_compatible`"},
        {"unknown variant", R"({"on_breaking":"stop"})",
         "unknown variant `stop`, expected one of `block`, `propose`, `warn`, `auto_bump`"},
        {"variant wrong kind", R"({"on_breaking":null})", "invalid type: null, expected string or map"},
        {"variant with data", R"({"on_breaking":{"warn":1}})", "invalid type: integer `1`, expected unit"},
        {"variant empty map", R"({"on_breaking":{}})", "invalid value: map, expected map with a single key"},
        {"variant two keys", R"({"on_breaking":{"warn":null,"block":null}})",
         "invalid value: map, expected map with a single key"},
        {"variant unknown key", R"({"on_breaking":{"nope":null}})",
         "unknown variant `nope`, expected one of `block`, `propose`, `warn`, `auto_bump`"},
    });
    expect_errors<Describe>({{"empty array", "[]", "invalid length 0, expected struct DescribeDatasetArgs with 1 element"}});
    // The length reported is the position where a required field found no element, not the array's
    // size. For ["a","b"] join_keys takes its default at index 2, confidence fails at index 3, and
    // the text says 3.
    expect_errors<Relationship>({{"defaulted before required", R"(["a","b"])",
                                  "invalid length 3, expected struct SemanticRelationship with 4 elements"},
                                 {"null defaulted list", R"({"from_entity":"a","to_entity":"b","join_keys":null,"confidence":1})",
                                  "invalid type: null, expected a sequence"}});
    // The nested fault is reported as it stands, with no path or index of the step. The second
    // step also lacks a title, but its id is read first.
    expect_errors<Plan>({{"nested element fault", R"({"steps":[{"id":1,"title":"a"},{"id":"x"}]})",
                          "invalid type: string \"x\", expected u32"},
                         {"too many", "[[],[],\"\",1]", "invalid length 4, expected fewer elements in array"}});
    expect_errors<Filter>({{"optional left out of array", "[]",
                            "invalid length 0, expected struct UnifiedProposalListFilter with 5 elements"}});
    expect_errors<Script>({{"both spellings", R"({"spec_json":"a","specJson":"b"})", "duplicate field `spec_json`"}});
    expect_errors<Empty>({{"no fields", R"({"a":1})", "unknown field `a`, there are no fields"}});
    expect_errors<Poll>({{"null for defaulted", R"({"baseUrl":"b","jobId":"j","pollPath":null})",
                          "invalid type: null, expected a string"},
                         {"one element", R"(["b"])", "invalid length 1, expected struct CustomerExecutorPollInput with 5 elements"}});
}

TEST(RecordDecode, PresenceClassesInBothForms) {
    // Two elements fill baseUrl and jobId; the other three fields keep their member initialisers.
    auto poll = decode<Poll>(Json::parse(R"(["b","j"])"));
    ASSERT_TRUE(poll) << poll.error();
    EXPECT_EQ(poll->poll_path, "/korvudb/v1/customer-run/status");
    EXPECT_FALSE(poll->bearer_token);
    EXPECT_EQ(poll->timeout_secs, 120u);

    // An open record skips the unknown key together with its nested content, and the order of the
    // known keys does not matter.
    auto obj = decode<Poll>(Json::parse(R"({"jobId":"j","extra":[1,{"deep":true}],"baseUrl":"b","bearerToken":null})"));
    ASSERT_TRUE(obj) << obj.error();
    EXPECT_EQ(obj->base_url, "b");
    EXPECT_FALSE(obj->bearer_token);

    auto filter_obj = decode<Filter>(Json::object());
    ASSERT_TRUE(filter_obj);
    EXPECT_FALSE(filter_obj->limit);
    auto filter_nulls = decode<Filter>(Json::parse("[null,null,null,null,null]"));
    ASSERT_TRUE(filter_nulls) << filter_nulls.error();

    auto plan = decode<Plan>(Json::array());
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->steps.empty());
    EXPECT_EQ(plan->merge_strategy, "");

    auto rel = decode<Relationship>(Json::parse(R"({"from_entity":"a","to_entity":"b","confidence":2})"));
    ASSERT_TRUE(rel);
    EXPECT_TRUE(rel->join_keys.empty());
    EXPECT_DOUBLE_EQ(rel->confidence, 2.0);

    // The array ends before the overrides, so the member stays a default Json; the next case gives
    // null outright and has to read as well.
    auto tool = decode<Tool>(Json::parse(R"(["t"])"));
    ASSERT_TRUE(tool);
    EXPECT_TRUE(tool->input_overrides.is_null());
    auto tool_null = decode<Tool>(Json::parse(R"({"tool":"t","input_overrides":null})"));
    ASSERT_TRUE(tool_null);

    // The object form of an action is accepted inside an array, and the two forms may be mixed
    // within one record.
    auto drift = decode<DriftPolicy>(Json::parse(R"([{"auto_bump":null},"propose"])"));
    ASSERT_TRUE(drift) << drift.error();
    EXPECT_EQ(drift->on_breaking, Drift::AutoBump);
    EXPECT_EQ(drift->on_compatible, Drift::Propose);

    auto script = decode<Script>(Json::parse(R"({"specJson":"s"})"));
    ASSERT_TRUE(script);
    EXPECT_EQ(script->spec_json, "s");

    // Strings are kept as given, with the spaces around r untouched.
    auto approval = decode<Approval>(Json::parse(R"({"run_id":" r ","step_index":-3,"approved":false})"));
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->run_id, " r ");
    EXPECT_EQ(approval->step_index, -3);
}

TEST(RecordDecode, QuotedValuesAreCutAndRedacted) {
    std::string token(60, 'a');
    // Both values have the wrong type. step_index is named because it comes first in the document,
    // although run_id is declared first. The quoted text is 67 characters, more than the 64 kept
    // when cutting, yet no dots follow: redaction shortens it before the length is judged.
    auto r = decode<Approval>(Json{{"step_index", "Bearer " + token}, {"run_id", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid type: string \"Bearer [REDACTED]\", expected i64");

    // Only the password part of the URL is replaced; the user, host and path stay readable in the
    // error.
    auto url = decode<std::int64_t>(Json("postgres://u:hunter2@h/db"));
    EXPECT_EQ(url.error(), "invalid type: string \"postgres://u:[REDACTED]@h/db\", expected i64");

    // Thirty times five characters make 150, so the quote keeps the first 64 and adds three dots.
    std::string prose;
    for (int i = 0; i < 30; ++i) prose += "word ";
    auto cut = decode<bool>(Json(prose));
    EXPECT_EQ(cut.error(), "invalid type: string \"" + prose.substr(0, 64) + "...\", expected a boolean");

    // Quotes, backslashes and newlines are escaped, and another control character is written as
    // its hex code in braces, so the error stays on one line.
    auto escaped = decode<bool>(Json("a\"b\\c\n\x01"));
    EXPECT_EQ(escaped.error(), "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected a boolean");
}

TEST(RecordDecode, NumbersByWidth) {
    EXPECT_EQ(*decode<double>(Json(2)), 2.0);
    EXPECT_EQ(*decode<std::uint64_t>(Json(18446744073709551615ull)), 18446744073709551615ull);
    // Each limit is missed by one: 256 is above the largest u8, 255, and -2147483649 is below the
    // smallest i32. Usize is named usize in its error, not by the width of an integer type.
    EXPECT_EQ(decode<std::uint8_t>(Json(256)).error(), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(decode<std::int32_t>(Json(-2147483649LL)).error(), "invalid value: integer `-2147483649`, expected i32");
    EXPECT_EQ(decode<Usize>(Json(-1)).error(), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(decode<double>(Json("1")).error(), "invalid type: string \"1\", expected f64");
    EXPECT_EQ(decode<std::vector<std::string>>(Json(nullptr)).error(), "invalid type: null, expected a sequence");
    // The extra parentheses keep the comma between the map's template arguments from splitting the
    // macro's argument.
    EXPECT_EQ((decode<std::map<std::string, bool>>(Json::array()).error()), "invalid type: sequence, expected a map");
}

TEST(RecordEncode, KeyOrderAbsentValuesAndEnums) {
    // Fields are written in declared order and none is left out: the empty jobId, the untouched
    // defaults and the absent token, as null, all appear.
    Poll p;
    p.base_url = "b";
    EXPECT_EQ(to_text(p), R"({"baseUrl":"b","jobId":"","pollPath":"/korvudb/v1/customer-run/status","bearerToken":null,"timeoutSecs":120})");
    DriftPolicy d{Drift::Warn, Drift::AutoBump};
    EXPECT_EQ(to_text(d), R"({"on_breaking":"warn","on_compatible":"auto_bump"})");
    auto back = decode<DriftPolicy>(encode(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->on_compatible, Drift::AutoBump);
}

}  // namespace
}  // namespace korvu::records
