// Checking a pipeline spec before it is stored, and its lineage after.
#include "app/commands/pipeline_spec_write.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/agentic/spec_checks.hpp"
#include "app/memory/lineage/lineage.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/pipelines/dag.hpp"
#include "app/pipelines/spec_lineage.hpp"

namespace korvu {

// Turns the text of a pipeline spec into a checked form ready to store, and refreshes column
// lineage from a spec once it is stored. The check schedules the spec, which also yields its
// normalised form, then checks dataset ids, writes the compact text and measures it; the first
// failing step ends it.
Result<CheckedPipelineSpec> check_pipeline_spec(std::string_view spec_json) {
    auto scheduled = schedule_pipeline_dag(spec_json);
    if (!scheduled) return fail(scheduled.error().message());
    CheckedPipelineSpec out;
    out.spec = std::move(scheduled->normalized.spec);
    const auto issues = validate_spec_dataset_ids(out.spec);
    bool refused = false;
    std::string listed;
    for (const auto& issue : issues) {
        // One issue of Error severity refuses the spec, and the message then lists the milder
        // issues too. Without an Error the issues are dropped and the spec passes.
        refused = refused || issue.severity == IssueSeverity::Error;
        listed += (listed.empty() ? "" : "; ") + fmt::format("{}: {}", issue.code, issue.message);
    }
    if (refused) return fail("pipeline spec validation failed: " + listed);
    out.text = to_json_text(out.spec);
    // Measures the normalised text, which can differ in length from the text sent.
    KORVU_TRY_VOID(check_kb_payload_size("pipeline_specs.spec_json", out.text.size()));
    if (auto c = out.spec.find("default_connection_id");
        c != out.spec.end() && c->is_string() && !c->get_ref<const std::string&>().empty())
        out.default_connection_id = c->get<std::string>();
    return out;
}

void refresh_spec_lineage(const KnowledgeBase& kb, std::string_view pipeline_id, const Json& spec) {
    auto refreshed =
        refresh_pipeline_column_lineage(kb, pipeline_id, extract_column_lineage_from_spec(pipeline_id, spec));
    if (!refreshed) {
        const std::string line =
            fmt::format("[lineage] refresh for {} failed: {}\n", pipeline_id, refreshed.error().message());
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

}  // namespace korvu
