#pragma once
// The in-process run of a pipeline: its SQL steps level by level on one
// engine, the DQ gate, the lineage trail, and the run's end in its row.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/memory/knowledge_base.hpp"
#include "app/records/bundle_forms.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "query_engine/engine.hpp"

namespace korvu {

struct LocalRunInputs {
    std::string run_id;
    std::string pipeline_id;
    std::string pipeline_name;
    Json spec;      //!< normalised
    Json schedule;  //!< {"levels": [[node id, ...], ...]}
    DagValidationReport dag;
    std::uint64_t step_count = 0;
    std::shared_ptr<QueryEngine> engine;  //!< none: metadata only
    std::string target_dataset_id;
    std::string lease_key;
    std::string run_target_kind = "local_stub";
    bool quarantine_enabled = false;
    std::optional<std::string> quarantine_partition;
    //! Cancelling it interrupts the step or DQ query in flight.
    std::shared_ptr<CancelToken> cancel;
};

//! Runs the steps, the gate and the trail, writes the run's end (only while
//! the run is still "queued" or "running": a cancel that came first stands)
//! and answers the status the row holds afterwards.
Result<std::string> execute_local_pipeline_run(const KnowledgeBase& kb, const LocalRunInputs& in);

}  // namespace korvu
