/*
 * Builds the dry-run report from spec text, working on the normalised spec throughout. The DAG
 * validation comes first because its counts feed both the limit check and the estimate. Limit
 * errors are then added to the DAG's own, and the verdict is settled last from the combined list.
 */
#include "app/pipelines/dry_run_checks.hpp"

#include <limits>
#include <vector>

#include <fmt/format.h>

#include "app/pipelines/dag.hpp"
#include "app/pipelines/spec_normalize.hpp"
#include "app/pipelines/dry_run_heuristic.hpp"

namespace korvu {
namespace {

// Stops at the maximum, since a wrapped sum would look small and slip under the SQL limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Clamps counts for the signed estimate; a plain cast of 2^63 would turn negative.
std::int64_t as_i64(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v);
}

}  // namespace

Result<DryRunReport> dry_run_validate_spec(std::string_view spec_json, const DryRunWorkspacePolicy& policy,
                                           const DryRunDescribeLimits& limits) {
    auto normalized = KORVU_TRY(normalize_pipeline_spec(spec_json));
    DryRunReport report;
    report.validation =
        validate_dag_structure(normalized.node_ids, normalized.edges, dag_depth_limit(normalized.spec));
    // A refusal is only a warning and leaves `valid` untouched.
    if (auto warning = check_temp_write_policy(spec_allows_dry_run_writes(normalized.spec), policy))
        report.policy_warnings.push_back(std::move(*warning));

    std::vector<Json> nodes;
    if (auto it = normalized.spec.find("nodes"); it != normalized.spec.end() && it->is_array())
        nodes.assign(it->begin(), it->end());
    std::uint64_t sql_bytes = 0;
    for (const Json& node : nodes) {
        // Entries that are not objects, or have no string `sql`, add no bytes but still reach the
        // estimate.
        if (!node.is_object()) continue;
        auto sql = node.find("sql");
        if (sql != node.end() && sql->is_string())
            sql_bytes = saturating_add(sql_bytes, sql->get_ref<const std::string&>().size());
    }

    // The node count is the DAG's, which also counts undeclared edge ends.
    auto& validation = report.validation;
    // At most one limit is reported: with max_nodes 200, 200 nodes pass, while 201 give the node
    // error and the SQL length goes unmentioned.
    if (validation.node_count > limits.max_nodes)
        validation.errors.push_back(
            fmt::format("node count {} exceeds dry-run describe limit {}", validation.node_count, limits.max_nodes));
    else if (sql_bytes > limits.max_sql_bytes)
        validation.errors.push_back(
            fmt::format("aggregated SQL length {} exceeds limit {}", sql_bytes, limits.max_sql_bytes));
    // Must follow the limit checks, or a spec that is a sound DAG but too large would stay valid.
    validation.valid = validation.errors.empty();

    report.estimates =
        heuristic_dry_run_estimate(nodes, as_i64(validation.node_count), as_i64(validation.edge_count));
    return report;
}

}  // namespace korvu
