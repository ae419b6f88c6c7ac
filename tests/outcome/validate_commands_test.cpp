#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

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
    EXPECT_THAT(error("validate_mapping_spec", Json::object()), ::testing::HasSubstr("mappingSpecJson"));
}

}  // namespace
}  // namespace korvu
