/*
 * Turns rows of the quality, monitoring, lineage and contract tables into typed records. Every
 * record follows one pattern: members with default values, a fields() list that ties them to their
 * columns, and a from_row that passes the row to the shared reader. The records only carry data:
 * conditions, statuses and JSON texts are neither parsed nor checked here, so that is left to the
 * code that uses them. A member missing from fields() would keep its default value without any
 * error, so the two must be changed together.
 */
#pragma once
// Data quality, anomalies, monitors, lineage, schema snapshots and contracts.
// One plain record per row shape; each reads its columns by name through
// the row rule of sqlite/row.hpp (from_row). Field order is the column order
// that the stores select.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"

namespace korvu {

//! A row of `dq_rules`.
struct DqRuleRow {
    std::string rule_id{};
    std::string name{};
    // Kept as raw JSON text; reading a rule does not prove that the text parses.
    std::string rule_json{};
    std::string severity{};
    // The only time kept for a rule: this record has no created_at, unlike most others here, so
    // its age can't be read from it.
    std::string updated_at{};

    // The entries follow the order of the members. The return type is deduced, so the body has to
    // stay in the header where users of the record can see it.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(DqRuleRow, rule_id),
            KORVU_FIELD(DqRuleRow, name),
            KORVU_FIELD(DqRuleRow, rule_json),
            KORVU_FIELD(DqRuleRow, severity),
            KORVU_FIELD(DqRuleRow, updated_at)
        };
    }
    // Inside a member function body the class counts as complete, which is why the record can name
    // itself as the template argument here.
    static Result<DqRuleRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<DqRuleRow>(row); }
};

//! A row of `dq_run_reports`.
struct DqRunReportRow {
    // A 64-bit integer holds the full range of a SQLite integer, so large row ids are not cut off.
    std::int64_t id{};
    std::string run_id{};
    std::string rule_id{};
    // Held as the stored integer, since SQLite has no boolean storage class. The record does not
    // convert it or limit it to 0 and 1.
    std::int64_t passed{};
    std::string details_json{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(DqRunReportRow, id),
            KORVU_FIELD(DqRunReportRow, run_id),
            KORVU_FIELD(DqRunReportRow, rule_id),
            KORVU_FIELD(DqRunReportRow, passed),
            KORVU_FIELD(DqRunReportRow, details_json),
            KORVU_FIELD(DqRunReportRow, created_at)
        };
    }
    static Result<DqRunReportRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<DqRunReportRow>(row); }
};

//! A row of `dq_rule_suggestions`.
struct DqRuleSuggestionRow {
    std::string id{};
    std::string dataset_id{};
    std::string table_name{};
    // May be missing, so a suggestion can concern a table without naming a column; code that
    // builds column expressions must check first.
    std::optional<std::string> column_name{};
    std::string expectation{};
    std::string draft_json{};
    // Read as a plain double with no range check, so a reader that expects a certain scale has to
    // enforce it.
    double confidence{};
    std::optional<std::string> rationale{};
    std::string status{};
    // Nothing in this record ties the optional to status; code that follows it to a rule must test
    // the value itself and not rely on the status text.
    std::optional<std::string> accepted_rule_id{};
    std::string created_at{};
    std::string updated_at{};

    // Three of the twelve entries are optional members: column_name, rationale and
    // accepted_rule_id. Making another column nullable means changing the member's type, while its
    // entry here can stay.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(DqRuleSuggestionRow, id),
            KORVU_FIELD(DqRuleSuggestionRow, dataset_id),
            KORVU_FIELD(DqRuleSuggestionRow, table_name),
            KORVU_FIELD(DqRuleSuggestionRow, column_name),
            KORVU_FIELD(DqRuleSuggestionRow, expectation),
            KORVU_FIELD(DqRuleSuggestionRow, draft_json),
            KORVU_FIELD(DqRuleSuggestionRow, confidence),
            KORVU_FIELD(DqRuleSuggestionRow, rationale),
            KORVU_FIELD(DqRuleSuggestionRow, status),
            KORVU_FIELD(DqRuleSuggestionRow, accepted_rule_id),
            KORVU_FIELD(DqRuleSuggestionRow, created_at),
            KORVU_FIELD(DqRuleSuggestionRow, updated_at)
        };
    }
    static Result<DqRuleSuggestionRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<DqRuleSuggestionRow>(row); }
};

//! A row of `anomaly_rules`.
struct AnomalyRuleRow {
    std::string rule_id{};
    std::string target_pipeline_id{};
    std::string metric{};
    std::string condition{};
    // Stored apart from the text in condition. The two only have a meaning together, so a change
    // to one of them should be made with the other in view.
    double threshold_value{};
    std::string severity{};
    // Anomaly rules carry a creation time but no update time, so a later edit leaves no trace in
    // this record.
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(AnomalyRuleRow, rule_id),
            KORVU_FIELD(AnomalyRuleRow, target_pipeline_id),
            KORVU_FIELD(AnomalyRuleRow, metric),
            KORVU_FIELD(AnomalyRuleRow, condition),
            KORVU_FIELD(AnomalyRuleRow, threshold_value),
            KORVU_FIELD(AnomalyRuleRow, severity),
            KORVU_FIELD(AnomalyRuleRow, created_at)
        };
    }
    static Result<AnomalyRuleRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<AnomalyRuleRow>(row); }
};

//! A row of `anomaly_alerts`.
struct AnomalyAlertRow {
    std::string alert_id{};
    // A plain text reference: reading an alert does not load its rule, which takes a query of its
    // own.
    std::string rule_id{};
    std::string run_id{};
    std::string message{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(AnomalyAlertRow, alert_id),
            KORVU_FIELD(AnomalyAlertRow, rule_id),
            KORVU_FIELD(AnomalyAlertRow, run_id),
            KORVU_FIELD(AnomalyAlertRow, message),
            KORVU_FIELD(AnomalyAlertRow, created_at)
        };
    }
    static Result<AnomalyAlertRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<AnomalyAlertRow>(row); }
};

//! A row of `monitor_specs`.
struct MonitorSpecRow {
    std::string monitor_id{};
    std::string name{};
    // A monitor may have no dataset; grouping monitors by dataset needs a place for those without
    // one.
    std::optional<std::string> dataset_id{};
    // Carried as text only. Reading the record does not run or check the query.
    std::string query_sql{};
    std::string condition{};
    double threshold{};
    // A whole number of hours: one day is 24 and a week is 168, while a window of half an hour
    // cannot be expressed.
    std::int64_t window_hours{};
    // An integer and not a bool, as with the other flags here; filtering on it is left to the
    // query or the caller, so a loaded record may be a disabled monitor.
    std::int64_t enabled{};
    // Has no value while the column is NULL, which keeps "no firing recorded" apart from any real
    // time. Code that works out the time since the last firing must treat that case separately.
    std::optional<std::string> last_fired_at{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(MonitorSpecRow, monitor_id),
            KORVU_FIELD(MonitorSpecRow, name),
            KORVU_FIELD(MonitorSpecRow, dataset_id),
            KORVU_FIELD(MonitorSpecRow, query_sql),
            KORVU_FIELD(MonitorSpecRow, condition),
            KORVU_FIELD(MonitorSpecRow, threshold),
            KORVU_FIELD(MonitorSpecRow, window_hours),
            KORVU_FIELD(MonitorSpecRow, enabled),
            KORVU_FIELD(MonitorSpecRow, last_fired_at),
            KORVU_FIELD(MonitorSpecRow, created_at),
            KORVU_FIELD(MonitorSpecRow, updated_at)
        };
    }
    static Result<MonitorSpecRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<MonitorSpecRow>(row); }
};

//! A row of `alert_events`.
struct AlertEventRow {
    std::string alert_id{};
    std::string monitor_id{};
    std::string fired_at{};
    // Optional so that a missing measurement differs from a measured 0.0. Replacing a missing
    // value with zero would make the two look the same.
    std::optional<double> value{};
    std::optional<std::string> message{};
    // Starts at 0 in a new record, because the empty braces set integers to zero instead of
    // leaving them undefined.
    std::int64_t acknowledged{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(AlertEventRow, alert_id),
            KORVU_FIELD(AlertEventRow, monitor_id),
            KORVU_FIELD(AlertEventRow, fired_at),
            KORVU_FIELD(AlertEventRow, value),
            KORVU_FIELD(AlertEventRow, message),
            KORVU_FIELD(AlertEventRow, acknowledged)
        };
    }
    static Result<AlertEventRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<AlertEventRow>(row); }
};

//! A row of `lineage_events`.
struct LineageEventRow {
    std::string lineage_id{};
    // Links an event to an earlier one through its lineage_id. An event without a value here has
    // no parent, so a walk from child to parent ends there; with A as the parent of B and B as the
    // parent of C, starting at C visits C, B, A.
    std::optional<std::string> parent_lineage_id{};
    // Independent of the parent link: an event may have a parent and no run, or a run and no
    // parent.
    std::optional<std::string> run_id{};
    std::string stage{};
    std::string artifact_type{};
    // Should be read together with artifact_type, as the id alone does not say what kind of thing
    // it names.
    std::string artifact_id{};
    std::string payload_json{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(LineageEventRow, lineage_id),
            KORVU_FIELD(LineageEventRow, parent_lineage_id),
            KORVU_FIELD(LineageEventRow, run_id),
            KORVU_FIELD(LineageEventRow, stage),
            KORVU_FIELD(LineageEventRow, artifact_type),
            KORVU_FIELD(LineageEventRow, artifact_id),
            KORVU_FIELD(LineageEventRow, payload_json),
            KORVU_FIELD(LineageEventRow, created_at)
        };
    }
    static Result<LineageEventRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<LineageEventRow>(row); }
};

//! A row of `column_lineage_events`.
struct ColumnLineageEventRow {
    // The integer key of the row, distinct from event_id, which is a text and a separate column.
    std::int64_t id{};
    std::string event_id{};
    std::string dataset_id{};
    std::string column_name{};
    std::string edge_kind{};
    // The upstream dataset and the upstream column are separate optionals, so the type allows one
    // without the other. Code that draws an edge needs to test both before using the pair.
    std::optional<std::string> upstream_dataset_id{};
    std::optional<std::string> upstream_column{};
    std::optional<std::string> transform_kind{};
    std::optional<std::string> run_id{};
    std::string payload_json{};
    std::string created_at{};

    // Four of these eleven columns may be NULL, all of them between edge_kind and payload_json in
    // the list. The entries keep that order so they can be compared with the members line by line.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(ColumnLineageEventRow, id),
            KORVU_FIELD(ColumnLineageEventRow, event_id),
            KORVU_FIELD(ColumnLineageEventRow, dataset_id),
            KORVU_FIELD(ColumnLineageEventRow, column_name),
            KORVU_FIELD(ColumnLineageEventRow, edge_kind),
            KORVU_FIELD(ColumnLineageEventRow, upstream_dataset_id),
            KORVU_FIELD(ColumnLineageEventRow, upstream_column),
            KORVU_FIELD(ColumnLineageEventRow, transform_kind),
            KORVU_FIELD(ColumnLineageEventRow, run_id),
            KORVU_FIELD(ColumnLineageEventRow, payload_json),
            KORVU_FIELD(ColumnLineageEventRow, created_at)
        };
    }
    static Result<ColumnLineageEventRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<ColumnLineageEventRow>(row); }
};

//! A row of `schema_snapshots`.
struct SchemaSnapshotRow {
    std::string snapshot_id{};
    // Several snapshots can carry the same key as far as this record shows; created_at is what
    // tells them apart in time.
    std::string profile_key{};
    std::string schema_json{};
    // A stored number beside schema_json, not worked out from it here. Whoever writes a snapshot
    // has to keep the two in step.
    std::int64_t table_count{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SchemaSnapshotRow, snapshot_id),
            KORVU_FIELD(SchemaSnapshotRow, profile_key),
            KORVU_FIELD(SchemaSnapshotRow, schema_json),
            KORVU_FIELD(SchemaSnapshotRow, table_count),
            KORVU_FIELD(SchemaSnapshotRow, created_at)
        };
    }
    static Result<SchemaSnapshotRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SchemaSnapshotRow>(row); }
};

//! A row of `data_contracts`.
struct DataContractRow {
    std::string contract_id{};
    std::string dataset_id{};
    std::string name{};
    std::optional<std::string> owner{};
    std::string column_expectations_json{};
    std::string quality_thresholds_json{};
    // No value means that no limit is set, which is not the same as a limit of 0 minutes. The unit
    // is minutes: one day is 1440.
    std::optional<std::int64_t> freshness_sla_minutes{};
    std::string status{};
    std::string last_check_result{};
    // The only one of the three last-check members that can be missing. The result and the
    // violations are always texts, so this optional is the one to test for whether a check time
    // was recorded.
    std::optional<std::string> last_checked_at{};
    std::string last_violations_json{};
    std::string created_at{};
    std::string updated_at{};

    // Thirteen entries, one for each member. The two JSON columns for expectations and thresholds
    // and the one for violations are read as ordinary texts.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(DataContractRow, contract_id),
            KORVU_FIELD(DataContractRow, dataset_id),
            KORVU_FIELD(DataContractRow, name),
            KORVU_FIELD(DataContractRow, owner),
            KORVU_FIELD(DataContractRow, column_expectations_json),
            KORVU_FIELD(DataContractRow, quality_thresholds_json),
            KORVU_FIELD(DataContractRow, freshness_sla_minutes),
            KORVU_FIELD(DataContractRow, status),
            KORVU_FIELD(DataContractRow, last_check_result),
            KORVU_FIELD(DataContractRow, last_checked_at),
            KORVU_FIELD(DataContractRow, last_violations_json),
            KORVU_FIELD(DataContractRow, created_at),
            KORVU_FIELD(DataContractRow, updated_at)
        };
    }
    static Result<DataContractRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<DataContractRow>(row); }
};

//! A row of `semantic_contracts`.
struct SemanticContractRow {
    std::string id{};
    std::string dataset_id{};
    // A text, so comparing two versions as strings goes character by character: "10" comes before
    // "9". Sorting by version number needs the parts turned into numbers first.
    std::string version{};
    std::string status{};
    std::string name{};
    std::string odcs_json{};
    // The author may be unknown; the creation time is still required.
    std::optional<std::string> created_by{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SemanticContractRow, id),
            KORVU_FIELD(SemanticContractRow, dataset_id),
            KORVU_FIELD(SemanticContractRow, version),
            KORVU_FIELD(SemanticContractRow, status),
            KORVU_FIELD(SemanticContractRow, name),
            KORVU_FIELD(SemanticContractRow, odcs_json),
            KORVU_FIELD(SemanticContractRow, created_by),
            KORVU_FIELD(SemanticContractRow, created_at),
            KORVU_FIELD(SemanticContractRow, updated_at)
        };
    }
    // All that differs between the from_row methods is the record type, so a change in how rows
    // are read belongs in the shared reader and not here.
    static Result<SemanticContractRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SemanticContractRow>(row); }
};

//! A row of `semantic_contract_bindings`.
struct SemanticContractBindingRow {
    // The record has no id of its own: a binding is told from others by contract_id together with
    // rule_id. One contract can thus appear in several rows with different rules, and one rule
    // with several contracts.
    std::string contract_id{};
    std::string rule_id{};
    std::string bound_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SemanticContractBindingRow, contract_id),
            KORVU_FIELD(SemanticContractBindingRow, rule_id),
            KORVU_FIELD(SemanticContractBindingRow, bound_at)
        };
    }
    static Result<SemanticContractBindingRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SemanticContractBindingRow>(row); }
};

}  // namespace korvu
