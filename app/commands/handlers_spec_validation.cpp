// The dataset references of a pipeline spec: identifier syntax, then, against
// the catalog, whether data flows upwards through the lake zones.
#include "app/agentic/spec_checks.hpp"
#include "app/commands/handlers.hpp"
#include "app/commands/handlers_semantic.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/catalog/dataset_layer.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

// The parameters run code, path, message, but the issue is filled as code, message, path. All
// three are strings, so a swapped pair would compile and only show up in the report.
void push_info(std::vector<ValidationIssue>& issues, std::string code, std::string path, std::string message) {
    issues.push_back({IssueSeverity::Info, std::move(code), std::move(message), std::move(path)});
}

// Compares the zone of each source with the zone of the target. A spec that gives nothing to
// compare yields an empty list, not an error; the call fails only when a catalog lookup fails.
Result<std::vector<ValidationIssue>> catalog_checks(const KnowledgeBase& kb, const Json& spec) {
    std::vector<ValidationIssue> issues;
    if (!spec.is_object()) return issues;
    // Only a JSON boolean counts as the override: the string "true" or the number 1 leaves the
    // check on. The type is tested before the value is read, since reading another type as a bool
    // would throw.
    if (auto o = spec.find("layer_override"); o != spec.end() && o->is_boolean() && o->get<bool>()) {
        push_info(issues, "layer_override.active", "layer_override",
                  "layer_override=true — medallion propagation check skipped");
        return issues;
    }
    // Each source keeps its position in the spec's own array, because entries that aren't strings
    // are skipped. For ["a", 7, "b"] the list holds (0, "a") and (2, "b"), so a finding on "b"
    // points at source_dataset_ids[2].
    std::vector<std::pair<std::size_t, std::string>> sources;
    if (auto s = spec.find("source_dataset_ids"); s != spec.end() && s->is_array())
        for (std::size_t i = 0; i < s->size(); ++i)
            if ((*s)[i].is_string()) sources.emplace_back(i, (*s)[i].get<std::string>());
    auto t = spec.find("target_dataset_id");
    // The order of these tests matters: the iterator must be known to be valid, and the value a
    // string, before its text is looked at.
    if (t == spec.end() || !t->is_string() || t->get_ref<const std::string&>().empty() || sources.empty())
        return issues;
    const std::string target = t->get<std::string>();
    auto target_zone = KORVU_TRY(lookup_dataset_layer(*kb.pool(), target));
    // Without the target's zone no source can be judged, so one note is left and the sources
    // aren't looked up at all.
    if (!target_zone) {
        push_info(issues, "target.not_in_catalog", "target_dataset_id",
                  fmt::format("target_dataset_id `{}` isn't in catalog_datasets yet — medallion check deferred", target));
        return issues;
    }
    // An unknown source gets a note and the loop goes on to the next. A source must sit strictly
    // below the target: one in the same zone is reported just like one above it, which makes the
    // order of the zone values part of this rule.
    for (const auto& [i, source] : sources) {
        const std::string path = fmt::format("source_dataset_ids[{}]", i);
        auto zone = KORVU_TRY(lookup_dataset_layer(*kb.pool(), source));
        if (!zone) {
            push_info(issues, "source.not_in_catalog", path,
                      fmt::format("source_dataset_ids[{}] `{}` isn't in catalog_datasets yet — medallion check deferred",
                                  i, source));
        } else if (*zone >= *target_zone) {
            push_spec_issue(issues, "medallion.propagation", path,
                            fmt::format("source `{}` ({}) is not upstream of target `{}` ({}) — set "
                                        "`layer_override: true` on the spec if this is intentional",
                                        source, lakehouse_zone_name(*zone), target, lakehouse_zone_name(*target_zone)));
        }
    }
    return issues;
}

// Findings are returned as a report; the call itself fails on bad arguments, on text that isn't
// JSON, or on a failed catalog lookup.
Result<Json> validate_pipeline_spec(Context& ctx, const Args& args) {
    auto text = KORVU_TRY(args.required<std::string>("specJson"));
    const bool strict = KORVU_TRY(args.optional<bool>("strict")).value_or(false);
    auto spec = parse_outside_json(text);
    if (!spec) return fail(fmt::format("spec_json is not valid JSON: {}", spec.error().message()));
    SpecValidationReport report{validate_spec_dataset_ids(*spec)};
    // Without a knowledge base the identifier checks still answer; the catalog
    // checks are left out.
    if (auto kb = ctx.app->kb->snapshot()) {
        // A lookup error ends the command here, and the identifier findings already gathered are
        // not returned.
        auto catalog = KORVU_TRY(catalog_checks(*kb, *spec));
        report.issues.insert(report.issues.end(), catalog.begin(), catalog.end());
    }
    // This runs after both lists are joined, so strict mode covers them alike. Warnings become
    // errors; Info notes, such as a dataset not yet in the catalog, stay as they are.
    if (strict)
        for (auto& issue : report.issues)
            if (issue.severity == IssueSeverity::Warning) issue.severity = IssueSeverity::Error;
    return records::encode(report);
}

}  // namespace

void register_spec_validation_commands(CommandTable& table) {
    table.add_async("validate_pipeline_spec", validate_pipeline_spec);
}

}  // namespace korvu
