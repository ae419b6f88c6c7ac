// Stage lineage events of a run.
#include "app/pipelines/run_trail.hpp"

#include <fmt/format.h>

#include "app/memory/lineage/events.hpp"

namespace korvu {

namespace {

// The number is a fixed slot in the chain, not a running count, so a later call can name an
// earlier event without looking it up.
std::string trail_id(const RunTrail& t, int n) { return fmt::format("{}_ln{}", t.run_id, n); }

Result<void> event(const KnowledgeBase& kb, const RunTrail& t, int n, const std::optional<std::string>& parent,
                   std::string_view stage, std::string_view artifact_type, std::string_view artifact_id,
                   const Json& payload) {
    return record_lineage_event(kb, trail_id(t, n), parent, t.run_id, stage, artifact_type, artifact_id,
                                to_json_text(payload));
}

}  // namespace

Result<void> record_trail_start(const KnowledgeBase& kb, const RunTrail& t, std::string_view start_stage,
                                const Json& start_payload) {
    KORVU_TRY_VOID(event(kb, t, 0, std::nullopt, start_stage, "pipeline_run", t.run_id, start_payload));
    // The parent moves forward only when an ingest event is written. With a target dataset the
    // chain is _ln0, _ln1, _ln2; without one, _ln2 hangs directly from _ln0 and number 1 stays
    // unused.
    std::string parent = trail_id(t, 0);
    if (!t.target_dataset_id.empty()) {
        Json ingest = {{"edge", "ingest"}, {"dataset_id", t.target_dataset_id}};
        KORVU_TRY_VOID(event(kb, t, 1, parent, "ingest", "catalog_dataset", t.target_dataset_id, ingest));
        parent = trail_id(t, 1);
    }
    Json transform = {{"edge", "transform"}, {"sql_nodes", t.step_count}};
    return event(kb, t, 2, parent, "transform", "pipeline_run", t.run_id, transform);
}

Result<void> record_trail_publish(const KnowledgeBase& kb, const RunTrail& t, const Json& spec) {
    Json publish = {{"edge", "publish"}};
    // The parent below is _ln2 in either case, so record_trail_start must have run for the same
    // run id. A target_layer that is present is copied with whatever JSON type it has.
    auto layer = spec.is_object() ? spec.find("target_layer") : spec.end();
    publish["target_layer"] = spec.is_object() && layer != spec.end() ? *layer : Json("curated");
    return event(kb, t, 3, trail_id(t, 2), "publish", "pipeline_run", t.run_id, publish);
}

}  // namespace korvu
