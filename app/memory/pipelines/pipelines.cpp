// Pipeline specs, DQ rules, run targets, SCD templates and recent runs.
#include <algorithm>

#include "app/memory/catalog/catalog.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/write_back.hpp"

namespace korvu {

namespace {

// Brings a requested limit into 1..ceiling: with a ceiling of 1000, 0 and -5 become 1 and 5000
// becomes 1000. The lower bound matters because SQLite reads a negative LIMIT as no limit at all.
std::int64_t clamp_limit(std::int64_t limit, std::int64_t ceiling) { return std::clamp<std::int64_t>(limit, 1, ceiling); }

// The column list is derived from the row type, so the statements that read specs stay in step
// with PipelineSpecRow. It is built on first use and shared by reference afterwards.
const std::string& spec_columns() {
    static const std::string cols = sqlite::column_list<PipelineSpecRow>();
    return cols;
}

// Takes an open connection rather than the knowledge base, so the same query serves list_dq_rules
// and the single transaction of read_distribution_manifest_rows. The two listing helpers below are
// split off for the same reason.
Result<std::vector<DqRuleRow>> dq_rules_on(sqlite::Connection& conn, std::int64_t limit) {
    static const std::string sql =
        "SELECT " + sqlite::column_list<DqRuleRow>() + " FROM dq_rules ORDER BY updated_at DESC LIMIT ?1";
    return conn.query<DqRuleRow>(sql, clamp_limit(limit, 1000));
}

Result<std::vector<PipelineSpecRow>> specs_on(sqlite::Connection& conn, std::int64_t limit) {
    static const std::string sql = "SELECT " + spec_columns() + " FROM pipeline_specs ORDER BY updated_at DESC LIMIT ?1";
    return conn.query<PipelineSpecRow>(sql, clamp_limit(limit, 1000));
}

// The ceiling is 500 here, half that of rules and specs.
Result<std::vector<ScdTemplateRow>> templates_on(sqlite::Connection& conn, std::int64_t limit) {
    static const std::string sql =
        "SELECT " + sqlite::column_list<ScdTemplateRow>() + " FROM scd_templates ORDER BY updated_at DESC LIMIT ?1";
    return conn.query<ScdTemplateRow>(sql, clamp_limit(limit, 500));
}

}  // namespace

Result<std::vector<DqRuleRow>> list_dq_rules(const KnowledgeBase& kb, std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return dq_rules_on(*conn, limit);
}

// Opens no transaction of its own, so the caller decides what the write is grouped with: the
// overload below wraps it alone, while accept_dq_rule_suggestion joins it with the status change
// of the suggestion. An existing rule_id has its name, JSON and severity replaced.
Result<DqRuleRow> upsert_dq_rule(sqlite::Connection& conn, std::string_view rule_id, std::string_view name,
                                 std::string_view rule_json, std::string_view severity, DqRuleValidator validate) {
    // What gets stored is the validator's output, not the caller's text. A refusal returns here,
    // before any statement has run.
    const std::string normalized = KORVU_TRY(validate(rule_json));
    // The size is measured on the normalized text because that is what goes into the column; its
    // length may differ from that of the input.
    KORVU_TRY_VOID(check_kb_payload_size("dq_rules.rule_json", normalized.size()));
    KORVU_TRY(conn.execute(
        "INSERT INTO dq_rules (rule_id, name, rule_json, severity) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(rule_id) DO UPDATE SET name = excluded.name, rule_json = excluded.rule_json, "
        "severity = excluded.severity, updated_at = CURRENT_TIMESTAMP",
        rule_id, name, normalized, severity));
    static const std::string sql = "SELECT " + sqlite::column_list<DqRuleRow>() + " FROM dq_rules WHERE rule_id = ?1";
    // Reading the row back picks up updated_at, which the database sets rather than this code.
    return conn.query_one<DqRuleRow>(sql, rule_id);
}

Result<DqRuleRow> upsert_dq_rule(const KnowledgeBase& kb, std::string_view rule_id, std::string_view name,
                                 std::string_view rule_json, std::string_view severity, DqRuleValidator validate) {
    // The write and its read-back in one transaction: no other writer's rule
    // can be read back in place of this one.
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<DqRuleRow> {
        return upsert_dq_rule(c, rule_id, name, rule_json, severity, validate);
    });
}

// An unknown id gives an empty optional, not an error; get_pipeline_spec answers the same way.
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
    auto conn = KORVU_TRY(kb.connection());
    return specs_on(*conn, limit);
}

Result<std::vector<ScdTemplateRow>> list_scd_templates(const KnowledgeBase& kb, std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return templates_on(*conn, limit);
}

Result<std::vector<PipelineRunRow>> list_recent_pipeline_runs(const KnowledgeBase& kb, std::int64_t limit) {
    // datetime() brings timestamps to one text form before they are compared:
    // "2024-01-02T03:04:05Z" and "2024-01-02 03:04:05" sort as equal, where the raw strings would
    // differ at the "T". Rows of the same second then fall back to rowid, highest first.
    static const std::string sql = "SELECT " + sqlite::column_list<PipelineRunRow>() +
                                   " FROM pipeline_runs ORDER BY datetime(created_at) DESC, rowid DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<PipelineRunRow>(sql, clamp_limit(limit, 500));
}

// Neither the insert nor the conflict branch names run_target_id, so saving a spec again keeps the
// target chosen through set_pipeline_run_target. Owner and default connection are overwritten,
// even when the new values are absent.
Result<PipelineSpecRow> upsert_pipeline_spec(const KnowledgeBase& kb, const PipelineSpecWrite& spec) {
    static const std::string sql = "SELECT " + spec_columns() + " FROM pipeline_specs WHERE pipeline_id = ?1";
    // The pipeline id is passed twice on purpose: once as the key of the read-back SELECT, then as
    // ?1 of the INSERT, which takes five values. Dropping one would shift every later parameter. A
    // read-back that finds no row becomes the given error.
    return expect_row(write_and_read_back<PipelineSpecRow>(
                          kb,
                          "INSERT INTO pipeline_specs (pipeline_id, name, spec_json, owner, default_connection_id) "
                          "VALUES (?1, ?2, ?3, ?4, ?5) "
                          "ON CONFLICT(pipeline_id) DO UPDATE SET name = excluded.name, spec_json = excluded.spec_json, "
                          "owner = excluded.owner, default_connection_id = excluded.default_connection_id, "
                          "updated_at = CURRENT_TIMESTAMP",
                          sql, spec.pipeline_id, spec.pipeline_id, spec.name, spec.spec_json, spec.owner,
                          spec.default_connection_id),
                      sqlite::row_not_found());
}

Result<bool> delete_pipeline_spec(const KnowledgeBase& kb, std::string_view pipeline_id) {
    return delete_where(kb, "DELETE FROM pipeline_specs WHERE pipeline_id = ?1", pipeline_id);
}

// An absent target clears the column. The statement leaves updated_at alone, so picking a target
// does not count as an edit of the spec, and an unknown pipeline id changes nothing yet still
// succeeds.
Result<void> set_pipeline_run_target(const KnowledgeBase& kb, std::string_view pipeline_id,
                                     const std::optional<std::string>& run_target_id) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("UPDATE pipeline_specs SET run_target_id = ?2 WHERE pipeline_id = ?1", pipeline_id,
                            run_target_id));
    return {};
}

// The id appears twice in the arguments for the same reason as in upsert_pipeline_spec: read-back
// key first, then the four inserted values. Writing an existing id replaces its kind, name and
// config together.
Result<RunTargetRow> upsert_run_target(const KnowledgeBase& kb, std::string_view run_target_id, std::string_view kind,
                                       std::string_view name, std::string_view config_json) {
    return expect_row(
        write_and_read_back<RunTargetRow>(
            kb,
            "INSERT INTO run_targets (run_target_id, kind, name, config_json) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT(run_target_id) DO UPDATE SET kind = excluded.kind, name = excluded.name, "
            "config_json = excluded.config_json, updated_at = CURRENT_TIMESTAMP",
            "SELECT run_target_id, kind, name, config_json, updated_at FROM run_targets WHERE run_target_id = ?1",
            run_target_id, run_target_id, kind, name, config_json),
        Error("run_targets row missing after upsert"));
}

Result<std::vector<RunTargetRow>> list_run_targets(const KnowledgeBase& kb, std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<RunTargetRow>(
        "SELECT run_target_id, kind, name, config_json, updated_at FROM run_targets ORDER BY updated_at DESC LIMIT ?1",
        clamp_limit(limit, 500));
}

Result<bool> delete_run_target(const KnowledgeBase& kb, std::string_view run_target_id) {
    return delete_where(kb, "DELETE FROM run_targets WHERE run_target_id = ?1", run_target_id);
}

Result<bool> delete_dq_rule(const KnowledgeBase& kb, std::string_view rule_id) {
    return delete_where(kb, "DELETE FROM dq_rules WHERE rule_id = ?1", rule_id);
}

// Same write and read-back pattern as for specs and run targets, with three inserted values after
// the read-back key.
Result<ScdTemplateRow> upsert_scd_template(const KnowledgeBase& kb, std::string_view template_id,
                                           std::string_view name, std::string_view template_json) {
    return expect_row(
        write_and_read_back<ScdTemplateRow>(
            kb,
            "INSERT INTO scd_templates (template_id, name, template_json) VALUES (?1, ?2, ?3) "
            "ON CONFLICT(template_id) DO UPDATE SET name = excluded.name, template_json = excluded.template_json, "
            "updated_at = CURRENT_TIMESTAMP",
            "SELECT template_id, name, template_json, updated_at FROM scd_templates WHERE template_id = ?1",
            template_id, template_id, name, template_json),
        sqlite::row_not_found());
}

Result<bool> delete_scd_template(const KnowledgeBase& kb, std::string_view template_id) {
    return delete_where(kb, "DELETE FROM scd_templates WHERE template_id = ?1", template_id);
}

Result<std::vector<PipelineRunRow>> list_pipeline_runs(const KnowledgeBase& kb, std::string_view pipeline_id,
                                                       std::int64_t limit) {
    // The rowid tie-break gives runs with equal created_at a fixed order, highest rowid first.
    static const std::string sql = "SELECT " + sqlite::column_list<PipelineRunRow>() +
                                   " FROM pipeline_runs WHERE pipeline_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT ?2";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<PipelineRunRow>(sql, pipeline_id, limit);
}

// Collects the five lists from one connection inside one read transaction, so they describe the
// same state of the database: a spec saved by another connection between two of the queries does
// not show up in half of the result.
Result<DistributionManifestRows> read_distribution_manifest_rows(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.read_connection());
    // A plain BEGIN takes no lock yet; the snapshot starts with the first SELECT below.
    KORVU_TRY_VOID(conn->execute_batch("BEGIN"));
    // The reads sit in a lambda because KORVU_TRY returns from the enclosing function on failure.
    // Here it leaves only the lambda, so the transaction is ended below whether the reads succeed
    // or fail.
    auto read = [&]() -> Result<DistributionManifestRows> {
        DistributionManifestRows out;
        out.datasets = KORVU_TRY(catalog_detail::list_catalog_datasets(*conn, std::nullopt, 500));
        out.published_assets = KORVU_TRY(catalog_detail::list_published_assets(*conn, std::nullopt, 500));
        out.pipeline_specs = KORVU_TRY(specs_on(*conn, 500));
        out.dq_rules = KORVU_TRY(dq_rules_on(*conn, 500));
        // At most 200 templates are taken, against 500 rows for each of the other lists; these
        // numbers lie within the ceilings of the helpers above, so clamp_limit leaves them as they
        // are.
        out.scd_templates = KORVU_TRY(templates_on(*conn, 200));
        return out;
    }();
    // A read transaction has nothing to keep: ending it either way frees the snapshot.
    (void)conn->execute_batch(read ? "COMMIT" : "ROLLBACK");
    return read;
}

// Differs from upsert_pipeline_spec in its treatment of the owner: a new row starts with none, and
// the conflict branch omits the column, so saving a draft over an owned spec keeps its owner. The
// run target is likewise untouched, while the default connection is replaced. Nothing is read
// back.
Result<void> save_pipeline_spec_draft(const KnowledgeBase& kb, std::string_view pipeline_id, std::string_view name,
                                      std::string_view spec_json,
                                      const std::optional<std::string>& default_connection_id) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO pipeline_specs (pipeline_id, name, spec_json, owner, default_connection_id) "
        "VALUES (?1, ?2, ?3, NULL, ?4) "
        "ON CONFLICT(pipeline_id) DO UPDATE SET name = excluded.name, spec_json = excluded.spec_json, "
        "default_connection_id = excluded.default_connection_id, updated_at = CURRENT_TIMESTAMP",
        pipeline_id, name, spec_json, default_connection_id));
    return {};
}

}  // namespace korvu
