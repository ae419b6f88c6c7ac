// The tool registry's records as read from JSON text: every key of a tool
// required, schemas held as any value, a tool's fault failing the document.
#include <gtest/gtest.h>

#include "app/records/json_text.hpp"
#include "app/records/registry_forms.hpp"

namespace korvu {
namespace {

// Checks how JSON text becomes `ToolEntry` and `RegistryFile` records, and the exact error when it
// cannot. `kTool` holds a tool's eight keys without the closing brace, so a case can close it as
// it stands or add keys first. Two tables, one of single tools and one of whole documents, go
// through `records::decode_text`; an empty `error` marks a text that must be read.
const std::string kTool =
    R"({"name":"context.assemble","contract_version":"1","description":"d","risk_tier":"read",)"
    R"("cancel_support":false,"approval_default":true,"input_schema":{"type":"object"},"output_schema":null)";

TEST(RegistryForms, ToolEntriesAndTheDocument) {
    struct Row {
        const char* name;
        std::string text;
        std::string error;
    };
    // A missing element or key is reported at the closing bracket, where its absence becomes
    // certain: the seven-element array is 33 characters long and fails at column 33. A repeated
    // key fails at the colon after its second appearance, column 19, though both values are equal.
    const Row tools[] = {
        {"all eight", kTool + "}", ""},
        {"unknown tier and a ninth key", kTool + R"(,"risk_tier2":"x","owner":{"a":[1]}})", ""},
        {"positional", R"(["n","1","d","any",true,false,{},null])", ""},
        {"seven elements", R"(["n","1","d","any",true,false,{}])",
         "invalid length 7, expected struct ToolEntry with 8 elements at line 1 column 33"},
        {"no approval default", R"({"name":"n","contract_version":"1","description":"d","risk_tier":"r",)"
                                R"("cancel_support":true,"input_schema":{},"output_schema":{}})",
         "missing field `approval_default` at line 1 column 128"},
        {"flag as text", R"({"cancel_support":"false"})",
         "invalid type: string \"false\", expected a boolean at line 1 column 25"},
        {"name twice", R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 19"},
    };
    for (const auto& r : tools) {
        auto got = records::decode_text<ToolEntry>(r.text);
        if (r.error.empty()) {
            EXPECT_TRUE(got) << r.name << ": " << got.error();
        } else {
            ASSERT_FALSE(got) << r.name;
            EXPECT_EQ(got.error(), r.error) << r.name;
        }
    }
    auto tool = records::decode_text<ToolEntry>(kTool + "}");
    ASSERT_TRUE(tool);
    // Null counts as a value here: the key is present, so the schema is held as null and not
    // reported missing.
    EXPECT_TRUE(tool->output_schema.is_null());
    EXPECT_EQ(to_json_text(tool->input_schema), R"({"type":"object"})");

    // A tool's fault keeps its place in the whole document: the last tool opens at column 25 and
    // is 134 characters long, so its missing key is reported at its own closing brace, column 158.
    const Row documents[] = {
        {"no tools", R"({"version":"1.0.0","tools":[]})", ""},
        {"nothing", "{}", "missing field `version` at line 1 column 2"},
        {"null tools", R"({"version":"1","tools":null})", "invalid type: null, expected a sequence at line 1 column 27"},
        {"a tool without description",
         R"({"version":"1","tools":[{"name":"n","contract_version":"1","risk_tier":"r","cancel_support":true,)"
         R"("approval_default":true,"input_schema":{},"output_schema":{}}]})",
         "missing field `description` at line 1 column 158"},
    };
    for (const auto& r : documents) {
        auto got = records::decode_text<RegistryFile>(r.text);
        if (r.error.empty()) {
            EXPECT_TRUE(got) << r.name << ": " << got.error();
        } else {
            ASSERT_FALSE(got) << r.name;
            EXPECT_EQ(got.error(), r.error) << r.name;
        }
    }
}

}  // namespace
}  // namespace korvu
