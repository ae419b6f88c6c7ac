/*
 * Declares the functions through which each family of commands enters a command table. They share
 * one shape, taking the table by reference and returning nothing, so the caller owns the table and
 * passes the same one to each. The last declaration stands for all of them together, so start-up
 * code needs only that one call.
 */
#pragma once
// Each handlers_<family>.cpp registers its own commands. A command is
// registered only when its body exists.
namespace korvu {

// A forward declaration is enough because the table is only passed by reference here. Code that
// calls a member of it must include the full definition.
class CommandTable;

// Declaring a function here does not run it: a family's commands exist only in tables its function
// was called with. A declaration without a body compiles, but a call to it fails at link time.
// With a void return, a caller gets no status back to check.
void register_core_commands(CommandTable& table);
void register_query_commands(CommandTable& table);
void register_engine_commands(CommandTable& table);
void register_connection_commands(CommandTable& table);
void register_python_commands(CommandTable& table);
void register_analytics_commands(CommandTable& table);
void register_dashboard_commands(CommandTable& table);
void register_notebook_commands(CommandTable& table);
void register_workspace_commands(CommandTable& table);
void register_identity_commands(CommandTable& table);
void register_credential_commands(CommandTable& table);
void register_glossary_commands(CommandTable& table);
void register_dashboard_doc_commands(CommandTable& table);
void register_timeseries_commands(CommandTable& table);
void register_pyruntime_commands(CommandTable& table);
void register_outcome_commands(CommandTable& table);
void register_kb_commands(CommandTable& table);
void register_workspace_index_commands(CommandTable& table);
void register_sql_check_commands(CommandTable& table);
void register_llm_settings_commands(CommandTable& table);
void register_gcloud_commands(CommandTable& table);
void register_remote_engine_commands(CommandTable& table);
void register_sketch_commands(CommandTable& table);
// Names that share a beginning are still separate functions. Calling this one does not by itself
// promise the agent context or agent policy commands, which have declarations of their own.
void register_agent_commands(CommandTable& table);
void register_agent_context_commands(CommandTable& table);
void register_llm_planning_commands(CommandTable& table);
void register_narrative_commands(CommandTable& table);
void register_nl_draft_commands(CommandTable& table);
void register_schema_drift_commands(CommandTable& table);
void register_pipeline_run_commands(CommandTable& table);
// Schema change requests, dry runs, the dry-run policy and its temp writes.
void register_pipeline_change_commands(CommandTable& table);
void register_evidence_snapshot_commands(CommandTable& table);
void register_pipeline_compile_commands(CommandTable& table);
// The pipeline commands are spread over four functions: runs, changes, compiling and this one. A
// table built by hand needs a look at each of them.
void register_pipeline_commands(CommandTable& table);
void register_routing_commands(CommandTable& table);
void register_sql_generation_commands(CommandTable& table);
void register_eval_commands(CommandTable& table);
void register_mapping_draft_commands(CommandTable& table);
void register_mcp_commands(CommandTable& table);
void register_question_run_commands(CommandTable& table);
void register_workspace_memory_commands(CommandTable& table);
void register_agent_policy_commands(CommandTable& table);
void register_document_commands(CommandTable& table);
void register_pii_commands(CommandTable& table);
void register_index_op_commands(CommandTable& table);
void register_operator_commands(CommandTable& table);
void register_sync_commands(CommandTable& table);
void register_dq_suggest_commands(CommandTable& table);
// The semantic layer, contracts, mappings, workspace roots and spec checks.
void register_semantic_commands(CommandTable& table);
void register_catalog_detail_commands(CommandTable& table);
void register_lineage_commands(CommandTable& table);
void register_schema_graph_commands(CommandTable& table);
void register_published_asset_commands(CommandTable& table);
void register_bi_commands(CommandTable& table);
void register_monitor_commands(CommandTable& table);
void register_sink_profile_commands(CommandTable& table);
void register_governance_commands(CommandTable& table);
void register_remote_job_commands(CommandTable& table);
void register_compute_commands(CommandTable& table);
void register_customer_executor_commands(CommandTable& table);
void register_lakehouse_catalog_config_commands(CommandTable& table);
void register_glue_catalog_commands(CommandTable& table);
void register_lakehouse_commands(CommandTable& table);
// No commands: makes the agent tool dispatcher the run engine's tool runner.
void register_agent_tool_runner(CommandTable& table);

//! Every family, in one table.
void register_all_commands(CommandTable& table);

}  // namespace korvu
