/*
 * Exercises the gate and mapping validators through the command dispatcher, to confirm that their
 * summaries and error codes reach the caller unchanged. Each call wraps the document as a string
 * inside a JSON argument object. The first test uses the fixture's value and error helpers; the
 * edge tables call the dispatcher directly, because one table mixes accepted and refused input and
 * needs the outcome's text in both cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class ValidateCommandsTest : public testsupport::CommandFixture {};

TEST_F(ValidateCommandsTest, SummariesAndCodesPassThrough) {
    EXPECT_EQ(to_json_text(value("validate_dq_gate_spec",
                                 Json{{"dqGateJson", R"({"promotion_id":"p","dq_gate":{"status":"pass"}})"}})),
              R"({"promotion_id":"p","status":"pass","evidence_count":0})");
    EXPECT_EQ(error("validate_dq_gate_spec", Json{{"dqGateJson", R"({"promotion_id":"p","dq_gate":{"status":"fail"}})"}}),
              "dq_gate_fail_requires_evidence");
    EXPECT_EQ(to_json_text(value("validate_mapping_spec",
                                 Json{{"mappingSpecJson",
                                       R"({"mapping_id":"m","version":1,"source":{"dataset_id":"a"},)"
                                       R"("target":{"dataset_id":"b"},"transforms":[1,2]})"}})),
              R"({"mapping_id":"m","source_dataset_id":"a","target_dataset_id":"b","transform_count":2,"merge_strategy":"append"})");
    EXPECT_EQ(error("validate_mapping_spec", Json{{"mappingSpecJson", "[]"}}), "mapping_spec_root_must_be_object");
    // With the argument left out, the error has to name it, so a caller can tell a bad call from a
    // bad document.
    EXPECT_THAT(error("validate_mapping_spec", Json::object()), ::testing::HasSubstr("mappingSpecJson"));
}

// Each check's first failing step answers; anything else passes to the summary.
TEST_F(ValidateCommandsTest, MappingSpecEdges) {
    // Builds a fresh valid spec on each call and lets the case edit it, so no change carries over
    // to the next case. The padded " m " also shows trimming, since accepted cases expect plain
    // "m".
    auto spec = [](auto&& edit) {
        Json s = {{"mapping_id", " m "}, {"version", 1}, {"source", {{"dataset_id", "a"}}},
                  {"target", {{"dataset_id", "b"}}}, {"transforms", Json::array({1})}};
        edit(s);
        return s.dump();
    };
    struct Case {
        std::string text;
        std::string answer;  //!< an error code, or the summary's value picked below
    };
    // Arrays of 257 and 256 zeros, just over and exactly at the transform limit.
    const Json many = Json(std::vector<int>(257, 0)), most = Json(std::vector<int>(256, 0));
    // Answers without a slash are error codes; those with one read id/transform count/strategy, as
    // in "m/256/append". "{} {}" is refused because text after the first complete value makes the
    // input invalid JSON.
    const Case cases[] = {
        {"", "mapping_spec_invalid_json:"},
        {"{} {}", "mapping_spec_invalid_json:"},
        {"{}", "mapping_spec_missing_mapping_id"},
        {spec([](Json& s) { s["mapping_id"] = "   "; }), "mapping_spec_missing_mapping_id"},
        {spec([](Json& s) { s["version"] = 1.0; }), "mapping_spec_invalid_version"},
        {spec([](Json& s) { s["version"] = "1"; }), "mapping_spec_invalid_version"},
        {spec([](Json& s) { s["version"] = 0; }), "mapping_spec_invalid_version"},
        {spec([](Json& s) { s["version"] = 9223372036854775808ull; }), "mapping_spec_invalid_version"},
        {spec([](Json& s) { s["target"] = "b"; }), "mapping_spec_missing_target_dataset_id"},
        {spec([](Json& s) { s["transforms"] = Json::object(); }), "mapping_spec_transforms_must_be_array"},
        {spec([](Json& s) { s["transforms"] = Json::array(); }), "mapping_spec_transforms_empty"},
        {spec([&](Json& s) { s["transforms"] = many; }), "mapping_spec_transforms_too_many"},
        {spec([](Json& s) { s["merge"] = {{"strategy", "UPSERT"}}; }), "mapping_spec_invalid_merge_strategy"},
        {spec([&](Json& s) { s["transforms"] = most; }), "m/256/append"},
        {spec([](Json& s) { s["merge"] = {{"strategy", " upsert "}}; }), "m/1/upsert"},
        {spec([](Json& s) { s["merge"] = {{"strategy", 5}}; }), "m/1/append"},
    };
    for (const auto& c : cases) {
        auto o = dispatcher_->invoke_blocking("validate_mapping_spec", Json{{"mappingSpecJson", c.text}});
        // The text holds the error code on failure and the serialised summary on success, so it is
        // parsed only when the outcome is ok.
        std::string got = o.text;
        if (o.ok) {
            const Json j = Json::parse(o.text);
            got = j["mapping_id"].get<std::string>() + "/" + std::to_string(j["transform_count"].get<int>()) + "/" +
                  j["merge_strategy"].get<std::string>();
        }
        // Compared over the expected answer's length only, because invalid-JSON errors continue
        // with parser detail after the colon.
        EXPECT_EQ(got.substr(0, c.answer.size()), c.answer) << c.text.substr(0, 80);
        // No error code listed above contains a slash, so a slash in the answer doubles as the
        // mark of expected success.
        EXPECT_EQ(o.ok, c.answer.find('/') != std::string::npos) << c.text.substr(0, 80);
    }
}

TEST_F(ValidateCommandsTest, DqGateEdges) {
    auto gate = [](Json dq_gate) { return Json({{"promotion_id", "p"}, {"dq_gate", std::move(dq_gate)}}).dump(); };
    // An absent status gives "unknown", but an empty one is refused, as is "Pass" with its
    // capital. The braces {"e", 3} build a two-element array of which only the string counts,
    // giving an evidence count of 1.
    const std::pair<std::string, std::string> cases[] = {
        {gate(Json::object()), R"({"promotion_id":"p","status":"unknown","evidence_count":0})"},
        {gate({{"status", "fail"}, {"evidence_ids", {"", " ", 3}}}), "dq_gate_fail_requires_evidence"},
        {gate({{"status", "fail"}, {"evidence_ids", {"e", 3}}}), R"({"promotion_id":"p","status":"fail","evidence_count":1})"},
        {gate({{"status", "Pass"}}), "dq_gate_invalid_status"},
        {gate({{"status", ""}}), "dq_gate_invalid_status"},
        {gate({{"status", " pass "}}), R"({"promotion_id":"p","status":"pass","evidence_count":0})"},
        {R"({"promotion_id":"p","dq_gate":[]})", "dq_gate_payload_missing_dq_gate"},
        {R"({"promotion_id":" "})", "dq_gate_missing_promotion_id"},
    };
    for (const auto& [text, answer] : cases) {
        auto o = dispatcher_->invoke_blocking("validate_dq_gate_spec", Json{{"dqGateJson", text}});
        // The whole text is compared, which works for both kinds of row because a summary and an
        // error code can never look alike.
        EXPECT_EQ(o.text, answer) << text;
    }
}

}  // namespace
}  // namespace korvu
