/*
 * Decodes the embedded tool document into one shared list and checks JSON values against schemas.
 * Lookups, listings and output checks go through tool_registry(), which loads on first use and
 * then returns the same vector, so an entry's address and position stay fixed.
 * validate_with_registered_schema uses that position to find the tool's precompiled output schema,
 * while validate_json_against_schema compiles the text it is given on each call.
 */
#include "app/agent_tools/registry/tool_registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/records/json_text.hpp"
#include "app/records/registry_forms.hpp"
#include "app/util/json_schema.hpp"

namespace korvu {

// Generated at configure time from registry.json.
extern const char* const kToolRegistryDocument;

namespace {

constexpr std::size_t kMaxViolations = 8;

// A schema as the registry lists it: compact text of the value, null included.
std::string schema_text(const Json& schema) { return schema.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Each call parses the document again, so readers should use tool_registry(), which calls this
// once and keeps the result.
std::vector<RegisteredTool> load_tool_registry() {
    auto doc = records::decode_text<RegistryFile>(kToolRegistryDocument);
    if (!doc) {
        std::fprintf(stderr, "embedded registry.json must parse: %s\n", doc.error().c_str());
        std::abort();
    }
    std::vector<RegisteredTool> tools;
    tools.reserve(doc->tools.size());
    for (const ToolEntry& entry : doc->tools) {
        // The values are matched to fields by position and must follow the declaration order of
        // RegisteredTool. Swapping two strings, such as the input and output schemas, would still
        // compile.
        tools.push_back(RegisteredTool{entry.name, entry.contract_version, entry.description,
                                       schema_text(entry.input_schema), schema_text(entry.output_schema),
                                       entry.approval_default, entry.risk_tier, entry.cancel_support});
    }
    return tools;
}

const std::vector<RegisteredTool>& tool_registry() {
    static const std::vector<RegisteredTool> tools = load_tool_registry();
    return tools;
}

std::vector<RegisteredTool> list_registry_tools() { return tool_registry(); }

// The pointer leads into the shared list, so the caller must not free it.
// validate_with_registered_schema also depends on this, because it computes an index from the
// address.
const RegisteredTool* find_registered_tool(std::string_view name) {
    for (const auto& tool : tool_registry())
        if (tool.name == name) return &tool;
    return nullptr;
}

Json registered_tool_to_json(const RegisteredTool& tool) { return records::encode(tool); }

namespace {

// A schema that failed to compile is reported before the value is looked at. An empty complaint
// means the value conforms.
Result<void> check_against(const CompiledJsonSchema& schema, const Json& value) {
    if (!schema.ok()) return fail(schema.failure());
    std::string complaint = schema.violations(value, kMaxViolations);
    if (complaint.empty()) return {};
    return fail(std::move(complaint));
}

}  // namespace

Result<void> validate_json_against_schema(const Json& value, std::string_view schema_text) {
    return check_against(CompiledJsonSchema::compile(schema_text), value);
}

Result<void> validate_with_registered_schema(std::string_view tool_name, const Json& result) {
    const RegisteredTool* tool = find_registered_tool(tool_name);
    if (!tool) return fail(fmt::format("unknown tool for validation: {}", tool_name));
    // Every step output is checked: the output schemas are compiled once,
    // in registry order.
    static const std::vector<CompiledJsonSchema> compiled = [] {
        std::vector<CompiledJsonSchema> out;
        // A schema that does not compile still takes its slot, which keeps the positions aligned.
        // Its failure surfaces in check_against only when that tool's result is checked.
        for (const auto& t : tool_registry()) out.push_back(CompiledJsonSchema::compile(t.output_schema_json));
        return out;
    }();
    // The distance from the start of the list is the index: for the third tool it is 2, and
    // compiled[2] was built from that tool's output schema.
    return check_against(compiled[static_cast<std::size_t>(tool - tool_registry().data())], result);
}

}  // namespace korvu
