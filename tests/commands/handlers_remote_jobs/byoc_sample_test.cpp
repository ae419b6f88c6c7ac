// The BYOC registration sample check through the dispatcher: the order of its
// checks, which schema texts pass, the record's two forms, and a schema nested
// far deeper than any reader should walk.
#include <string>
#include <vector>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

using ByocSample = testsupport::CommandFixture;

// Compared as a whole object, so an extra or missing key fails a test just as a changed message
// does.
const Json kOk = {{"ok", true},
                  {"message", "Schemas parse. Sample row execution still routes through pipeline / run targets when enabled."}};

// Builds the named form: one object under `input` with camelCase keys. Both schemas go as JSON
// text inside strings, so broken JSON can be sent too.
Json sample(const std::string& entrypoint, const std::string& in, const std::string& out) {
    return {{"input", {{"entrypoint", entrypoint}, {"inputSchemaJson", in}, {"outputSchemaJson", out}}}};
}

TEST_F(ByocSample, ChecksRunInOrderAndStopAtTheFirst) {
    struct Case {
        Json args;
        std::string want;  // the whole text, or a prefix ending in ": "
    };
    // The first rows carry faults for later checks as well, so the text that comes back shows
    // which check ran first. A blank entrypoint (U+3000, the wide space, counts as blank) wins
    // over two broken schemas, and "{} {}" fails because a second value follows the first.
    const std::vector<Case> cases = {
        {sample(" \t\u3000", "{", "{"), "entrypoint is required"},
        {sample("pkg.mod:run", "", "{"), "input_schema_json: "},
        {sample("pkg.mod:run", "{} {}", "{"), "input_schema_json: "},
        {sample("pkg.mod:run", "{}", "[1,"), "output_schema_json: "},
        {{{"input", {{"entrypoint", "e"}, {"inputSchemaJson", "{}"}}}},
         "invalid args `input` for command `test_byoc_registration_sample`: "},
        {{{"input", {{"entrypoint", "e"}, {"inputSchemaJson", "{}"}, {"outputSchemaJson", Json::object()}}}},
         "invalid args `input` for command `test_byoc_registration_sample`: "},
        {Json::object(), "invalid args `input` for command `test_byoc_registration_sample`: "},
    };
    for (const auto& c : cases) {
        const std::string got = error("test_byoc_registration_sample", c.args);
        if (c.want.ends_with(": ")) {
            EXPECT_TRUE(got.starts_with(c.want)) << got;
            EXPECT_GT(got.size(), c.want.size()) << "the reader's message follows: " << got;
        } else {
            EXPECT_EQ(got, c.want);
        }
    }
    // The prefix alone would not show which field was missed, so the field's name is looked for
    // separately.
    EXPECT_NE(error("test_byoc_registration_sample", {{"input", {{"entrypoint", "e"}, {"inputSchemaJson", "{}"}}}})
                  .find("missing field `outputSchemaJson`"),
              std::string::npos);
}

TEST_F(ByocSample, AnyOneJsonValuePassesInEitherForm) {
    for (const char* schema : {"{}", " 42 ", R"("s")", "null", R"({"type":"object","properties":{}})"})
        EXPECT_EQ(value("test_byoc_registration_sample", sample("s3://b/job.py", schema, schema)), kOk) << schema;
    // Three bare strings make a JSON array, the positional form: entrypoint, input schema, output
    // schema.
    EXPECT_EQ(value("test_byoc_registration_sample", {{"input", {"m:f", "{}", "[]"}}}), kOk);
}

TEST_F(ByocSample, ASchemaNestedWithoutEndIsAParseErrorNotACrash) {
    // The brackets balance, so the grammar has nothing against this text; depth is the only reason
    // to refuse it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string got = error("test_byoc_registration_sample", sample("m:f", deep, "{}"));
    EXPECT_TRUE(got.starts_with("input_schema_json: ")) << got.substr(0, 200);
}

}  // namespace
}  // namespace korvu
