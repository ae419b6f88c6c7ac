// Column lineage: the events of a dataset, a column or a pipeline step, the
// rebuild of a pipeline's spec-derived events and the comparison of two runs.
#include <fmt/format.h>

#include <algorithm>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/lineage/events.hpp"
#include "app/memory/lineage/lineage.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/pipelines/spec_lineage.hpp"
#include "app/records/catalog_answers.hpp"
#include "app/records/record.hpp"
#include "app/records/semantic_row_forms.hpp"
#include "app/state/app_state.hpp"
#include "common/json.hpp"

namespace korvu {

namespace {


// Answers questions about where a column's values come from, and rebuilds the events those answers
// rest on. The refresh reads a stored pipeline spec, extracts its column edges and records them;
// the other commands query recorded events by dataset, by step or by a pair of runs. Each holds
// the knowledge base slot until its answer is built, and each query has its own default limit. A
// limit sent by the caller is passed on unchanged, zero and negative values included.
Result<Json> list_column_lineage_events_cmd(Context& ctx, const Args& args) {
    auto dataset_id = KORVU_TRY(args.required<std::string>("datasetId"));
    auto column = KORVU_TRY(args.optional<std::string>("columnName"));
    const std::int64_t limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(200);
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(list_column_lineage_events(kb, dataset_id, column, limit)));
}

Result<Json> lineage_for_column_cmd(Context& ctx, const Args& args) {
    auto dataset_id = KORVU_TRY(args.required<std::string>("datasetId"));
    // Required here, unlike in the list command, which passes a missing column on as an empty
    // optional. The default limit is higher as well, 500 instead of 200.
    auto column = KORVU_TRY(args.required<std::string>("columnName"));
    const std::int64_t limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(500);
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(list_column_lineage_events(kb, dataset_id, column, limit)));
}

// Reports success only when no edge was skipped. Otherwise it works out which datasets are absent,
// so that the error can tell the user what to register.
Result<Json> refresh_pipeline_lineage_cmd(Context& ctx, const Args& args) {
    auto pipeline_id = KORVU_TRY(args.required<std::string>("pipelineId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    auto spec = KORVU_TRY(get_pipeline_spec(kb, pipeline_id));
    if (!spec) return fail(fmt::format("pipeline {} not found", pipeline_id));
    // The spec is stored as text. If it does not parse, the command ends here, before the refresh
    // below is called.
    const Json parsed = KORVU_TRY(parse_outside_json(spec->spec_json));
    const auto edges = extract_column_lineage_from_spec(pipeline_id, parsed);
    auto outcome = KORVU_TRY(refresh_pipeline_column_lineage(kb, pipeline_id, edges));
    if (outcome.skipped == 0) return records::encode(LineageRefreshReport{pipeline_id, outcome.recorded});
    // Events hang off catalog datasets: a step that is not one keeps no
    // lineage, and a count of what was kept would hide that.
    std::vector<std::string> missing;
    for (const auto& edge : edges) {
        // Names each missing dataset once, in the order of its first edge: edges on a, b, a with
        // neither in the catalog give a, b. Only missing ids are remembered, so a dataset that
        // exists is looked up again for each of its edges.
        if (std::find(missing.begin(), missing.end(), edge.dataset_id) != missing.end()) continue;
        if (!KORVU_TRY(get_catalog_dataset(kb, edge.dataset_id))) missing.push_back(edge.dataset_id);
    }
    // Edges were skipped although their datasets are all in the catalog, so advice to register one
    // would mislead; the log is named instead.
    if (missing.empty())
        return fail(fmt::format("{} of {} column lineage edge(s) could not be stored; see the application log",
                                outcome.skipped, edges.size()));
    std::string names;
    // The separator goes before every id but the first. Two ids read "a, b are not in the
    // catalog", a single one "a is not in the catalog".
    for (const auto& id : missing) names += (names.empty() ? "" : ", ") + id;
    return fail(fmt::format("{} of {} column lineage edge(s) were not kept: {} {} not in the catalog. Register "
                            "{} as a catalog dataset first (upsert_catalog_dataset with that dataset_id), then "
                            "refresh lineage again.",
                            outcome.skipped, edges.size(), names, missing.size() == 1 ? "is" : "are",
                            missing.size() == 1 ? "it" : "each"));
}

Result<Json> get_step_column_lineage_cmd(Context& ctx, const Args& args) {
    auto pipeline_id = KORVU_TRY(args.required<std::string>("pipelineId"));
    auto step_id = KORVU_TRY(args.required<std::string>("stepId"));
    const std::int64_t limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(500);
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // A step has no lineage key of its own: its events are found under the dataset id built from
    // the pipeline and step ids, so this must build it the same way as the code that recorded
    // them.
    return records::encode(KORVU_TRY(list_step_column_lineage(kb, step_dataset_id(pipeline_id, step_id), limit)));
}

Result<Json> column_lineage_diff_cmd(Context& ctx, const Args& args) {
    auto before = KORVU_TRY(args.required<std::string>("beforeRunId"));
    auto after = KORVU_TRY(args.required<std::string>("afterRunId"));
    const std::int64_t limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(1000);
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // The comparison already yields a JSON result, errors included, so it is returned without
    // encoding.
    return column_lineage_diff(kb, before, after, limit);
}

}  // namespace

void register_lineage_commands(CommandTable& table) {
    table.add_async("list_column_lineage_events", list_column_lineage_events_cmd);
    table.add_async("refresh_pipeline_lineage", refresh_pipeline_lineage_cmd);
    table.add_async("lineage_for_column", lineage_for_column_cmd);
    table.add_async("get_step_column_lineage", get_step_column_lineage_cmd);
    table.add_async("column_lineage_diff", column_lineage_diff_cmd);
}

}  // namespace korvu
