/*
 * Assembles each operation's answer schema from a few small builders and offers two walks over a
 * finished schema. One walk edits the value in place to drop a keyword, the other only reads and
 * stops at the first object that breaks the strict rules. The builders share no state, so a caller
 * may alter the schema it receives without affecting later ones.
 */
#include "app/llm/schemas.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace korvu::llm {

namespace {

Json leaf(const char* type) { return Json{{"type", type}}; }

Json string_list() { return Json{{"type", "array"}, {"items", leaf("string")}}; }

// `minItems` is written only for lists that must hold something; without it an empty array
// satisfies the schema, though the key itself can still be required by the enclosing object.
Json array_of(Json items, bool non_empty) {
    Json a = Json::object();
    a["type"] = "array";
    if (non_empty) a["minItems"] = 1;
    a["items"] = std::move(items);
    return a;
}

//! A closed object; `required` lists the required names (all when empty).
Json closed(std::vector<std::pair<const char*, Json>> properties, std::vector<const char*> required = {}) {
    Json o = Json::object();
    o["type"] = "object";
    o["additionalProperties"] = false;
    Json props = Json::object();
    Json req = Json::array();
    for (auto& [name, schema] : properties) {
        props[name] = std::move(schema);
        // With no explicit list, every property becomes required here and the loop below adds
        // nothing. With a list, this line is skipped and only the listed names go in, which is how
        // a property is made optional.
        if (required.empty()) req.push_back(name);
    }
    for (const char* name : required) req.push_back(name);
    o["properties"] = std::move(props);
    o["required"] = std::move(req);
    return o;
}

// `inject_steps` must be present but may be empty, so an answer with `replan` false need not
// invent a step.
Json replan_schema() {
    Json step = closed({{"tool", leaf("string")}, {"rationale", leaf("string")}});
    return closed({{"replan", leaf("boolean")},
                   {"reasoning", leaf("string")},
                   {"inject_steps", array_of(std::move(step), false)}});
}

Json director_schema() {
    // `input_overrides` is a bare object type that accepts any keys, and it is left out of the
    // required names, so a planned call may omit it.
    Json call = closed({{"tool", leaf("string")}, {"rationale", leaf("string")}, {"input_overrides", leaf("object")}},
                       {"tool", "rationale"});
    return closed({{"lane", leaf("string")},
                   {"reasoning", leaf("string")},
                   {"planned_tools", array_of(std::move(call), true)},
                   {"spawn_subagents", leaf("boolean")},
                   {"subagent_goals", string_list()}});
}

Json semantic_schema() {
    Json entity = closed({{"name", leaf("string")},
                          {"table", leaf("string")},
                          {"grain", leaf("string")},
                          {"candidate_measures", string_list()},
                          {"candidate_dimensions", string_list()}});
    Json relationship = closed({{"from_entity", leaf("string")},
                                {"to_entity", leaf("string")},
                                {"join_keys", string_list()},
                                {"confidence", leaf("number")}});
    // At least one entity is demanded, while `relationships` may be an empty array, as for a
    // schema with a single table.
    return closed({{"entities", array_of(std::move(entity), true)},
                   {"relationships", array_of(std::move(relationship), false)},
                   {"notes", leaf("string")}});
}

Json plan_schema() {
    Json step = closed({{"id", leaf("integer")},
                        {"title", leaf("string")},
                        {"intent", leaf("string")},
                        {"query_hint", leaf("string")}});
    return closed({{"assumptions", string_list()},
                   {"steps", array_of(std::move(step), true)},
                   {"merge_strategy", leaf("string")}});
}

}  // namespace

std::optional<Json> build_output_json_schema(std::string_view operation) {
    if (operation == "agent_replan_check") return replan_schema();
    if (operation == "agent_director_plan") return director_schema();
    if (operation == "build_semantic_model") return semantic_schema();
    // Both names yield the same plan shape, so a change to `plan_schema` affects the two
    // operations together.
    if (operation == "decompose_analysis" || operation == "execute_decomposition_plan") return plan_schema();
    return std::nullopt;
}

void strip_additional_properties(Json& value) {
    std::vector<Json*> pending{&value};
    while (!pending.empty()) {
        Json* v = pending.back();
        pending.pop_back();
        if (v->is_object()) {
            // The key is erased before pointers to the children are taken. Once an object's
            // children are queued, that object is not changed again, so the queued pointers stay
            // valid.
            v->erase("additionalProperties");
            for (auto& [k, child] : v->items()) pending.push_back(&child);
        } else if (v->is_array()) {
            for (auto& child : *v) pending.push_back(&child);
        }
    }
}

bool is_strict_compatible_schema(const Json& schema) {
    std::vector<const Json*> pending{&schema};
    while (!pending.empty()) {
        const Json* v = pending.back();
        pending.pop_back();
        if (v->is_object()) {
            auto type = v->find("type");
            // Compares the value of `type` with a string, so a `properties` map that has a field
            // called `type` is not mistaken for an object schema: its value there is itself a
            // schema.
            if (type != v->end() && *type == "object") {
                auto extra = v->find("additionalProperties");
                // A missing key counts as open, and so does `true` or a nested schema.
                if (extra == v->end() || *extra != false) return false;
                auto props = v->find("properties");
                auto req = v->find("required");
                if (props == v->end() || !props->is_object() || req == v->end() || !req->is_array()) return false;
                for (const auto& [name, _] : props->items()) {
                    bool listed = false;
                    // The director plan fails at this check: its call schema has `input_overrides`
                    // among the properties but requires just `tool` and `rationale`.
                    for (const auto& r : *req) listed = listed || (r.is_string() && r.get_ref<const std::string&>() == name);
                    if (!listed) return false;
                }
            }
            for (const auto& [k, child] : v->items()) pending.push_back(&child);
        } else if (v->is_array()) {
            for (const auto& child : *v) pending.push_back(&child);
        }
    }
    return true;
}

}  // namespace korvu::llm
