/*
 * Parses the tool list embedded in the program once, serves lookups from that one list, and checks
 * JSON values against schemas. A tool's position in the list also indexes a parallel list of
 * compiled output schemas, so neither may be reordered or changed after it is built.
 */
#include "app/tool_registry/tool_registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/util/json_schema.hpp"

namespace korvu {

// Generated at configure time from registry.json.
extern const char* const kToolRegistryDocument;

namespace {

// Upper limit passed to each check, so a badly wrong value does not produce an endless error text.
constexpr std::size_t kMaxViolations = 8;

// A missing key or a value of another type gives an empty string instead of an exception.
std::string text_field(const Json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_field(const Json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_boolean() && it->get<bool>();
}

// An absent schema becomes the text null. Invalid UTF-8 is replaced while dumping, because the
// default handler would throw.
std::string schema_text(const Json& entry, const char* key) {
    auto it = entry.find(key);
    return it == entry.end() ? std::string("null") : it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::vector<RegisteredTool> load_tool_registry() {
    Json doc = Json::parse(kToolRegistryDocument, nullptr, false);
    // The document is part of the build, so a bad one cannot be mended at run time and the process
    // stops. The tests run in this order because contains and the lookup need an object.
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("tools") || !doc["tools"].is_array()) {
        std::fputs("embedded registry.json must parse\n", stderr);
        std::abort();
    }
    std::vector<RegisteredTool> tools;
    tools.reserve(doc["tools"].size());
    for (const Json& entry : doc["tools"]) {
        RegisteredTool tool;
        tool.name = text_field(entry, "name");
        tool.contract_version = text_field(entry, "contract_version");
        tool.description = text_field(entry, "description");
        tool.input_schema_json = schema_text(entry, "input_schema");
        tool.output_schema_json = schema_text(entry, "output_schema");
        tool.approval_default = flag_field(entry, "approval_default");
        tool.risk_tier = text_field(entry, "risk_tier");
        tool.cancel_support = flag_field(entry, "cancel_support");
        tools.push_back(std::move(tool));
    }
    return tools;
}

const std::vector<RegisteredTool>& tool_registry() {
    // Initialized on first use, once even when threads race. The list is const and lives until
    // exit, so pointers into it stay valid.
    static const std::vector<RegisteredTool> tools = load_tool_registry();
    return tools;
}

std::vector<RegisteredTool> list_registry_tools() { return tool_registry(); }

const RegisteredTool* find_registered_tool(std::string_view name) {
    // Linear search; with duplicate names the first entry wins.
    for (const auto& tool : tool_registry())
        if (tool.name == name) return &tool;
    return nullptr;
}

Json registered_tool_to_json(const RegisteredTool& tool) {
    Json out = Json::object();
    out["name"] = tool.name;
    out["contract_version"] = tool.contract_version;
    out["description"] = tool.description;
    // Schemas go out as JSON text inside a string, not as nested objects.
    out["input_schema_json"] = tool.input_schema_json;
    out["output_schema_json"] = tool.output_schema_json;
    out["approval_default"] = tool.approval_default;
    out["risk_tier"] = tool.risk_tier;
    out["cancel_support"] = tool.cancel_support;
    return out;
}

namespace {

Result<void> check_against(const CompiledJsonSchema& schema, const Json& value) {
    // A schema that did not compile fails the check with its own message, so a broken schema
    // cannot pass a value.
    if (!schema.ok()) return fail(schema.failure());
    std::string complaint = schema.violations(value, kMaxViolations);
    if (complaint.empty()) return {};
    return fail(std::move(complaint));
}

}  // namespace

// Compiles the schema on every call; for a registered tool's output the function below reuses
// compiled ones.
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
        for (const auto& t : tool_registry()) out.push_back(CompiledJsonSchema::compile(t.output_schema_json));
        return out;
    }();
    // The pointer's distance from the start of the list is the index: the third tool gives 2 and
    // picks the third compiled schema. This works because the lookup returns an address inside the
    // same list.
    return check_against(compiled[static_cast<std::size_t>(tool - tool_registry().data())], result);
}

}  // namespace korvu
