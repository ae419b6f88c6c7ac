// Pipeline runs: leases, run rows and status writes, DQ reports, anomaly
// alerts and the scheduler's counts.
#include "app/memory/pipelines/runs.hpp"

#include <fmt/format.h>

#include "app/memory/pipelines/run_logs.hpp"

namespace korvu {

namespace {

// Keeps pipeline runs in SQLite: the lease that holds two live runs off one key, the run's row and
// status, its quality reports and alerts, and the figures summed over all runs. A start goes
// through insert_pipeline_run_under_lease, which takes the lease and adds the row in one
// transaction; the writes guarded by kLive then move the status until one of them ends the run.
// Ending a run does not free its lease: that takes a release call, or a later start that finds the
// holder ended and takes the key over.
constexpr std::string_view kInsertLease =
    "INSERT INTO pipeline_run_leases (lease_key, run_id, pipeline_id) VALUES (?1, ?2, ?3)";

// Goes by the message text, since SQLite words this failure "UNIQUE constraint failed". Other
// errors have to stay apart from it, or a failing database would be reported as a held lease.
bool is_unique_violation(const Error& e) {
    const auto& m = e.message();
    return m.find("UNIQUE") != std::string::npos || m.find("unique") != std::string::npos;
}

// One acquisition on an open connection; the callers decide whether it runs
// in a transaction of its own or together with the run's insert.
Result<void> acquire_on(sqlite::Connection& c, std::string_view key, std::string_view run_id,
                        std::string_view pipeline_id) {
    // Inserting first lets the table's own uniqueness decide who gets a free key, with no gap
    // between a look and a write. A failed insert undoes only its own statement in SQLite, so the
    // transaction can go on with the reads below.
    auto first = c.execute(kInsertLease, key, run_id, pipeline_id);
    if (first) return {};
    if (!is_unique_violation(first.error())) return fail(std::move(first).error());
    auto holder =
        KORVU_TRY(c.query_optional<std::string>("SELECT run_id FROM pipeline_run_leases WHERE lease_key = ?1", key));
    // The insert was refused, yet no lease with this key is found, so there is no holder to judge;
    // this is reported as a conflict and not retried.
    if (!holder) return fail(fmt::format("ConcurrentPipelineConflict: could not acquire lease for {}", key));
    auto status =
        KORVU_TRY(c.query_optional<std::string>("SELECT status FROM pipeline_runs WHERE run_id = ?1", *holder));
    // A holder without a run row has no status and counts as stale, like one that has ended. The
    // holder is not compared with run_id, so a live run that asks again for its own key is refused
    // too.
    if (status && !is_terminal_run_status(*status))
        return fail(fmt::format("ConcurrentPipelineConflict: active run holds lease for {}", key));
    // The stale row has to go before the second insert, which would otherwise meet the same
    // uniqueness error. Both need the caller's transaction: if the insert fails, the old lease
    // comes back.
    KORVU_TRY(c.execute("DELETE FROM pipeline_run_leases WHERE lease_key = ?1", key));
    KORVU_TRY(c.execute(kInsertLease, key, run_id, pipeline_id));
    return {};
}

// Spliced into the guarded updates and the live list, so they agree on what live means.
// count_active_pipeline_runs spells out the same two words and acquire_on asks
// is_terminal_run_status, so a new live status has to reach those places as well.
constexpr std::string_view kLive = "status IN ('queued', 'running')";

}  // namespace

// An unknown run_id gives an empty optional, not an error.
Result<std::optional<PipelineRunRow>> get_pipeline_run(const KnowledgeBase& kb, std::string_view run_id) {
    // Built once, on the first call; taking the columns from the row type keeps the SELECT in step
    // with its fields.
    static const std::string sql =
        "SELECT " + sqlite::column_list<PipelineRunRow>() + " FROM pipeline_runs WHERE run_id = ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<PipelineRunRow>(sql, run_id);
}

Result<std::vector<PipelineRunRow>> list_live_pipeline_runs(const KnowledgeBase& kb) {
    // run_id breaks ties between runs created at the same time, so the order is the same on each
    // call.
    static const std::string sql = "SELECT " + sqlite::column_list<PipelineRunRow>() + " FROM pipeline_runs WHERE " +
                                   std::string(kLive) + " ORDER BY created_at, run_id";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<PipelineRunRow>(sql);
}

// Takes the lease without a run row. Until that row exists, another start sees a holder with no
// status and takes the key over, so a start that also writes the row belongs in
// insert_pipeline_run_under_lease.
Result<void> acquire_pipeline_run_lease(const KnowledgeBase& kb, std::string_view lease_key, std::string_view run_id,
                                        std::string_view pipeline_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction(
        [&](sqlite::Connection& c) -> Result<void> { return acquire_on(c, lease_key, run_id, pipeline_id); });
}

Result<void> insert_pipeline_run_under_lease(const KnowledgeBase& kb, std::string_view lease_key,
                                             const NewPipelineRun& run) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        // The lease comes first: a conflict returns here, before a row is written for a run that
        // may not start.
        KORVU_TRY_VOID(acquire_on(c, lease_key, run.run_id, run.pipeline_id));
        // external_job_id starts as NULL and is filled in by mark_pipeline_run_running once a job
        // exists.
        KORVU_TRY(c.execute(
            "INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json, quarantine_partition, "
            "run_target_id, external_job_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL)",
            run.run_id, run.pipeline_id, run.mode, run.status, run.summary_json, run.quarantine_partition,
            run.run_target_id));
        return {};
    });
}

Result<void> release_pipeline_run_lease(const KnowledgeBase& kb, std::string_view lease_key) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM pipeline_run_leases WHERE lease_key = ?1", lease_key));
    return {};
}

Result<void> release_pipeline_run_lease_held_by(const KnowledgeBase& kb, std::string_view lease_key,
                                                std::string_view run_id) {
    auto conn = KORVU_TRY(kb.connection());
    // With the run_id in the condition, a lease taken over by another run matches no row, and the
    // call still succeeds.
    KORVU_TRY(conn->execute("DELETE FROM pipeline_run_leases WHERE lease_key = ?1 AND run_id = ?2", lease_key, run_id));
    return {};
}

Result<void> set_pipeline_run_status(const KnowledgeBase& kb, std::string_view run_id, std::string_view status) {
    auto conn = KORVU_TRY(kb.connection());
    // There is no kLive guard here, so this can also overwrite a final status. An unknown run_id
    // changes nothing and is still a success.
    KORVU_TRY(conn->execute("UPDATE pipeline_runs SET status = ?2 WHERE run_id = ?1", run_id, status));
    return {};
}

Result<bool> set_live_pipeline_run_status(const KnowledgeBase& kb, std::string_view run_id, std::string_view status) {
    static const std::string sql = fmt::format("UPDATE pipeline_runs SET status = ?2 WHERE run_id = ?1 AND {}", kLive);
    auto conn = KORVU_TRY(kb.connection());
    // The count of changed rows is the answer: 0 means the run is unknown or has already ended,
    // and the caller gets false instead of an error.
    return KORVU_TRY(conn->execute(sql, run_id, status)) > 0;
}

Result<bool> mark_pipeline_run_running(const KnowledgeBase& kb, std::string_view run_id,
                                       std::string_view external_job_id) {
    // Status and job id change in one statement, so no reader sees the new status without its id.
    // A run that is already running matches too and takes the new id.
    static const std::string sql = fmt::format(
        "UPDATE pipeline_runs SET status = 'running', external_job_id = ?2 WHERE run_id = ?1 AND {}", kLive);
    auto conn = KORVU_TRY(kb.connection());
    return KORVU_TRY(conn->execute(sql, run_id, external_job_id)) > 0;
}

Result<bool> finish_live_pipeline_run(const KnowledgeBase& kb, std::string_view run_id, std::string_view status,
                                      std::string_view summary_json,
                                      const std::optional<std::string>& blocked_by_rule_ids) {
    // Once a final status is stored, kLive no longer matches, so a second finish returns false and
    // the first status, summary and rule ids stay. Without blocking rules the last column is set
    // to NULL.
    static const std::string sql = fmt::format(
        "UPDATE pipeline_runs SET status = ?2, summary_json = ?3, blocked_by_rule_ids = ?4 WHERE run_id = ?1 AND {}",
        kLive);
    auto conn = KORVU_TRY(kb.connection());
    return KORVU_TRY(conn->execute(sql, run_id, status, summary_json, blocked_by_rule_ids)) > 0;
}

Result<void> set_pipeline_run_summary(const KnowledgeBase& kb, std::string_view run_id,
                                      std::string_view summary_json) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("UPDATE pipeline_runs SET summary_json = ?2 WHERE run_id = ?1", run_id, summary_json));
    return {};
}

Result<void> touch_pipeline_run_polled(const KnowledgeBase& kb, std::string_view run_id) {
    auto conn = KORVU_TRY(kb.connection());
    // SQLite's clock sets the time, in UTC and to the second.
    KORVU_TRY(conn->execute("UPDATE pipeline_runs SET last_polled_at = CURRENT_TIMESTAMP WHERE run_id = ?1", run_id));
    return {};
}

Result<void> delete_dq_run_reports(const KnowledgeBase& kb, std::string_view run_id) {
    auto conn = KORVU_TRY(kb.connection());
    // Removes all of the run's reports, so a repeated evaluation can insert its own without
    // leaving old ones beside them.
    KORVU_TRY(conn->execute("DELETE FROM dq_run_reports WHERE run_id = ?1", run_id));
    return {};
}

Result<void> insert_dq_run_report(const KnowledgeBase& kb, const DqRunReportInsert& r) {
    auto conn = KORVU_TRY(kb.connection());
    // quarantine_uri is stored as NULL in each report; the two optional counts are NULL when
    // unset, which keeps "not counted" apart from 0.
    KORVU_TRY(conn->execute(
        "INSERT INTO dq_run_reports (run_id, rule_id, passed, details_json, block_enforced, violation_count_total, "
        "quarantine_uri, quarantine_sample_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        r.run_id, r.rule_id, r.passed, r.details_json, r.block_enforced, r.violation_count_total, std::nullopt,
        r.quarantine_sample_count));
    return {};
}

Result<std::vector<DqRunReportRow>> dq_run_reports_for_run(const KnowledgeBase& kb, std::string_view run_id) {
    // The row id gives the order of writing, which a timestamp could leave open for reports stored
    // in the same second.
    static const std::string sql = "SELECT " + sqlite::column_list<DqRunReportRow>() +
                                   " FROM dq_run_reports WHERE run_id = ?1 ORDER BY id ASC";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<DqRunReportRow>(sql, run_id);
}

Result<std::vector<std::string>> blocking_dq_rule_ids(const KnowledgeBase& kb, std::string_view run_id) {
    auto conn = KORVU_TRY(kb.connection());
    // A rule that failed without block_enforced is left out, and one with several failed reports
    // is listed once.
    return conn->query<std::string>(
        "SELECT DISTINCT rule_id FROM dq_run_reports WHERE run_id = ?1 AND passed = 0 AND block_enforced = 1 "
        "ORDER BY rule_id",
        run_id);
}

Result<std::vector<std::string>> block_severity_dq_rule_ids(const KnowledgeBase& kb, std::int64_t newest) {
    auto conn = KORVU_TRY(kb.connection());
    // The limit applies before the severity filter. With newest = 2 and rules updated in the order
    // warn, block, block from the latest back, only the first block rule is returned. SQLite reads
    // a negative limit as no limit.
    return conn->query<std::string>(
        "SELECT rule_id FROM (SELECT rule_id, severity FROM dq_rules ORDER BY updated_at DESC LIMIT ?1) "
        "WHERE lower(severity) = 'block' ORDER BY rule_id",
        newest);
}

Result<std::vector<AnomalyRuleRow>> anomaly_rules_for_pipeline(const KnowledgeBase& kb,
                                                               std::string_view pipeline_id) {
    static const std::string sql = "SELECT " + sqlite::column_list<AnomalyRuleRow>() +
                                   " FROM anomaly_rules WHERE target_pipeline_id = ?1 ORDER BY created_at, rule_id";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<AnomalyRuleRow>(sql, pipeline_id);
}

Result<void> insert_anomaly_alert(const KnowledgeBase& kb, std::string_view alert_id, std::string_view rule_id,
                                  std::string_view run_id, std::string_view message) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("INSERT INTO anomaly_alerts (alert_id, rule_id, run_id, message) VALUES (?1, ?2, ?3, ?4)",
                            alert_id, rule_id, run_id, message));
    return {};
}

Result<std::int64_t> count_succeeded_runs_since(const KnowledgeBase& kb, std::string_view pipeline_id,
                                                const std::optional<std::string>& window_start) {
    auto conn = KORVU_TRY(kb.connection());
    // Without a start the bound is left out of the SQL altogether, since a comparison with NULL
    // would match no row and count 0.
    if (!window_start)
        return conn->query_one<std::int64_t>(
            "SELECT COUNT(*) FROM pipeline_runs WHERE pipeline_id = ?1 AND status = 'succeeded'", pipeline_id);
    // created_at is compared as text, so window_start must have the same format: a "T" between
    // date and time sorts after a space and would shift the bound within that day.
    return conn->query_one<std::int64_t>(
        "SELECT COUNT(*) FROM pipeline_runs WHERE pipeline_id = ?1 AND status = 'succeeded' AND created_at >= ?2",
        pipeline_id, *window_start);
}

Result<std::int64_t> count_active_pipeline_runs(const KnowledgeBase& kb, std::string_view pipeline_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_one<std::int64_t>(
        "SELECT COUNT(*) FROM pipeline_runs WHERE pipeline_id = ?1 AND status IN ('queued', 'running')", pipeline_id);
}

// The limit goes to SQLite unchanged: 0 gives no alerts, a negative one gives all of them.
Result<std::vector<AnomalyAlertRow>> list_anomaly_alerts(const KnowledgeBase& kb, std::int64_t limit) {
    static const std::string sql =
        "SELECT " + sqlite::column_list<AnomalyAlertRow>() + " FROM anomaly_alerts ORDER BY created_at DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<AnomalyAlertRow>(sql, limit);
}

namespace {

// Reads the two figures off a summary's top level as the parser passes them,
// without building the document: the metrics read every run ever stored.
// A key given twice counts as its last value, as in a parsed document.
class SummaryFigures {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Empty until a number is read for the key at the top level; a later null, text or nested
    // value under the same key empties it again.
    std::optional<double> duration;
    std::optional<double> cost;

    bool null() { return value(std::nullopt); }
    bool boolean(bool) { return value(std::nullopt); }
    bool number_integer(number_integer_t v) { return value(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) { return value(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) { return value(v); }
    bool string(string_t&) { return value(std::nullopt); }
    bool binary(binary_t&) { return value(std::nullopt); }
    bool start_object(std::size_t) {
        // Only the outermost value is met at depth 0, so this tells an object from a top-level
        // array or a bare number.
        if (depth_ == 0) top_is_object_ = true;
        // Must run before the depth goes up: an object given as a figure's value then clears that
        // figure, and its inner keys at depth 2 are ignored.
        value(std::nullopt);
        ++depth_;
        return true;
    }
    bool end_object() {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) {
        value(std::nullopt);
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(string_t& k) {
        // A key other than the two clears the slot, so its value is not stored anywhere. For
        // {"a":{"duration_ms":5},"duration_ms":7} the inner key is passed over at depth 2 and the
        // duration becomes 7.
        if (depth_ == 1) slot_ = k == "duration_ms" ? &duration : k == "est_cost_usd" ? &cost : nullptr;
        return true;
    }
    // Returning false makes sax_parse stop and report failure instead of throwing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool top_is_object() const { return top_is_object_; }

private:
    bool value(std::optional<double> v) {
        // Each value uses up the slot, so a figure is set only by the value directly after its
        // key.
        if (depth_ == 1 && slot_) *slot_ = v;
        slot_ = nullptr;
        return true;
    }

    int depth_ = 0;
    bool top_is_object_ = false;
    std::optional<double>* slot_ = nullptr;
};

}  // namespace

void add_run_to_ops_metrics(OpsMetrics& sums, std::string_view status, std::string_view summary_json,
                            std::int64_t& succeeded) {
    // Counted before the summary is parsed, so a run with an unreadable summary still weighs in
    // the success rate and the mean.
    ++sums.total_runs;
    if (status == "succeeded") ++succeeded;
    SummaryFigures figures;
    // Figures read before a syntax error are dropped with the rest, so a broken summary never adds
    // a part of its numbers.
    if (!Json::sax_parse(summary_json.begin(), summary_json.end(), &figures) || !figures.top_is_object()) return;
    // avg_duration_ms serves as a running sum here; read_ops_metrics divides it once all runs are
    // in.
    if (figures.duration) sums.avg_duration_ms += *figures.duration;
    if (figures.cost) sums.total_cost_usd += *figures.cost;
}

Result<OpsMetrics> read_ops_metrics(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.read_connection());
    OpsMetrics m;
    std::int64_t succeeded = 0;
    {
        // Every run is read once and never kept: the texts are parsed where
        // SQLite holds them, so the cost is the statement and the parse alone.
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(conn->raw(), "SELECT status, summary_json FROM pipeline_runs", -1, &raw, nullptr) !=
            SQLITE_OK)
            return fail(sqlite::sqlite_error(conn->raw()));
        // Finalizes the statement on each way out of the block, the error returns included, and
        // before the alert count runs on the same connection.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            auto text_at = [&](int i) {
                // sqlite3_column_text comes before sqlite3_column_bytes, so the length belongs to
                // the text form. The view points into SQLite's memory and ends with the next step;
                // a NULL column gives an empty view, which adds no figures.
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i));
                return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), i)))
                         : std::string_view();
            };
            add_run_to_ops_metrics(m, text_at(0), text_at(1), succeeded);
        }
        // The loop also ends on an error, and without this check the figures of a part of the runs
        // would pass for the whole.
        if (rc != SQLITE_DONE) return fail(sqlite::sqlite_error(conn->raw()));
    }
    // Guards the divisions against zero runs. With four runs, three of them succeeded and
    // durations adding up to 200, the rate is 0.75 and the mean 50, even if only two summaries
    // gave a duration.
    if (m.total_runs > 0) {
        m.success_rate = static_cast<double>(succeeded) / static_cast<double>(m.total_runs);
        m.avg_duration_ms /= static_cast<double>(m.total_runs);
    } else {
        m.success_rate = 1.0;
    }
    m.active_anomalies = KORVU_TRY(conn->query_one<std::int64_t>("SELECT COUNT(*) FROM anomaly_alerts"));
    return m;
}

}  // namespace korvu
