/*
 * Runs three text-in validators, for gate payloads, mapping specs and dashboard specs, over tables
 * that pair an input with its expected answer. Refusals are read through one helper that turns
 * either outcome into a string, so an unexpected success shows up as a plain mismatch. Accepted
 * input is compared as serialised text, which pins member order as well as values. Many mapping
 * and dashboard cases begin with a builder that yields an acceptable document and then change the
 * part under test. The tests share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/outcome/outcome_apply.hpp"

namespace korvu::outcome {
namespace {

// Reads the error only when the result holds one; the "<ok>" marker matches no expected code, so a
// case that wrongly succeeds fails with a readable message.
template <class T>
std::string error_of(const Result<T>& r) {
    return r ? std::string("<ok>") : r.error().message();
}

// One refused input and its exact error code. Codes are compared whole, so renaming one in the
// checker means changing it here too.
struct ErrorCase {
    std::string input;
    std::string error;
};

TEST(DqGateCheck, Refusals) {
    // The promotion id is judged before the gate: blank text and the number 5 both count as
    // missing. Status is trimmed but case-sensitive, so " fail " is recognised while "PASS" is
    // refused. A failing gate needs at least one usable evidence id; the list holding "  " and 3
    // contains none and is refused just like an absent list.
    const std::vector<ErrorCase> cases = {
        {"[1]", "dq_gate_root_must_be_object"},
        {R"({"dq_gate":{}})", "dq_gate_missing_promotion_id"},
        {R"({"promotion_id":"  ","dq_gate":{}})", "dq_gate_missing_promotion_id"},
        {R"({"promotion_id":5,"dq_gate":{}})", "dq_gate_missing_promotion_id"},
        {R"({"promotion_id":"p"})", "dq_gate_payload_missing_dq_gate"},
        {R"({"promotion_id":"p","dq_gate":[]})", "dq_gate_payload_missing_dq_gate"},
        {R"({"promotion_id":"p","dq_gate":{"status":"PASS"}})", "dq_gate_invalid_status"},
        {R"({"promotion_id":"p","dq_gate":{"status":"passed"}})", "dq_gate_invalid_status"},
        {R"({"promotion_id":"p","dq_gate":{"status":" fail ","evidence_ids":["  ",3]}})",
         "dq_gate_fail_requires_evidence"},
        {R"({"promotion_id":"p","dq_gate":{"status":"fail"}})", "dq_gate_fail_requires_evidence"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(check_dq_gate_payload(c.input)), c.error) << c.input;
    // What follows the colon depends on the parser, so only the prefix is fixed; the next check
    // makes sure some detail does follow it.
    EXPECT_TRUE(error_of(check_dq_gate_payload("{")).starts_with("dq_gate_invalid_json:"));
    EXPECT_NE(error_of(check_dq_gate_payload("{")), "dq_gate_invalid_json:");
}

TEST(DqGateCheck, Summaries) {
    struct Case {
        std::string input;
        std::string summary;
    };
    // A missing or non-text status becomes "unknown" instead of an error, and an evidence_ids
    // value that is not an array counts as zero. Only non-blank strings are counted: ["
    // ",3,"ev-1"] gives 1 and ["a","b",null] gives 2. Unknown members such as "extra" are left out
    // of the summary.
    const std::vector<Case> cases = {
        {R"({"promotion_id":" p1 ","dq_gate":{}})", R"({"promotion_id":"p1","status":"unknown","evidence_count":0})"},
        {R"({"promotion_id":"p","dq_gate":{"status":7,"evidence_ids":"e"}})",
         R"({"promotion_id":"p","status":"unknown","evidence_count":0})"},
        {R"({"promotion_id":"p","dq_gate":{"status":" fail ","evidence_ids":["  ",3,"ev-1"]}})",
         R"({"promotion_id":"p","status":"fail","evidence_count":1})"},
        {R"({"promotion_id":"p","dq_gate":{"status":"pass","evidence_ids":["a","b",null]},"extra":1})",
         R"({"promotion_id":"p","status":"pass","evidence_count":2})"},
    };
    for (const auto& c : cases) {
        auto r = check_dq_gate_payload(c.input);
        // Must stop the test here on failure, because the next line dereferences the result.
        ASSERT_TRUE(r) << c.input << ": " << r.error().message();
        EXPECT_EQ(to_json_text(r->to_json()), c.summary);
    }
}

// Builds a valid mapping spec and applies the patch by JSON merge-patch rules: null removes a
// member, nested objects merge, and arrays are replaced whole. So {"version":null} tests an absent
// version, while {"source":{"dataset_id":" s "}} changes just that one id.
std::string mapping(const std::string& patch) {
    Json spec = Json::parse(R"({"mapping_id":"m1","version":1,"source":{"dataset_id":"s"},"target":{"dataset_id":"t"},"transforms":[{}]})");
    spec.merge_patch(Json::parse(patch));
    return spec.dump();
}

TEST(MappingSpecCheck, Refusals) {
    // One more than the 256 entries that the summary test accepts, so the two tests together fix
    // the limit from both sides.
    Json transforms_257 = Json::array();
    for (int i = 0; i < 257; ++i) transforms_257.push_back(i);
    // The version must be a JSON integer from 1 up to the signed 64-bit maximum. That is why 1.0
    // and "1" fail on type, 0 and -3 on range, and 9223372036854775808, which is 2^63, by
    // exceeding the maximum by one.
    const std::vector<ErrorCase> cases = {
        {"\"x\"", "mapping_spec_root_must_be_object"},
        {R"({"source":{}})", "mapping_spec_missing_mapping_id"},  // first failed rule wins
        {mapping(R"({"mapping_id":" "})"), "mapping_spec_missing_mapping_id"},
        {mapping(R"({"version":null})"), "mapping_spec_invalid_version"},
        {mapping(R"({"version":0})"), "mapping_spec_invalid_version"},
        {mapping(R"({"version":-3})"), "mapping_spec_invalid_version"},
        {mapping(R"({"version":1.0})"), "mapping_spec_invalid_version"},
        {mapping(R"({"version":"1"})"), "mapping_spec_invalid_version"},
        {mapping(R"({"version":9223372036854775808})"), "mapping_spec_invalid_version"},
        {mapping(R"({"source":null})"), "mapping_spec_missing_source_dataset_id"},
        {mapping(R"({"source":{"dataset_id":"  "}})"), "mapping_spec_missing_source_dataset_id"},
        {mapping(R"({"target":{"dataset_id":3}})"), "mapping_spec_missing_target_dataset_id"},
        {mapping(R"({"transforms":{}})"), "mapping_spec_transforms_must_be_array"},
        {mapping(R"({"transforms":[]})"), "mapping_spec_transforms_empty"},
        {mapping(to_json_text(Json{{"transforms", transforms_257}})), "mapping_spec_transforms_too_many"},
        {mapping(R"({"merge":{"strategy":"merge"}})"), "mapping_spec_invalid_merge_strategy"},
        {mapping(R"({"merge":{"strategy":"UPSERT"}})"), "mapping_spec_invalid_merge_strategy"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(check_mapping_spec(c.input)), c.error) << c.input;
    EXPECT_TRUE(error_of(check_mapping_spec("nope")).starts_with("mapping_spec_invalid_json:"));
}

TEST(MappingSpecCheck, Summaries) {
    Json transforms_256 = Json::array();
    for (int i = 0; i < 256; ++i) transforms_256.push_back(i);
    struct Case {
        std::string input;
        std::string summary;
    };
    // A merge strategy that is not text, or a merge member that is not an object, falls back to
    // "append"; an unknown strategy name given as text is refused instead. Ids are trimmed, the
    // largest accepted version is 2^63 - 1, and transform entries may be plain integers, since
    // they are counted here and not interpreted.
    const std::vector<Case> cases = {
        {mapping(R"({"mapping_id":" m1 ","version":7,"source":{"dataset_id":" s "}})"),
         R"({"mapping_id":"m1","source_dataset_id":"s","target_dataset_id":"t","transform_count":1,"merge_strategy":"append"})"},
        {mapping(R"({"version":9223372036854775807,"merge":{"strategy":5}})"),
         R"({"mapping_id":"m1","source_dataset_id":"s","target_dataset_id":"t","transform_count":1,"merge_strategy":"append"})"},
        {mapping(R"({"merge":{"strategy":" upsert "}})"),
         R"({"mapping_id":"m1","source_dataset_id":"s","target_dataset_id":"t","transform_count":1,"merge_strategy":"upsert"})"},
        {mapping(R"({"merge":"scd2"})"),
         R"({"mapping_id":"m1","source_dataset_id":"s","target_dataset_id":"t","transform_count":1,"merge_strategy":"append"})"},
        {mapping(to_json_text(Json{{"transforms", transforms_256}, {"merge", {{"strategy", "scd2"}}}})),
         R"({"mapping_id":"m1","source_dataset_id":"s","target_dataset_id":"t","transform_count":256,"merge_strategy":"scd2"})"},
    };
    for (const auto& c : cases) {
        auto r = check_mapping_spec(c.input);
        ASSERT_TRUE(r) << c.input << ": " << r.error().message();
        EXPECT_EQ(to_json_text(r->to_json()), c.summary);
    }
}

// The smallest widget these tests treat as valid: id, sql and title, with no chartType. Cases
// spoil or remove one member to reach a particular refusal.
Json widget(std::string id = "w1") {
    return Json{{"id", std::move(id)}, {"sql", "SELECT 1"}, {"title", "T"}};
}
std::string dashboard(Json widgets) { return to_json_text(Json{{"version", 2}, {"widgets", std::move(widgets)}}); }

TEST(DashboardSpecCheck, Refusals) {
    // The ids are distinct and each widget is valid by itself, which leaves the count of 65 as the
    // reason for refusal.
    Json w65 = Json::array();
    for (int i = 0; i < 65; ++i) w65.push_back(widget("w" + std::to_string(i)));
    Json too_long = widget();
    too_long["sql"] = std::string(kMaxWidgetSqlBytes + 1, 'x');
    Json untitled = widget("w2");
    untitled.erase("title");
    // The version is judged before the widgets, and 2.0 or "2" counts as missing because it is not
    // an integer; other integers are echoed back, as in "unsupported_version:3". Widget errors
    // carry a zero-based index, so a fault in the second widget reads "widget_1_". Within a widget
    // the id comes before the sql.
    const std::vector<ErrorCase> cases = {
        {"[]", "root_must_be_object"},
        {R"({"widgets":[]})", "missing_version"},
        {R"({"version":"2","widgets":[]})", "missing_version"},
        {R"({"version":2.0,"widgets":[]})", "missing_version"},
        {R"({"version":3,"widgets":[]})", "unsupported_version:3"},
        {R"({"version":-1,"widgets":[]})", "unsupported_version:-1"},
        {R"({"version":2})", "missing_widgets"},
        {R"({"version":2,"widgets":{}})", "widgets_must_be_array"},
        {R"({"version":2,"widgets":[]})", "widgets_empty"},
        {dashboard(w65), "widgets_too_many"},
        {dashboard(Json::array({widget(), 5})), "widget_1_not_object"},
        {dashboard(Json::array({Json{{"id", " "}, {"sql", ""}, {"title", "t"}}})), "widget_0_invalid_id"},
        {dashboard(Json::array({Json{{"id", "a"}, {"sql", 1}, {"title", "t"}}})), "widget_0_invalid_sql"},
        {dashboard(Json::array({too_long})), "widget_0_sql_too_long"},
        {dashboard(Json::array({widget(), untitled})), "widget_1_invalid_title"},
    };
    // Some inputs carry SQL beyond the size limit, so the failure message shows just the first 80
    // bytes.
    for (const auto& c : cases) EXPECT_EQ(error_of(check_dashboard_spec(c.input)), c.error) << c.input.substr(0, 80);
    EXPECT_TRUE(error_of(check_dashboard_spec("{\"version\":2,")).starts_with("invalid_json:"));
}

TEST(DashboardSpecCheck, LimitsAtTheEdge) {
    // The largest accepted values: 64 widgets, and SQL of exactly kMaxWidgetSqlBytes. An
    // off-by-one change to either limit fails here or in the refusal table.
    Json w64 = Json::array();
    for (int i = 0; i < 64; ++i) w64.push_back(widget("w" + std::to_string(i)));
    EXPECT_TRUE(check_dashboard_spec(dashboard(w64)));
    Json longest = widget();
    longest["sql"] = std::string(kMaxWidgetSqlBytes, 'x');
    EXPECT_TRUE(check_dashboard_spec(dashboard(Json::array({longest}))));
    // Empty SQL is accepted when the member is present as a string, unlike a blank id, which is
    // refused.
    Json empty_sql = widget();
    empty_sql["sql"] = "";
    EXPECT_TRUE(check_dashboard_spec(dashboard(Json::array({empty_sql}))));
}

TEST(DashboardSpecCheck, NormalisesWidgetsAndKeepsTheRest) {
    // The first widget lists its members out of order and mixes usable with unusable values; the
    // second supplies the remaining optional members. The outer document places "meta" before
    // "widgets" and "version" last, to show whether that order survives.
    const std::string input = R"({"meta":{"name":" n ","x":[1,2]},"widgets":[)"
                              R"({"extra":true,"title":" Title ","sql":"  SELECT 1  ","id":" w1 ","chartType":"  ",)"
                              R"("siblingLinks":["w2",5,null,"w3"],"saved_sql_lab_id":"12","geo":null,"lineageId":{"a":1}},)"
                              R"({"id":"w2","sql":"s","title":"t","chartType":" line ","saved_sql_lab_id":12,"siblingLinks":"w1",)"
                              R"("question_spec":[1],"story":"s","axisSpec":{},"styleOverrides":0,"sqlTemplateId":"q",)"
                              R"("sourceTable":"st","parentLineageId":"p"}],)"
                              R"("version":2,"ui":{"palette":"default"}})";
    auto r = check_dashboard_spec(input);
    ASSERT_TRUE(r) << r.error().message();
    // Widgets are rebuilt in a fixed member order while the outer members keep their own order and
    // content. Id, title and chartType are trimmed, a blank chartType becomes "bar", and the SQL
    // keeps its spaces. ["w2",5,null,"w3"] shrinks to its two strings, whereas a siblingLinks that
    // is not an array disappears. The text "12" is dropped as saved_sql_lab_id but the number 12
    // stays, a null geo is kept, and "extra" is removed.
    EXPECT_EQ(*r, R"({"meta":{"name":" n ","x":[1,2]},"widgets":[)"
                  R"({"id":"w1","sql":"  SELECT 1  ","title":"Title","chartType":"bar","lineageId":{"a":1},"geo":null,"siblingLinks":["w2","w3"]},)"
                  R"({"id":"w2","sql":"s","title":"t","chartType":"line","parentLineageId":"p","sourceTable":"st","sqlTemplateId":"q",)"
                  R"("saved_sql_lab_id":12,"styleOverrides":0,"axisSpec":{},"story":"s","question_spec":[1]}],)"
                  R"("version":2,"ui":{"palette":"default"}})");
    // Normalising again changes nothing.
    auto again = check_dashboard_spec(*r);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *r);
}

TEST(DashboardSpecCheck, HostileNestingIsAnErrorNotACrash) {
    // Code that recursed once per bracket could exhaust the stack at this depth. The brackets are
    // also never closed, so the expected answer is the ordinary parse error.
    std::string deep(100000, '[');
    EXPECT_TRUE(error_of(check_dashboard_spec(deep)).starts_with("invalid_json:"));
    EXPECT_EQ(format_serialize_failed("boom"), "serialize_failed:boom");
}

}  // namespace
}  // namespace korvu::outcome
