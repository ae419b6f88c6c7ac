// Catalog listing, the published-asset snapshot tools (snapshots, diffs and
// bounded reads of open tables), the run's audit log and the data-quality
// reads. The quality reads run no check: a report that none ran says so
// instead of claiming a pass.
#include <algorithm>

#include <fmt/format.h>

#include "app/agent_tools/tool_frame.hpp"
#include "app/execution/query_forms.hpp"
#include "app/lakehouse/published_assets.hpp"
#include "app/memory/agents/runs.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/outcome/outcome_apply.hpp"
#include "app/pipelines/schema_evolution.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::tools {
namespace {

// The limit defaults to 200 and is clamped to 1..1000, so 0 asks for one row and 5000 asks for
// 1000. The layer argument is handed on as an optional, so a step that names none still gets a
// listing. The summary carries just the number of encoded rows.
Result<ToolOutput> catalog_list_datasets(const ToolCall& call) {
    const std::int64_t limit = std::clamp<std::int64_t>(int_arg(call.input, "limit").value_or(200), 1, 1000);
    auto rows = list_catalog_datasets(*call.kb, text_arg(call.input, "layer"), limit);
    if (!rows) return fail(error_to_string(rows.error().message()));
    Json datasets = Json::array();
    for (const auto& row : *rows) datasets.push_back(records::encode(row));
    // Counted before the array is moved into the output on the way out; after the move the size
    // would no longer be that of the list.
    const auto count = static_cast<std::int64_t>(datasets.size());
    Json out = Json::object();
    out["datasets"] = std::move(datasets);
    return tool_output(out, call.tool_name, Json{{"dataset_count", count}}, 0.9, "Catalog datasets loaded from workspace KB");
}

// Bundles what the lakehouse reads need from the call. The credentials go in as a plain pointer
// from get(), so ownership stays with the call's states and the pointer may be null when no such
// state is set. The snapshot tools build the context inside the call expression and do not keep
// it.
lakehouse::AssetReadContext asset_context(const ToolCall& call) {
    return {*call.kb, call.states.credentials.get()};
}

// A missing asset_id ends the tool before the lakehouse is asked. Each snapshot writes its own
// JSON through to_json, and the output is the bare array with no wrapping key.
Result<ToolOutput> snapshot_list(const ToolCall& call) {
    auto asset_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "asset_id"));
    auto snaps = lakehouse::list_published_asset_snapshots(asset_context(call), asset_id);
    // Lakehouse errors go to error_to_string as they are, whereas the knowledge base errors in
    // these tools are passed by their message(). The two forms are not interchangeable when code
    // is copied between tools.
    if (!snaps) return fail(error_to_string(snaps.error()));
    Json out = Json::array();
    for (const auto& s : *snaps) out.push_back(s.to_json());
    const auto count = static_cast<std::int64_t>(snaps->size());
    return tool_output(out, call.tool_name, Json{{"snapshot_count", count}}, 0.75,
                       "Snapshot ids derived from local paths or cloud object storage (S3/GCS) via sink profile credentials");
}

// Three required arguments are taken in turn, so the first missing one decides the error. The
// order of from and to matters: they are passed on in that order to the diff, which reports files
// as added or removed.
Result<ToolOutput> snapshot_diff(const ToolCall& call) {
    auto asset_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "asset_id"));
    auto from = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "from_snapshot_id"));
    auto to = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "to_snapshot_id"));
    // The ids go on as given: unlike the command, the tool does not trim them.
    auto diff = lakehouse::diff_published_asset_snapshots(asset_context(call), asset_id, from, to);
    if (!diff) return fail(error_to_string(diff.error()));
    Json summary = Json::object();
    // The summary holds only the two file counts; the file lists themselves travel in the output
    // under "diff".
    summary["added"] = diff->added_files.size();
    summary["removed"] = diff->removed_files.size();
    Json out = Json::object();
    out["diff"] = diff->to_json();
    return tool_output(out, call.tool_name, std::move(summary), 0.7,
                       "Structural snapshot diff (Delta file sets or Iceberg metadata ordering)");
}

// Reads rows from a published asset. The snapshot_id is optional and is passed on as absent when
// the step leaves it out, so no default snapshot is picked here.
Result<ToolOutput> time_travel(const ToolCall& call) {
    auto asset_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "asset_id"));
    const auto requested = int_arg(call.input, "row_limit");
    // The sign is tested before the cast because a negative number turned unsigned would become a
    // huge limit. Absent or negative gives 500, 0 stays 0, and 20 stays 20. No upper bound is
    // applied at this point.
    const std::uint64_t limit = requested && *requested >= 0 ? static_cast<std::uint64_t>(*requested) : 500;
    auto result = lakehouse::peek_published_asset(asset_context(call), asset_id, text_arg(call.input, "snapshot_id"), limit);
    if (!result) return fail(error_to_string(result.error()));
    Json summary = Json::object();
    summary["row_count"] = result->row_count;
    summary["columns"] = result->columns.size();
    Json out = Json::object();
    out["result"] = query_result_json(*result);
    return tool_output(out, call.tool_name, std::move(summary), 0.65,
                       "Bounded read on Delta or Iceberg snapshots (cloud/local). Iceberg cloud reads resolve "
                       "manifest-list -> manifest -> Parquet data files under a 100k-row cap.");
}

// Writes an event into the log of the current run. This is a direct write with no proposal step,
// and a failed insert fails the tool, so "ok" is reported only after the event was stored.
Result<ToolOutput> audit_emit(const ToolCall& call) {
    auto event_type = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "event_type"));
    const Json payload = any_arg(call.input, "payload").value_or(Json::object());
    // Derived from the run identifier alone, so events of one run share it: run "r7" gives
    // "lineage_r7". It is written into the record and also returned, which lets the caller quote
    // the stored value.
    const std::string lineage_id = "lineage_" + call.run_id;
    Json record = Json::object();
    record["event_type"] = event_type;
    record["payload"] = payload;
    record["lineage_id"] = lineage_id;
    // The record is stored as JSON text under the fixed event name "audit_emit"; the event_type
    // chosen by the step is found inside the record, not in that name.
    if (auto r = insert_agent_event(*call.kb, call.run_id, std::nullopt, "audit_emit", to_json_text(record)); !r)
        return fail(error_to_string(r.error().message()));
    Json out = Json::object();
    out["ok"] = true;
    out["lineage_id"] = lineage_id;
    return tool_output(out, call.tool_name, Json{{"ok", true}}, 0.9, "Audit event persisted on agent run");
}

// Echoes the request back in the shape of a report. The checks argument is taken as whatever JSON
// the step gave, with three default names when it is absent.
Result<ToolOutput> dq_run_checks(const ToolCall& call) {
    auto dataset_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "dataset_id"));
    const Json checks = any_arg(call.input, "checks").value_or(Json::array({"nulls", "uniqueness", "schema"}));
    // The sample size is clamped even though nothing is sampled, so the report shows the bounded
    // figure: absent gives 500, 3 gives 10 and 9000 gives 5000.
    const std::int64_t sample_rows = std::clamp<std::int64_t>(int_arg(call.input, "sample_rows").value_or(500), 10, 5000);
    Json out = Json::object();
    out["datasetId"] = dataset_id;
    out["checks"] = checks;
    out["sampleRows"] = sample_rows;
    // The list is empty because nothing was looked at. A reader has to take the status together
    // with it, since the empty list alone would look like a pass.
    out["violations"] = Json::array();
    out["status"] = "not_run";
    Json summary = Json::object();
    summary["dataset_id"] = dataset_id;
    summary["status"] = "not_run";
    return tool_output(out, call.tool_name, std::move(summary), 0.7, "DQ checks were not run: no data was read");
}

// The payload arrives as JSON text and is judged by the outcome layer. A payload that breaks its
// rules makes the tool fail with that layer's message, so a successful answer means the check
// accepted it.
Result<ToolOutput> dq_gate_validate(const ToolCall& call) {
    auto payload = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "dq_gate_json"));
    auto summary = outcome::check_dq_gate_payload(payload);
    if (!summary) return fail(summary.error().message());
    Json out = Json::object();
    out["promotion_id"] = summary->promotion_id;
    out["status"] = summary->status;
    out["evidence_count"] = summary->evidence_count;
    // The three fields are small enough to serve as both the full output and the summary.
    return tool_output(out, call.tool_name, out, 0.9, "DQ gate payload validated for status/evidence requirements");
}

// The proposal may be any JSON value, so its presence is tested by hand instead of through the
// required-argument helper used for text. The check returns a plain result and not an error, so a
// breaking change is a normal answer with its blockers and never a failed step.
Result<ToolOutput> schema_evolve_preview(const ToolCall& call) {
    auto proposal = any_arg(call.input, "proposal");
    if (!proposal) return fail(fmt::format("{} requires proposal", call.tool_name));
    const auto result = check_schema_evolution(text_arg(call.input, "table_format").value_or("delta"), *proposal);
    Json out = Json::object();
    out["preview"] = to_value_schema_evolution_result(result);
    Json summary = Json::object();
    // The flag alone decides the word; the number of blockers is reported beside it and does not
    // affect the classification.
    summary["classification"] = result.breaking ? "Breaking" : "Compatible";
    summary["blockers"] = result.blockers.size();
    return tool_output(out, call.tool_name, std::move(summary), 0.6,
                       "Schema evolution preview from governance rules (metadata-only)");
}

// In the agent lane a template is only planned: the plan goes back for review.
Result<ToolOutput> transform_apply_template(const ToolCall& call) {
    auto template_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "template_id"));
    Json proposal = Json::object();
    proposal["template_id"] = template_id;
    // An absent target becomes an explicit null and absent params an empty object, so the plan has
    // the same keys whatever the step supplied.
    proposal["target_dataset_id"] = any_arg(call.input, "target_dataset_id").value_or(Json(nullptr));
    proposal["params"] = any_arg(call.input, "params").value_or(Json::object());
    Json out = Json::object();
    out["planned"] = true;
    out["notes"] = "Proposal-only: apply transforms via governed pipeline / HITL UI paths.";
    out["proposal"] = std::move(proposal);
    return tool_output(out, call.tool_name, Json{{"planned", true}}, 0.55, "Non-executing transform template plan for review");
}

// Takes the mapping as JSON text and lets the outcome layer judge it; a rejected mapping fails the
// step with that layer's message. The output lists the fields the check read from the mapping,
// while the summary keeps just the identifier and transform count.
Result<ToolOutput> mapping_validate(const ToolCall& call) {
    auto spec = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "mapping_spec_json"));
    auto summary = outcome::check_mapping_spec(spec);
    if (!summary) return fail(summary.error().message());
    Json out = Json::object();
    out["mapping_id"] = summary->mapping_id;
    out["source_dataset_id"] = summary->source_dataset_id;
    out["target_dataset_id"] = summary->target_dataset_id;
    out["transform_count"] = summary->transform_count;
    out["merge_strategy"] = summary->merge_strategy;
    Json head = Json::object();
    head["mapping_id"] = summary->mapping_id;
    head["transform_count"] = summary->transform_count;
    return tool_output(out, call.tool_name, std::move(head), 0.88, "Mapping contract validated against deterministic v1 rules");
}

// Turns a missing value into JSON null instead of an empty string, so readers can tell "not
// recorded" from "recorded as empty" and the key is present either way.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Looks up a dataset the tool cannot go on without. The lookup has three outcomes: a knowledge
// base error, success without a row, and a row. The first two both become failures here, so
// callers hold a real row afterwards. The `which` text names the argument at fault, as in "Unknown
// left_dataset_id sales".
Result<CatalogDatasetRow> known_dataset(const ToolCall& call, const std::string& id, std::string_view which) {
    auto row = get_catalog_dataset(*call.kb, id);
    if (!row) return fail(error_to_string(row.error().message()));
    if (!*row) return fail(fmt::format("Unknown {} {}", which, id));
    // The first dereference opens the result and the second the optional inside it; both were
    // tested above. The row is moved out because the local is not used again.
    return std::move(**row);
}

// Compares catalog metadata only and opens neither table. Both arguments are required before any
// lookup, and the left dataset is looked up first, so when both are unknown the error names the
// left one.
Result<ToolOutput> dataset_diff(const ToolCall& call) {
    auto left_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "left_dataset_id"));
    auto right_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "right_dataset_id"));
    auto left = KORVU_TRY(known_dataset(call, left_id, "left_dataset_id"));
    auto right = KORVU_TRY(known_dataset(call, right_id, "right_dataset_id"));
    const bool equal = left.schema_hash == right.schema_hash;
    Json diff = Json::object();
    diff["left_dataset_id"] = left.dataset_id;
    diff["right_dataset_id"] = right.dataset_id;
    diff["left_version"] = left.version;
    diff["right_version"] = right.version;
    diff["left_schema_hash"] = optional_text(left.schema_hash);
    diff["right_schema_hash"] = optional_text(right.schema_hash);
    diff["schema_hash_equal"] = equal;
    diff["left_updated_at"] = left.updated_at;
    diff["right_updated_at"] = right.updated_at;
    return tool_output(Json{{"diff", std::move(diff)}}, call.tool_name, Json{{"schema_hash_equal", equal}}, 0.85,
                       "Catalog dataset metadata comparison from KB");
}

// Reports the catalog row's stored version, snapshot and update time; the sink itself is not
// contacted. No age is computed and no verdict is given, so the caller has to judge freshness from
// updated_at.
Result<ToolOutput> freshness_probe(const ToolCall& call) {
    auto id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "dataset_id"));
    auto row = KORVU_TRY(known_dataset(call, id, "dataset_id"));
    Json f = Json::object();
    f["dataset_id"] = row.dataset_id;
    f["layer"] = row.layer;
    f["sink_uri"] = row.sink_uri;
    f["schema_hash"] = optional_text(row.schema_hash);
    f["version"] = row.version;
    f["last_snapshot_id"] = optional_text(row.last_snapshot_id);
    f["catalog_uri"] = optional_text(row.catalog_uri);
    f["warehouse_uri"] = optional_text(row.warehouse_uri);
    f["updated_at"] = row.updated_at;
    Json summary = Json::object();
    summary["version"] = row.version;
    // The summary says whether a snapshot identifier is recorded, while the identifier itself, or
    // null, is in the output.
    summary["has_last_snapshot_id"] = row.last_snapshot_id.has_value();
    return tool_output(Json{{"freshness", std::move(f)}}, call.tool_name, std::move(summary), 0.8,
                       "Freshness proxy from catalog dataset metadata");
}

}  // namespace

// The handlers have internal linkage, so this registration is how the rest of the program reaches
// them. The strings are the names steps use; changing one breaks callers that ask for the old
// name.
void add_catalog_tools(std::function<void(std::string, ToolArm)> add) {
    add("catalog.list_datasets", catalog_list_datasets);
    add("dataset.diff", dataset_diff);
    add("freshness.probe", freshness_probe);
    add("snapshot.list", snapshot_list);
    add("snapshot.diff", snapshot_diff);
    add("time_travel", time_travel);
    add("audit.emit", audit_emit);
    add("dq.run_checks", dq_run_checks);
    add("dq_gate.validate", dq_gate_validate);
    add("schema.evolve_preview", schema_evolve_preview);
    add("transform.apply_template", transform_apply_template);
    add("mapping.validate", mapping_validate);
}

}  // namespace korvu::tools
