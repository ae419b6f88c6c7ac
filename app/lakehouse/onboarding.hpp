#pragma once
// The lakehouse onboarding stage: what the workspace has set up so far, and
// the next step with its hint.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvu {

enum class LakehouseNextAction {
    AddConnection,
    ConfigureRunTarget,
    RegisterBronzeDataset,
    RegisterSilverOrGoldTarget,
    AuthorContract,
    DraftPipeline,
    AllSet,
};

struct LayerCount {
    std::string layer;
    std::int64_t count = 0;
};

LakehouseNextAction lakehouse_onboarding_stage(std::uint64_t connections, std::uint64_t run_targets,
                                               const std::vector<LayerCount>& layers, std::uint64_t contracts,
                                               std::uint64_t pipelines);
//! "add_connection", ..., "all_set".
std::string_view lakehouse_next_action_name(LakehouseNextAction stage);
std::string lakehouse_next_step_hint(LakehouseNextAction stage);

}  // namespace korvu
