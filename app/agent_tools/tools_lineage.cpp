// Column lineage as the knowledge base recorded it: per dataset, and as the
// edges one pipeline run has that another has not.
#include <algorithm>

#include "app/agent_tools/tool_frame.hpp"
#include "app/memory/lineage/events.hpp"
#include "app/records/row_forms.hpp"
#include "app/records/semantic_row_forms.hpp"

namespace korvu::tools {
namespace {

// Shared read behind lineage_trace and lineage_column_list, so both apply the same limits and the
// same optional column_name filter. An absent column_name is handed on as absent rather than as an
// empty name.
Result<std::vector<ColumnLineageEventRow>> dataset_events(const ToolCall& call, const std::string& dataset_id) {
    // A missing limit becomes 200 and others are pulled into range: 0 gives 1 and 5000 gives 1000.
    const std::int64_t limit = std::clamp<std::int64_t>(int_arg(call.input, "limit").value_or(200), 1, 1000);
    auto events = list_column_lineage_events(*call.kb, dataset_id, text_arg(call.input, "column_name"), limit);
    if (!events) return fail(error_to_string(events.error().message()));
    return std::move(*events);
}

// Returns the same events as lineage_column_list for the same arguments, but wraps them in a trace
// object with counts.
Result<ToolOutput> lineage_trace(const ToolCall& call) {
    auto dataset_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "dataset_id"));
    auto events = KORVU_TRY(dataset_events(call, dataset_id));
    Json list = Json::array();
    std::int64_t upstream = 0;
    for (const auto& e : events) {
        // Events without an upstream dataset are still listed and counted. Three events of which
        // two name an upstream give event_count 3 and upstream_edges 2.
        if (e.upstream_dataset_id) ++upstream;
        list.push_back(records::encode(e));
    }
    // This is the number of rows read under the limit, so it can be lower than what the knowledge
    // base holds for the dataset.
    const auto count = static_cast<std::int64_t>(events.size());
    Json trace = Json::object();
    trace["dataset_id"] = dataset_id;
    trace["event_count"] = count;
    trace["upstream_edges"] = upstream;
    trace["events"] = std::move(list);
    Json summary = Json::object();
    summary["event_count"] = count;
    summary["upstream_edges"] = upstream;
    return tool_output(Json{{"trace", std::move(trace)}}, call.tool_name, std::move(summary), 0.75,
                       "Column lineage events from workspace KB");
}

Result<ToolOutput> lineage_column_list(const ToolCall& call) {
    auto dataset_id = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "dataset_id"));
    auto events = KORVU_TRY(dataset_events(call, dataset_id));
    Json list = Json::array();
    for (const auto& e : events) list.push_back(records::encode(e));
    const auto count = static_cast<std::int64_t>(events.size());
    return tool_output(Json{{"events", std::move(list)}}, call.tool_name, Json{{"event_count", count}}, 0.85,
                       "Column lineage events stored in workspace KB");
}

// Both names run this arm; its messages name the dotted one.
Result<ToolOutput> lineage_column_diff(const ToolCall& call) {
    auto before = KORVU_TRY(tool_arg_required_error(call.input, "lineage.column.diff", "before_run_id"));
    auto after = KORVU_TRY(tool_arg_required_error(call.input, "lineage.column.diff", "after_run_id"));
    // The range is wider than for the per-dataset reads: a missing limit gives 1000, and 5000 is
    // cut to 2000.
    const std::int64_t limit = std::clamp<std::int64_t>(int_arg(call.input, "limit").value_or(1000), 1, 2000);
    // The order of the run ids sets the direction of the comparison, so before must stay ahead of
    // after.
    auto diff = column_lineage_diff(*call.kb, before, after, limit);
    if (!diff) return fail(error_to_string(diff.error().message()));
    // diff_keys is a fixed list of key names, not a count; it reads the same when the two runs do
    // not differ.
    return tool_output(Json{{"diff", std::move(*diff)}}, call.tool_name, Json{{"diff_keys", Json::array({"added", "removed"})}},
                       0.65, "Keyed diff over lineage events scoped to pipeline run ids");
}

}  // namespace

void add_lineage_tools(std::function<void(std::string, ToolArm)> add) {
    add("lineage.trace", lineage_trace);
    add("lineage.column.list", lineage_column_list);
    add("lineage.column.diff", lineage_column_diff);
    // The second spelling reaches the same function; call.tool_name still carries the name used
    // into the output.
    add("lineage.column_diff", lineage_column_diff);
}

}  // namespace korvu::tools
