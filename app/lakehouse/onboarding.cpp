/*
 * Works out the first setup step a workspace still lacks and supplies the fixed texts for it.
 * lakehouse_onboarding_stage turns plain counts into a LakehouseNextAction; the other two
 * functions map that value to an identifier and to a hint for the user. None of them keeps state
 * or does any I/O, so a new stage needs an enumerator, a check at the right place in the order,
 * and a case in both switches.
 */
#include "app/lakehouse/onboarding.hpp"

namespace korvu {

// The checks run in setup order and the first gap wins, even when later steps are done: 0
// connections with 5 pipelines still gives AddConnection. With 2 connections, 1 run target, 3 raw
// datasets and no silver or gold, the answer is RegisterSilverOrGoldTarget.
LakehouseNextAction lakehouse_onboarding_stage(std::uint64_t connections, std::uint64_t run_targets,
                                               const std::vector<LayerCount>& layers, std::uint64_t contracts,
                                               std::uint64_t pipelines) {
    // True when either layer has at least one dataset. Names are compared exactly, case included,
    // so callers must pass lower-case layers; a layer that is missing counts the same as one with
    // 0.
    auto any = [&](std::string_view a, std::string_view b) {
        for (const auto& l : layers)
            if ((l.layer == a || l.layer == b) && l.count > 0) return true;
        return false;
    };
    if (connections == 0) return LakehouseNextAction::AddConnection;
    if (run_targets == 0) return LakehouseNextAction::ConfigureRunTarget;
    // Raw or bronze alone is enough here, and silver or gold alone for the next check. A
    // "reporting" layer satisfies neither.
    if (!any("raw", "bronze")) return LakehouseNextAction::RegisterBronzeDataset;
    if (!any("silver", "gold")) return LakehouseNextAction::RegisterSilverOrGoldTarget;
    if (contracts == 0) return LakehouseNextAction::AuthorContract;
    if (pipelines == 0) return LakehouseNextAction::DraftPipeline;
    return LakehouseNextAction::AllSet;
}

// The views point at string literals, so they stay valid for the whole run of the program.
std::string_view lakehouse_next_action_name(LakehouseNextAction stage) {
    switch (stage) {
        case LakehouseNextAction::AddConnection: return "add_connection";
        case LakehouseNextAction::ConfigureRunTarget: return "configure_run_target";
        case LakehouseNextAction::RegisterBronzeDataset: return "register_bronze_dataset";
        case LakehouseNextAction::RegisterSilverOrGoldTarget: return "register_silver_or_gold_target";
        case LakehouseNextAction::AuthorContract: return "author_contract";
        case LakehouseNextAction::DraftPipeline: return "draft_pipeline";
        case LakehouseNextAction::AllSet: return "all_set";
    }
    // Reached only for a value outside the enumerators. With no default case, compilers can warn
    // when a new enumerator is not handled.
    return "all_set";
}

// Has the same cases as lakehouse_next_action_name, but a value outside the enumerators gives an
// empty hint instead of the all-set text.
std::string lakehouse_next_step_hint(LakehouseNextAction stage) {
    switch (stage) {
        case LakehouseNextAction::AddConnection:
            return "Add a connection in Connect (BigQuery, Snowflake, Postgres, S3, \u2026). Nothing runs until your "
                   "workspace knows where your data lives.";
        case LakehouseNextAction::ConfigureRunTarget:
            return "Pick or configure a run target \u2014 the compute engine Korvudb dispatches work to (local "
                   "DuckDB, BigQuery, Glue, EMR Serverless, Dataproc).";
        case LakehouseNextAction::RegisterBronzeDataset:
            return "Register your first bronze dataset \u2014 the first query-ready copy of your source data, which "
                   "downstream pipelines will pull from.";
        case LakehouseNextAction::RegisterSilverOrGoldTarget:
            return "Declare at least one silver or gold target dataset. Pipelines need a destination dataset to write "
                   "into.";
        case LakehouseNextAction::AuthorContract:
            return "Author a semantic contract on your target dataset. Give it an owner, an SLA, and an "
                   "agent-consumption threshold.";
        case LakehouseNextAction::DraftPipeline:
            return "Draft your first pipeline: pick bronze sources, a silver/gold target, attach the contract, wire a "
                   "DQ gate.";
        case LakehouseNextAction::AllSet:
            return "Data plane is wired end-to-end. Schedule a run, watch the Monitor workspace, and start authoring "
                   "rules.";
    }
    return {};
}

}  // namespace korvu
