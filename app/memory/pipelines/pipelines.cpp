// Pipeline specs, DQ rules, run targets, SCD templates and recent runs.
#include <algorithm>

#include "app/memory/payload_guard.hpp"
#include "app/memory/pipelines/pipelines.hpp"

namespace korvu {

namespace {

std::int64_t clamp_limit(std::int64_t limit, std::int64_t ceiling) { return std::clamp<std::int64_t>(limit, 1, ceiling); }

const std::string& spec_columns() {
    static const std::string cols = sqlite::column_list<PipelineSpecRow>();
    return cols;
}

}  // namespace

Result<std::vector<DqRuleRow>> list_dq_rules(const KnowledgeBase& kb, std::int64_t limit) {
    static const std::string sql =
        "SELECT " + sqlite::column_list<DqRuleRow>() + " FROM dq_rules ORDER BY updated_at DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<DqRuleRow>(sql, clamp_limit(limit, 1000));
}

Result<DqRuleRow> upsert_dq_rule(sqlite::Connection& conn, std::string_view rule_id, std::string_view name,
                                 std::string_view rule_json, std::string_view severity, DqRuleValidator validate) {
    const std::string normalized = KORVU_TRY(validate(rule_json));
    KORVU_TRY_VOID(check_kb_payload_size("dq_rules.rule_json", normalized.size()));
    KORVU_TRY(conn.execute(
        "INSERT INTO dq_rules (rule_id, name, rule_json, severity) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(rule_id) DO UPDATE SET name = excluded.name, rule_json = excluded.rule_json, "
        "severity = excluded.severity, updated_at = CURRENT_TIMESTAMP",
        rule_id, name, normalized, severity));
    static const std::string sql = "SELECT " + sqlite::column_list<DqRuleRow>() + " FROM dq_rules WHERE rule_id = ?1";
    return conn.query_one<DqRuleRow>(sql, rule_id);
}

Result<DqRuleRow> upsert_dq_rule(const KnowledgeBase& kb, std::string_view rule_id, std::string_view name,
                                 std::string_view rule_json, std::string_view severity, DqRuleValidator validate) {
    auto conn = KORVU_TRY(kb.connection());
    return upsert_dq_rule(*conn, rule_id, name, rule_json, severity, validate);
}

Result<std::optional<RunTargetRow>> get_run_target(const KnowledgeBase& kb, std::string_view run_target_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<RunTargetRow>(
        "SELECT run_target_id, kind, name, config_json, updated_at FROM run_targets WHERE run_target_id = ?1",
        run_target_id);
}

Result<std::optional<PipelineSpecRow>> get_pipeline_spec(const KnowledgeBase& kb, std::string_view pipeline_id) {
    static const std::string sql = "SELECT " + spec_columns() + " FROM pipeline_specs WHERE pipeline_id = ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<PipelineSpecRow>(sql, pipeline_id);
}

Result<std::vector<PipelineSpecRow>> list_pipeline_specs(const KnowledgeBase& kb, std::int64_t limit) {
    static const std::string sql = "SELECT " + spec_columns() + " FROM pipeline_specs ORDER BY updated_at DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<PipelineSpecRow>(sql, clamp_limit(limit, 1000));
}

Result<std::vector<ScdTemplateRow>> list_scd_templates(const KnowledgeBase& kb, std::int64_t limit) {
    static const std::string sql =
        "SELECT " + sqlite::column_list<ScdTemplateRow>() + " FROM scd_templates ORDER BY updated_at DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<ScdTemplateRow>(sql, clamp_limit(limit, 500));
}

Result<std::vector<PipelineRunRow>> list_recent_pipeline_runs(const KnowledgeBase& kb, std::int64_t limit) {
    static const std::string sql = "SELECT " + sqlite::column_list<PipelineRunRow>() +
                                   " FROM pipeline_runs ORDER BY datetime(created_at) DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<PipelineRunRow>(sql, clamp_limit(limit, 500));
}

}  // namespace korvu
