#pragma once
// The fixed set of tools an agent step can call. The contracts are a JSON
// document built into the program (registry.json), parsed once on first use
// into a list that never changes afterwards; readers see it in document order.
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! One tool contract as every reader gets it; schemas are compact JSON texts
//! that keep the document's key order.
struct RegisteredTool {
    std::string name;
    std::string contract_version;
    std::string description;
    std::string input_schema_json;
    std::string output_schema_json;
    bool approval_default = false;
    std::string risk_tier;  //!< "read", "execute_compute", "publish" or "propose"
    bool cancel_support = false;

    //! The listing's form: the schemas as their texts.
    static constexpr auto record_decl() {
        using records::field;
        using R = RegisteredTool;
        return records::record<R>("RegisteredTool", field("name", &R::name),
                                  field("contract_version", &R::contract_version),
                                  field("description", &R::description),
                                  field("input_schema_json", &R::input_schema_json),
                                  field("output_schema_json", &R::output_schema_json),
                                  field("approval_default", &R::approval_default), field("risk_tier", &R::risk_tier),
                                  field("cancel_support", &R::cancel_support));
    }
};

//! Parses the built-in document. The document is part of the build, so a
//! parse failure stops the process rather than run with a partial registry.
std::vector<RegisteredTool> load_tool_registry();

//! The process-wide list, loaded by the first reader under a once-only guard.
const std::vector<RegisteredTool>& tool_registry();

//! An independent copy of the list, in document order.
std::vector<RegisteredTool> list_registry_tools();

//! The entry whose name matches exactly (case-sensitive), or null.
const RegisteredTool* find_registered_tool(std::string_view name);

//! The eight keys in their fixed order.
Json registered_tool_to_json(const RegisteredTool& tool);

//! Checks a value against a JSON Schema given as text. Fails with
//! "invalid schema JSON: ..." / "schema compile error: ..." for a bad schema,
//! else with at most eight violation messages joined by "; ".
Result<void> validate_json_against_schema(const Json& value, std::string_view schema_text);

//! Checks a tool's result against that tool's output schema; a tool that is
//! not registered fails with "unknown tool for validation: <name>".
Result<void> validate_with_registered_schema(std::string_view tool_name, const Json& result);

}  // namespace korvu
