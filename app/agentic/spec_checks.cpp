/*
 * Turns loosely typed JSON into a list of problems instead of stopping at the first one. Spec
 * checking appends its findings through push_spec_error, using the create functions of the
 * identifier types as the test and their messages as the text. Bundle checking returns its
 * findings as plain strings inside a JSON report, and its only failing result is for text that
 * cannot be parsed. Both test presence and type before reading a member, since the input may have
 * any shape.
 */
#include "app/agentic/spec_checks.hpp"

#include <fmt/format.h>

#include "app/util/dataset_id.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

template <class Id>
std::optional<std::string> identifier_problem(std::string_view text) {
    if (auto valid = Id::create(text); !valid) return valid.error().message();
    return std::nullopt;
}

bool non_blank_string(const Json* value) {
    return value && value->is_string() && !trim_unicode_ws(value->get_ref<const std::string&>()).empty();
}

// Stops at the first key that exists, whatever it holds: with a blank expression_sql and a filled
// expressionSql it returns the blank one, and the metric is reported. The null result for no match
// is what non_blank_string takes as missing.
const Json* first_present(const Json& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto it = object.find(key); it != object.end()) return &*it;
    return nullptr;
}

}  // namespace

void push_spec_error(std::vector<ValidationIssue>& issues, std::string_view code, std::optional<std::string> path,
                     std::string message) {
    issues.push_back({IssueSeverity::Error, std::string(code), std::move(message), std::move(path)});
}

void push_spec_issue(std::vector<ValidationIssue>& issues, std::string_view code, std::optional<std::string> path,
                     std::string message) {
    issues.push_back({IssueSeverity::Warning, std::string(code), std::move(message), std::move(path)});
}

std::vector<ValidationIssue> validate_spec_dataset_ids(const Json& spec) {
    std::vector<ValidationIssue> issues;
    if (!spec.is_object()) return issues;
    if (auto sources = spec.find("source_dataset_ids"); sources != spec.end() && sources->is_array()) {
        for (std::size_t i = 0; i < sources->size(); ++i) {
            const Json& id = (*sources)[i];
            std::string path = fmt::format("source_dataset_ids[{}]", i);
            if (!id.is_string()) {
                push_spec_error(issues, "source_dataset_id.not_string", path,
                                fmt::format("source_dataset_ids[{}] must be a string", i));
            } else if (auto problem = identifier_problem<DatasetId>(id.get_ref<const std::string&>())) {
                push_spec_error(issues, "source_dataset_id.invalid", path, *problem);
            }
        }
    }
    auto check = [&](const char* key, std::optional<std::string> (*problem_of)(std::string_view), std::string_view code) {
        auto it = spec.find(key);
        // An absent, non-string or empty value counts as not set here and raises nothing, whereas
        // in source_dataset_ids a non-string raises an issue and an empty string still goes to the
        // identifier check.
        if (it == spec.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return;
        if (auto problem = problem_of(it->get_ref<const std::string&>()))
            push_spec_error(issues, code, std::string(key), *problem);
    };
    check("target_dataset_id", identifier_problem<DatasetId>, "target_dataset_id.invalid");
    check("default_connection_id", identifier_problem<ConnectionId>, "default_connection_id.invalid");
    return issues;
}

Result<Json> check_semantic_layer_bundle_v2(std::string_view bundle_json) {
    auto read = parse_outside_json(bundle_json);
    if (!read) return fail(fmt::format("invalid bundle json: {}", read.error().message()));
    Json bundle = std::move(*read);
    Json issues = Json::array();
    // Stays 1 unless the member is an unsigned number, so a missing version, "2" as text or -2 all
    // lead to the version issue and are reported as version 1.
    std::uint64_t version = 1;
    if (bundle.is_object())
        if (auto v = bundle.find("version"); v != bundle.end() && v->is_number_unsigned()) version = v->get<std::uint64_t>();
    if (version < 2) issues.push_back("bundle.version should be >= 2 for v2 validation profile");
    auto metrics = bundle.is_object() ? bundle.find("metrics") : bundle.end();
    if (bundle.is_object() && metrics != bundle.end() && metrics->is_array()) {
        for (std::size_t i = 0; i < metrics->size(); ++i) {
            const Json& metric = (*metrics)[i];
            if (!metric.is_object()) {
                issues.push_back(fmt::format("metrics[{}] must be object", i));
                continue;
            }
            if (!non_blank_string(first_present(metric, {"expression_sql", "expressionSql"})))
                issues.push_back(fmt::format("metrics[{}] missing expression_sql", i));
            if (!non_blank_string(first_present(metric, {"metric_id", "metricId", "id"})))
                issues.push_back(fmt::format("metrics[{}] missing metric id", i));
        }
    } else if (!bundle.is_object() || !bundle.contains("entities")) {
        // Reached for a bundle that is not an object, or that has neither a metrics array nor an
        // entities member; an empty metrics array does not come here.
        issues.push_back("bundle should include metrics[] or entities[]");
    }
    Json out = Json::object();
    // Must be read before the next line moves the array away.
    out["ok"] = issues.empty();
    out["issues"] = std::move(issues);
    out["version"] = version;
    return out;
}

}  // namespace korvu
