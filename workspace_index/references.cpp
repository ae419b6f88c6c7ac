/*
 * Collects a finding for each reference that fails to resolve, in a single pass over entities,
 * metrics and dimensions. References to entities resolve against the keys of `layer.entities`,
 * while the findings carry the item's own `name`. A finding does not end the pass, so one call
 * reports them all, and a layer without findings gives an empty list.
 */
#include "workspace_index/references.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace korvu::index {

std::vector<SemanticValidationIssue> check_semantic_references(const SemanticLayer& layer) {
    std::vector<SemanticValidationIssue> out;
    auto declared = [&](const std::string& name) { return layer.entities.contains(name); };
    for (const auto& [key, entity] : layer.entities) {
        for (std::size_t i = 0; i < entity.joins.size(); ++i) {
            const Join& join = entity.joins[i];
            if (!declared(join.to)) {
                // `i` counts from zero, so the second join of an entity is reported as join #1.
                out.push_back({SemanticIssueSeverity::Error, "entity", entity.name, "join.dangling_target",
                               fmt::format("join #{} references unknown entity '{}'", i, join.to)});
                // A join yields at most one finding: while its target is unknown, a bad left key
                // is not reported.
                continue;
            }
            // An entity without attributes has nothing to hold the key against.
            if (entity.attributes.empty()) continue;
            // The left key is looked up among this entity's own attributes, not those of the
            // target. A miss is a warning, whereas an unknown target is an error.
            const bool listed = std::any_of(entity.attributes.begin(), entity.attributes.end(),
                                            [&](const Attribute& a) { return a.name == join.on.left; });
            if (!listed) {
                out.push_back({SemanticIssueSeverity::Warning, "entity", entity.name, "join.unknown_left_attribute",
                               fmt::format("join #{} left key '{}' is not in attributes; add it explicitly or rename "
                                           "for clarity",
                                           i, join.on.left)});
            }
        }
    }
    for (const auto& [key, metric] : layer.metrics) {
        // The optional is tested before it is dereferenced; a metric without a related entity
        // gives no finding.
        if (metric.related_entity && !declared(*metric.related_entity)) {
            out.push_back({SemanticIssueSeverity::Warning, "metric", metric.name, "metric.unknown_related_entity",
                           fmt::format("related_entity '{}' is not declared", *metric.related_entity)});
        }
    }
    for (const auto& [key, dimension] : layer.dimensions) {
        if (dimension.related_entity && !declared(*dimension.related_entity)) {
            out.push_back({SemanticIssueSeverity::Warning, "dimension", dimension.name,
                           "dimension.unknown_related_entity",
                           fmt::format("related_entity '{}' is not declared", *dimension.related_entity)});
        }
    }
    return out;
}

SemanticValidationReport validate_semantic_layer(const SemanticLayer& layer) {
    return SemanticValidationReport{check_semantic_references(layer)};
}

}  // namespace korvu::index
