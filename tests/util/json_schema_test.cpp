/*
 * Compiles JSON schemas from text and checks the strings they answer with: a failure whose prefix
 * tells unreadable JSON from an unusable schema, and violations in one string, empty when the
 * document conforms.
 */
#include <gtest/gtest.h>

#include "app/util/json_schema.hpp"

namespace korvu {
namespace {

TEST(JsonSchema, SchemasThatCannotBeReadAreAnsweredNotFatal) {
    const auto not_json = CompiledJsonSchema::compile("{not json");
    EXPECT_FALSE(not_json.ok());
    // `rfind` from position 0 can match only at the start, so this tests the prefix and leaves the
    // parser's own wording free.
    EXPECT_EQ(not_json.failure().rfind("invalid schema JSON: ", 0), 0u) << not_json.failure();

    // A reference that leads nowhere is refused by the parser itself: before
    // exceptions were switched on for the validator, this ended the process.
    const auto dangling = CompiledJsonSchema::compile(R"({"$ref":"#/definitions/nowhere"})");
    EXPECT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.failure().rfind("schema did not compile: ", 0), 0u) << dangling.failure();
    // An uncompiled schema reports its failure as the violation, so even `{}` never passes as
    // conforming.
    EXPECT_EQ(dangling.violations(Json::object()), dangling.failure());
}

TEST(JsonSchema, ViolationsArePathsJoinedAndCapped) {
    const auto schema = CompiledJsonSchema::compile(
        R"({"type":"object","required":["id"],"properties":{"id":{"type":"string"},"n":{"type":"integer"},"m":{"type":"integer"}}})");
    ASSERT_TRUE(schema.ok()) << schema.failure();
    EXPECT_EQ(schema.violations(Json{{"id", "a"}, {"n", 1}}), "");

    const Json bad = {{"id", 7}, {"n", "x"}, {"m", "y"}};
    const std::string all = schema.violations(bad);
    std::size_t parts = 1;
    // Counts separators on top of the initial 1: two "; " give three parts, one per wrongly typed
    // property.
    for (auto at = all.find("; "); at != std::string::npos; at = all.find("; ", at + 2)) ++parts;
    EXPECT_GE(parts, 3u) << all;
    EXPECT_NE(all.find("[id]"), std::string::npos) << all;
    EXPECT_EQ(schema.violations(bad, 1).find("; "), std::string::npos);
}

}  // namespace
}  // namespace korvu
