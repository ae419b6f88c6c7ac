#pragma once
// The grounding text of a pipeline draft: where the pipeline may run and in
// which SQL dialect, the schema pruned to the chosen tables, the registered
// datasets and sinks, and a few sample rows. Also the sink key by which runs
// and dry runs recognise the target a spec writes to. All pure.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/draft_forms.hpp"
#include "common/json.hpp"

namespace korvu::llm {

using korvu::PipelineDraftContext;
using korvu::PipelineDraftDatasetRef;
using korvu::PipelineDraftRunTarget;
using korvu::PipelineDraftSampleTable;
using korvu::PipelineDraftSinkProfile;

//! The sections of the grounding text joined by one empty line; empty when
//! there is nothing to say.
std::string build_pipeline_grounding(const PipelineDraftContext& context, std::string_view pruned_schema);

//! The schema with only the tables whose ASCII-lower-cased name is in
//! `lowered_names`; the text unchanged when the set is empty or the schema has
//! no readable `tables` array.
std::string filter_schema_tables(std::string_view schema_json, const std::set<std::string>& lowered_names);

//! Fills `datasets` and `sinks` from the older name lists when they are empty.
PipelineDraftContext fill_pipeline_draft_defaults(PipelineDraftContext context);

//! "{target}|{layer}|{sinks}" with the defaults "_none", "curated", "_no_sink".
std::string pipeline_sink_key(const Json& spec);

}  // namespace korvu::llm
