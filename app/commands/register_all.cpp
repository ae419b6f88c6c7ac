/*
 * Fills a command table by passing it to the registration function of each command group in turn.
 */
#include "app/commands/handlers.hpp"

namespace korvu {

// Must finish before the table serves calls: CommandTable has no lock, and the Dispatcher holds it
// as const. Lookup is by exact name, so the order of the groups does not affect dispatch, but
// names() reports commands in this order. A name claimed by two groups throws std::logic_error
// from the later call, and the groups after it are then not registered.
void register_all_commands(CommandTable& table) {
    register_core_commands(table);
    register_query_commands(table);
    register_engine_commands(table);
    register_connection_commands(table);
    register_python_commands(table);
    register_analytics_commands(table);
    register_dashboard_commands(table);
    register_notebook_commands(table);
    // Adds the workspace names such as switch_workspace. A group left out of this list still
    // compiles, but calls to its commands are answered with "Command {} not found".
    register_workspace_commands(table);
    register_identity_commands(table);
    register_credential_commands(table);
    register_glossary_commands(table);
    register_dashboard_doc_commands(table);
    register_timeseries_commands(table);
    register_pyruntime_commands(table);
    register_outcome_commands(table);
    register_kb_commands(table);
    register_workspace_index_commands(table);
    register_sql_check_commands(table);
    register_llm_settings_commands(table);
    register_gcloud_commands(table);
    register_remote_engine_commands(table);
    register_sketch_commands(table);
    register_agent_commands(table);
    register_agent_context_commands(table);
    register_llm_planning_commands(table);
    register_narrative_commands(table);
    register_nl_draft_commands(table);
    register_schema_drift_commands(table);
    register_pipeline_run_commands(table);
    register_pipeline_change_commands(table);
    register_evidence_snapshot_commands(table);
    register_pipeline_compile_commands(table);
    register_pipeline_commands(table);
    register_routing_commands(table);
    register_sql_generation_commands(table);
    register_eval_commands(table);
    register_mapping_draft_commands(table);
    register_mcp_commands(table);
    register_question_run_commands(table);
    register_workspace_memory_commands(table);
    register_agent_policy_commands(table);
    register_document_commands(table);
    register_pii_commands(table);
    register_index_op_commands(table);
    register_semantic_commands(table);
    register_operator_commands(table);
    register_sync_commands(table);
    register_dq_suggest_commands(table);
    register_catalog_detail_commands(table);
    register_lineage_commands(table);
    register_schema_graph_commands(table);
    register_published_asset_commands(table);
    register_bi_commands(table);
    register_monitor_commands(table);
    register_sink_profile_commands(table);
    register_governance_commands(table);
    register_remote_job_commands(table);
    register_compute_commands(table);
    register_customer_executor_commands(table);
    register_lakehouse_catalog_config_commands(table);
    register_glue_catalog_commands(table);
    register_lakehouse_commands(table);
    // A new group needs its own call in this function, with command names no other group uses.
    register_agent_tool_runner(table);
}

}  // namespace korvu
