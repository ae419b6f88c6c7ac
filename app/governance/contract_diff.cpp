/*
 * Lists what changed from contract version `a` to version `b`, marking each entry as breaking or
 * compatible. Contract-wide values are compared first, then both schemas are flattened into maps
 * keyed by object and field name, and the maps are matched key by key. Because only keys link the
 * two sides, a renamed field appears as one removal and one addition.
 */
#include "app/governance/contract_diff.hpp"

#include <map>

#include <fmt/format.h>

namespace korvu {

namespace {

// What is compared for one field; a property without a boolean `required` counts as optional.
struct FieldFacts {
    std::string logical_type;  //!< empty when unset
    bool required = false;
};

// Flattens the schema to keys such as "orders.id", or plain "id" when the object has no name. Only
// the direct properties of each object are read, and entries of the wrong shape are skipped.
std::map<std::string, FieldFacts> schema_fields(const Json& document) {
    std::map<std::string, FieldFacts> fields;
    auto schema = document.find("schema");
    if (schema == document.end() || !schema->is_array()) return fields;
    for (const auto& object : *schema) {
        if (!object.is_object()) continue;
        auto properties = object.find("properties");
        if (properties == object.end() || !properties->is_array()) continue;
        std::string prefix;
        if (auto n = object.find("name"); n != object.end() && n->is_string() && !n->get_ref<const std::string&>().empty())
            prefix = n->get<std::string>() + ".";
        for (const auto& p : *properties) {
            if (!p.is_object()) continue;
            auto name = p.find("name");
            if (name == p.end() || !name->is_string()) continue;
            FieldFacts facts;
            if (auto t = p.find("logicalType"); t != p.end() && t->is_string()) facts.logical_type = t->get<std::string>();
            if (auto r = p.find("required"); r != p.end() && r->is_boolean()) facts.required = r->get<bool>();
            // A repeated key keeps the later property.
            fields[prefix + name->get<std::string>()] = std::move(facts);
        }
    }
    return fields;
}

}  // namespace

ContractVersionDiff diff_semantic_contracts(const ParsedOdcsContract& a, const ParsedOdcsContract& b) {
    using K = ContractChangeKind;
    ContractVersionDiff diff;
    diff.a_version = a.version;
    diff.b_version = b.version;
    // Adds one entry and keeps the overall flag in step: once a breaking entry has set it, later
    // compatible ones cannot clear it.
    auto add = [&](std::string path, K kind, bool breaking, std::optional<std::string> detail = std::nullopt) {
        diff.entries.push_back({std::move(path), kind, breaking ? "breaking" : "compatible", std::move(detail)});
        diff.has_breaking = diff.has_breaking || breaking;
    };
    if (a.version != b.version) add("version", K::VersionChanged, false, fmt::format("{} -> {}", a.version, b.version));
    if (a.status != b.status) add("status", K::StatusChanged, false, fmt::format("{} -> {}", a.status, b.status));
    if (consumption_threshold_to_json(a) != consumption_threshold_to_json(b))
        add("ext.consumption_threshold", K::ConsumptionThresholdChanged, false);
    if (drift_policy_to_json(a) != drift_policy_to_json(b)) add("ext.drift_policy", K::DriftPolicyChanged, false);

    const auto fa = schema_fields(a.document);
    const auto fb = schema_fields(b.document);
    // The map is sorted, so entries follow key order rather than document order. One field can add
    // two entries, for its type and for its required flag.
    for (const auto& [key, before] : fa) {
        auto it = fb.find(key);
        if (it == fb.end()) {
            add(key, K::FieldRemoved, true);
            continue;
        }
        const auto& after = it->second;
        // A type set on one side only is not reported, since empty means unset; "string" to
        // "integer" is breaking.
        if (!before.logical_type.empty() && !after.logical_type.empty() && before.logical_type != after.logical_type)
            add(key, K::TypeChanged, true, fmt::format("{} -> {}", before.logical_type, after.logical_type));
        if (after.required && !before.required) add(key, K::RequiredAdded, true);
        if (before.required && !after.required) add(key, K::RequiredRemoved, false);
    }
    // The loop above has covered the keys both sides share, so only those new in `b` are left.
    for (const auto& [key, facts] : fb)
        if (!fa.contains(key)) add(key, K::FieldAdded, false);
    return diff;
}

}  // namespace korvu
