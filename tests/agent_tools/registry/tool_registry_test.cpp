/*
 * Pins the tool registry's contents and the behaviour of its lookups, listings and schema
 * validation. The expectations are exact counts, names and JSON texts, so adding, reordering or
 * rewording a contract can require a matching change here. The tests read the shared list from
 * tool_registry() and alter only copies of it.
 */
#include "app/agent_tools/registry/tool_registry.hpp"

#include <set>

#include <gtest/gtest.h>

namespace korvu {
namespace {

TEST(ToolRegistry, LoadsEveryContractInDocumentOrder) {
    const auto& tools = tool_registry();
    // An ASSERT rather than an EXPECT, because front() and back() below are undefined on an empty
    // list.
    ASSERT_EQ(tools.size(), 61u);
    EXPECT_EQ(tools.front().name, "context.assemble");
    EXPECT_EQ(tools.back().name, "dq_gate.validate");
    std::set<std::string> names;
    for (const auto& t : tools) {
        names.insert(t.name);
        EXPECT_EQ(t.contract_version, "1.0.0") << t.name;
        EXPECT_FALSE(t.description.empty()) << t.name;
    }
    // The set drops duplicates, so 61 names from 61 tools proves that each name is unique.
    EXPECT_EQ(names.size(), 61u);
    EXPECT_EQ(find_registered_tool("lake.provision")->description,
              "Plan Bronze/Silver/Gold layout (does not mutate storage from the agent lane).");
}

TEST(ToolRegistry, SchemasAreCompactTextsInDocumentKeyOrder) {
    const RegisteredTool* q = find_registered_tool("execute_query");
    ASSERT_NE(q, nullptr);
    // Comparing the whole text makes key order and the absence of spaces part of the contract:
    // "required" has to come before "properties".
    EXPECT_EQ(q->input_schema_json, R"({"type":"object","required":["sql"],"properties":{"sql":{"type":"string"}}})");
    // Thirty characters reach just into the second key, enough to show that the name comes first
    // without pinning the rest.
    EXPECT_EQ(registered_tool_to_json(*q).dump().substr(0, 30), R"({"name":"execute_query","contr)");
    const RegisteredTool* c = find_registered_tool("context.assemble");
    EXPECT_NE(c->input_schema_json.find(R"("rag_top_k":{"type":"integer","minimum":1,"maximum":32})"),
              std::string::npos);
}

TEST(ToolRegistry, RiskTiersAndApprovalDefaults) {
    // Lookup is case-sensitive: a capital G finds nothing, and the result is a null pointer.
    EXPECT_EQ(find_registered_tool("Generate_sql"), nullptr);
    const RegisteredTool* g = find_registered_tool("generate_sql");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->risk_tier, "execute_compute");
    EXPECT_TRUE(g->approval_default);
    // The name test inside the loop would also pass if no tool matched. The count of exactly one
    // closes that gap and shows that execute_query is the sole exception.
    int compute_without_approval = 0;
    for (const auto& t : tool_registry()) {
        if (t.risk_tier == "read") EXPECT_FALSE(t.approval_default) << t.name;
        if (t.risk_tier == "execute_compute" && !t.approval_default) {
            ++compute_without_approval;
            EXPECT_EQ(t.name, "execute_query");
        }
    }
    EXPECT_EQ(compute_without_approval, 1);
}

TEST(ToolRegistry, ListingsAreIndependentCopies) {
    auto a = list_registry_tools();
    auto b = list_registry_tools();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.front().name, b.front().name);
    // Different data pointers show that the two listings do not share string storage; equal names
    // alone would not.
    EXPECT_NE(a.front().name.data(), b.front().name.data());
    a.front().name = "changed";
    EXPECT_EQ(tool_registry().front().name, "context.assemble");
}

TEST(ToolRegistry, ValidatesToolResultsAgainstOutputSchemas) {
    struct Case {
        const char* tool;
        const char* result;
        bool ok;
    };
    // The failing cases are a missing "rows", a "row_count" given as text and a match holding just
    // "kind" and "name". The layout.snapshot case shows that null is accepted for its two
    // identifiers.
    const Case cases[] = {
        {"execute_query", R"({"row_count":1,"columns":["a"],"rows":[[1]]})", true},
        {"execute_query", R"({"row_count":1,"columns":["a"]})", false},
        {"execute_query", R"({"row_count":"1","columns":[],"rows":[]})", false},
        {"metric.compute", R"({"metric_id":"m"})", true},
        {"layout.snapshot", R"({"found":false,"snapshotId":null,"proposalId":null,"recipe":[1]})", true},
        {"entity.resolve", R"({"matches":[{"kind":"table","name":"t"}]})", false},
        {"context.assemble",
         R"({"catalog_summary":"","schema_signature":"s","assembled_at_iso":"x","rag_snippets":[{"source_ref":"r","text":"t","score":0.5}]})",
         true},
    };
    for (const auto& c : cases) {
        auto r = validate_with_registered_schema(c.tool, Json::parse(c.result));
        EXPECT_EQ(r.has_value(), c.ok) << c.tool << " " << c.result << " " << (r ? "" : r.error().message());
    }
    // A name the registry does not know is an error, not a silent pass.
    auto unknown = validate_with_registered_schema("no.such_tool", Json::object());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown tool for validation: no.such_tool");
}

TEST(ToolRegistry, SchemaValidatorReportsBadSchemasAndCapsViolations) {
    auto bad = validate_json_against_schema(Json::object(), "{not json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message().rfind("invalid schema JSON: ", 0), 0u);
    std::string schema = R"({"type":"object","properties":{)";
    Json value = Json::object();
    // Builds twelve properties that must be strings and gives each an integer, so there are twelve
    // violations to report.
    for (int i = 0; i < 12; ++i) {
        schema += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":{\"type\":\"string\"}";
        value["k" + std::to_string(i)] = i;
    }
    schema += "}}";
    auto many = validate_json_against_schema(value, schema);
    ASSERT_FALSE(many);
    const std::string& text = many.error().message();
    std::size_t separators = 0;
    // Resuming at + 2 steps over the separator just counted. Seven separators mean eight listed
    // violations out of the twelve.
    for (std::size_t at = text.find("; "); at != std::string::npos; at = text.find("; ", at + 2)) ++separators;
    EXPECT_EQ(separators, 7u) << text;
}

}  // namespace
}  // namespace korvu
