// The in-process pipeline run and its lineage trail.
#include "app/pipelines/local_executor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "app/memory/lineage/events.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/pipelines/run_logs.hpp"
#include "app/memory/pipelines/runs.hpp"
#include "app/pipelines/anomaly.hpp"
#include "app/pipelines/dq_evaluation.hpp"
#include "app/pipelines/run_trail.hpp"
#include "app/records/value_forms.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// Log lines are best effort: a lost line never changes the run.
void log(const KnowledgeBase& kb, const std::string& run_id, std::string_view level, std::string_view message,
         const Json& detail = Json::object()) {
    (void)append_pipeline_run_log(kb, run_id, level, message, to_json_text(detail));
}

std::optional<std::vector<std::vector<std::string>>> levels_of(const Json& schedule) {
    if (!schedule.is_object()) return std::nullopt;
    auto it = schedule.find("levels");
    if (it == schedule.end() || !it->is_array()) return std::nullopt;
    std::vector<std::vector<std::string>> out;
    for (const auto& level : *it) {
        if (!level.is_array()) return std::nullopt;
        auto& ids = out.emplace_back();
        for (const auto& id : level) {
            if (!id.is_string()) return std::nullopt;
            ids.push_back(id.get<std::string>());
        }
    }
    return out;
}

// The column event ties the target dataset to this run's transform; the
// dataset may be outside the catalog, or the run already has its event
// (a second execution): neither changes the run.
void record_transform_column_event(const KnowledgeBase& kb, const LocalRunInputs& in, std::uint64_t steps_ok,
                                   std::uint64_t steps_failed) {
    if (in.target_dataset_id.empty()) return;
    Json payload = {{"pipeline_id", in.pipeline_id}, {"pipeline_name", in.pipeline_name},
                    {"sql_nodes", in.step_count},    {"stage", "transform_complete"},
                    {"steps_ok", steps_ok},           {"steps_failed", steps_failed}};
    (void)record_column_lineage_event(kb, "cle_xform_" + in.run_id, in.target_dataset_id, "*", "transform_sql",
                                      std::nullopt, std::nullopt, std::string("transform.apply_template"), in.run_id,
                                      to_json_text(payload));
}

struct StepTally {
    std::uint64_t ok = 0;
    std::uint64_t failed = 0;
};

StepTally run_steps(const KnowledgeBase& kb, const LocalRunInputs& in, CancelToken& token) {
    StepTally tally;
    std::unordered_map<std::string, const Json*> nodes;
    if (auto it = in.spec.find("nodes"); it != in.spec.end() && it->is_array())
        for (const auto& node : *it)
            if (node.is_object())
                if (auto id = node.find("id"); id != node.end() && id->is_string())
                    nodes[id->get<std::string>()] = &node;
    const auto levels = levels_of(in.schedule).value_or(std::vector<std::vector<std::string>>{});
    for (std::size_t level = 0; level < levels.size(); ++level) {
        for (const auto& id : levels[level]) {
            auto found = nodes.find(id);
            if (found == nodes.end()) continue;
            const Json& node = *found->second;
            std::string kind = "sql";
            if (auto k = node.find("kind"); k != node.end() && k->is_string()) kind = k->get<std::string>();
            if (kind == "python") {
                log(kb, in.run_id, "warn",
                    fmt::format("Step {}: Python step skipped on local — dispatch to a Spark-based RunTarget "
                                "(aws_emr_serverless / gcp_dataproc / aws_glue) to execute it",
                                id));
                ++tally.ok;
                continue;
            }
            if (kind != "sql") {
                log(kb, in.run_id, "info", fmt::format("Step {}: skipped (kind={})", id, kind));
                ++tally.ok;
                continue;
            }
            std::string_view sql;
            if (auto s = node.find("sql"); s != node.end() && s->is_string()) sql = trim_unicode_ws(s->get_ref<const std::string&>());
            if (sql.empty()) {
                log(kb, in.run_id, "warn", fmt::format("Step {}: no SQL defined, skipped", id));
                ++tally.ok;
                continue;
            }
            log(kb, in.run_id, "info", fmt::format("Step {}: executing", id), {{"step_id", id}, {"level", level}});
            // Only what the step did is kept, never its rows: an extract over
            // millions of rows is counted as it streams.
            auto result = in.engine->execute_counted(sql, token);
            if (!result) {
                const std::string error = result.error().message();
                ++tally.failed;
                log(kb, in.run_id, "error", fmt::format("Step {}: failed — {}", id, error),
                    {{"step_id", id}, {"error", error}});
                return tally;
            }
            ++tally.ok;
            // A statement that writes answers one row holding its count: the
            // rows it wrote are what the step did.
            const std::uint64_t rows = result->rows_written.value_or(result->row_count);
            log(kb, in.run_id, "info", fmt::format("Step {}: ok ({} rows)", id, rows),
                {{"step_id", id}, {"row_count", rows}, {"columns", result->columns}});
        }
    }
    return tally;
}

// The gate fails closed: when the rules could not be evaluated or their
// outcome not read, every rule that would block blocks. A spec without an SQL
// node has nothing to check and blocks nothing.
std::vector<std::string> dq_gate(const KnowledgeBase& kb, const LocalRunInputs& in,
                                 const std::shared_ptr<CancelToken>& token) {
    std::vector<std::string> blocking;
    std::optional<std::string> failure;
    auto evaluated = evaluate_pipeline_dq(kb, in.run_id, to_json_text(in.spec), in.engine, token);
    if (!evaluated) {
        failure = evaluated.error().message();
        log(kb, in.run_id, "warn", fmt::format("DQ evaluation failed (non-fatal): {}", *failure),
            {{"error", *failure}});
        if (*failure == kNoDqSqlNodeMessage) return blocking;
    } else if (auto ids = blocking_dq_rule_ids(kb, in.run_id); ids) {
        blocking = std::move(*ids);
    } else {
        failure = ids.error().message();
        log(kb, in.run_id, "warn", fmt::format("could not check DQ block status (non-fatal): {}", *failure),
            {{"error", *failure}});
    }
    if (failure) {
        if (auto ids = block_severity_dq_rule_ids(kb, kDqRulesPerRun); ids) blocking = std::move(*ids);
        // Even the rule list is unreadable: nothing can be shown to pass.
        else blocking = {"dq_gate_unavailable"};
    }
    if (!blocking.empty()) {
        std::string joined;
        for (const auto& id : blocking) joined += (joined.empty() ? "" : ", ") + id;
        log(kb, in.run_id, "error",
            fmt::format("DQ gate blocked publish — {} rule(s) with severity=block failed: {}", blocking.size(), joined),
            {{"blocked_by_rule_ids", blocking}});
    }
    return blocking;
}

// Tables a step names after CREATE ... TABLE / VIEW, lower-cased: what a run
// on an engine without transactions may have made.
std::vector<std::string> created_names(const Json& spec) {
    std::vector<std::string> out;
    auto nodes = spec.find("nodes");
    if (nodes == spec.end() || !nodes->is_array()) return out;
    for (const auto& node : *nodes) {
        if (!node.is_object()) continue;
        auto sql = node.find("sql");
        if (sql == node.end() || !sql->is_string()) continue;
        const std::string text = ascii_lower(sql->get_ref<const std::string&>());
        std::vector<std::string> words;
        std::string word;
        for (char c : text + " ") {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(' || c == ';') {
                if (!word.empty()) words.push_back(std::move(word));
                word.clear();
            } else {
                word += c;
            }
        }
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] != "create") continue;
            std::size_t j = i + 1;
            while (j < words.size() && (words[j] == "or" || words[j] == "replace" || words[j] == "temp" ||
                                        words[j] == "temporary" || words[j] == "unlogged"))
                ++j;
            if (j >= words.size() || (words[j] != "table" && words[j] != "view")) continue;
            ++j;
            if (j + 2 < words.size() && words[j] == "if" && words[j + 1] == "not" && words[j + 2] == "exists") j += 3;
            if (j >= words.size()) continue;
            std::string name = words[j];
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
            out.push_back(std::move(name));
        }
    }
    return out;
}

// On an engine that cannot hold a transaction, what a run that did not pass
// made is dropped again: tables that were not there before and that a step
// creates by name. A table that was there before is left as the run left it.
void drop_created_tables(const KnowledgeBase& kb, const LocalRunInputs& in, const std::vector<std::string>& before) {
    CancelToken token;
    auto after = in.engine->fetch_table_names_cancellable(token);
    if (!after) return;
    const auto created = created_names(in.spec);
    for (const auto& table : after->tables) {
        if (std::find(before.begin(), before.end(), table.name) != before.end()) continue;
        if (std::find(created.begin(), created.end(), ascii_lower(table.name)) == created.end()) continue;
        std::string quoted = "\"";
        for (char c : table.name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += '"';
        CancelToken drop;
        auto dropped = in.engine->execute_query_cancellable("DROP TABLE IF EXISTS " + quoted, drop);
        if (!dropped) dropped = in.engine->execute_query_cancellable("DROP VIEW IF EXISTS " + quoted, drop);
        if (dropped)
            log(kb, in.run_id, "info", fmt::format("Dropped {}: the run did not pass", table.name));
        else
            log(kb, in.run_id, "error",
                fmt::format("Could not drop {} after the run did not pass: {}", table.name, dropped.error().message()),
                {{"error", dropped.error().message()}});
    }
}

// The steps and the gate's checks run in one transaction of the engine,
// committed only when every step ran and the gate let the run through: a run
// that fails or is blocked leaves the engine as it found it.
StepTally run_gated(const KnowledgeBase& kb, const LocalRunInputs& in, const std::shared_ptr<CancelToken>& token,
                    std::vector<std::string>& blocking) {
    StepTally tally;
    auto begun = in.engine->begin_transaction();
    if (!begun) {
        ++tally.failed;
        log(kb, in.run_id, "error", fmt::format("Could not begin the run's transaction: {}", begun.error().message()),
            {{"error", begun.error().message()}});
        return tally;
    }
    std::shared_ptr<EngineTransaction> txn = std::move(*begun);
    std::vector<std::string> before;
    if (!txn) {
        CancelToken listing;
        if (auto names = in.engine->fetch_table_names_cancellable(listing))
            for (auto& t : names->tables) before.push_back(std::move(t.name));
    }
    LocalRunInputs work = in;
    if (txn) work.engine = txn;
    tally = run_steps(kb, work, *token);
    if (tally.failed == 0) blocking = dq_gate(kb, work, token);
    if (tally.failed == 0 && token->cancelled()) {
        // Stopped between statements (a cancel, the gate's time-out): what
        // ran is not a whole run.
        ++tally.failed;
        log(kb, in.run_id, "error", "Run stopped before its writes were committed");
    }
    const bool passed = tally.failed == 0 && blocking.empty();
    if (!txn) {
        if (!passed) drop_created_tables(kb, in, before);
        return tally;
    }
    if (!passed) {
        txn.reset();  // rolled back
        log(kb, in.run_id, "info", "Run's writes rolled back: nothing it wrote is visible in the engine");
        return tally;
    }
    if (auto committed = txn->commit(); !committed) {
        ++tally.failed;
        log(kb, in.run_id, "error", fmt::format("Could not commit the run's writes: {}", committed.error().message()),
            {{"error", committed.error().message()}});
    }
    return tally;
}

}  // namespace

Result<std::string> execute_local_pipeline_run(const KnowledgeBase& kb, const LocalRunInputs& in) {
    auto token = in.cancel ? in.cancel : std::make_shared<CancelToken>();
    const RunTrail trail{in.run_id, in.target_dataset_id, in.step_count};
    KORVU_TRY_VOID(record_trail_start(kb, trail, "pipeline_started",
                                      Json{{"stage", "ingest_to_curated"},
                                           {"pipeline_id", in.pipeline_id},
                                           {"dry_run", false},
                                           {"engine_connected", static_cast<bool>(in.engine)}}));

    StepTally tally;
    std::vector<std::string> blocking;
    if (!in.engine) {
        log(kb, in.run_id, "warn", "No engine connected — connect a datasource to execute SQL steps");
    } else {
        tally = run_gated(kb, in, token, blocking);
    }
    const std::string status = tally.failed > 0 ? "failed" : !blocking.empty() ? "blocked" : "succeeded";
    // Only data that passed its checks is published.
    if (status == "succeeded") KORVU_TRY_VOID(record_trail_publish(kb, trail, in.spec));
    record_transform_column_event(kb, in, tally.ok, tally.failed);

    Json summary = Json::object();
    summary["phase"] = "run_target_v2";
    summary["lease_key"] = in.lease_key;
    summary["run_target_kind"] = in.run_target_kind;
    summary["run_target_id"] = "rt_local";
    summary["pipeline_id"] = in.pipeline_id;
    summary["pipeline_name"] = in.pipeline_name;
    summary["step_count"] = in.step_count;
    summary["steps_ok"] = tally.ok;
    summary["steps_failed"] = tally.failed;
    summary["dag"] = records::to_value_dag_validation_report(in.dag);
    summary["parallel_schedule"] = in.schedule;
    summary["target_dataset_id"] = in.target_dataset_id;
    summary["quarantine_enabled"] = in.quarantine_enabled;
    summary["quarantine_partition"] = in.quarantine_partition ? Json(*in.quarantine_partition) : Json(nullptr);
    summary["engine_connected"] = static_cast<bool>(in.engine);
    summary["external_job_id"] = "local:" + in.run_id;
    summary["blocked_by_rule_ids"] = blocking;
    const std::string text = to_json_text(summary);
    KORVU_TRY_VOID(check_kb_payload_size("pipeline_runs.summary_json", text.size()));
    const std::optional<std::string> blocked =
        blocking.empty() ? std::nullopt : std::optional<std::string>(to_json_text(Json(blocking)));
    const bool written = KORVU_TRY(finish_live_pipeline_run(kb, in.run_id, status, text, blocked));
    (void)evaluate_anomaly_rules(kb, in.run_id);
    if (written) return status;
    // A cancel (or another ending) got there first; its status stands.
    auto row = KORVU_TRY(get_pipeline_run(kb, in.run_id));
    return row ? row->status : status;
}

}  // namespace korvu
