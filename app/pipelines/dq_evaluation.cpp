// Data-quality evaluation of a pipeline run.
#include "app/pipelines/dq_evaluation.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "app/execution/active_engine.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/pipelines/runs.hpp"
#include "app/pipelines/dq_rules.hpp"
#include "app/pipelines/spec_normalize.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Addition overflows only when both operands have the same sign, so the sign of b alone tells
// which end to pin to.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kI64Max : kI64Min;
    return out;
}
// Subtracting a negative b can only overflow upward, and a positive b only downward, hence the
// reversed test.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kI64Max : kI64Min;
    return out;
}

// A number as a signed 64-bit integer, the fraction cut toward zero; none
// for anything that is not a number.
std::optional<std::int64_t> as_integer(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(u);
        }
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        double d = std::trunc(v.get<double>());
        if (std::isnan(d)) return 0;
        // The bound is 2^63, one above the largest signed value, which a double cannot hold
        // exactly. Both ends are tested before the cast, because casting a double outside the
        // range is undefined.
        if (d >= 9.2233720368547758e18) return kI64Max;
        if (d <= -9.2233720368547758e18) return kI64Min;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// What one query returned. The columns and rows start as empty arrays, so callers can index and
// copy them without first testing their type.
struct Answer {
    Json columns = Json::array();
    Json rows = Json::array();
    std::int64_t row_count = 0;

    // Reads the first cell of the first row, where the COUNT(*) queries below put their result. No
    // row, an empty row or a cell that is not a number counts as 0.
    std::int64_t count() const {
        if (rows.empty() || !rows[0].is_array() || rows[0].empty()) return 0;
        return as_integer(rows[0][0]).value_or(0);
    }
};

// Queries no person wrote: one read-only query, then the bounded call.
class DqRunner {
public:
    // A null token is replaced by a fresh one, so the queries run with a token even when the
    // caller cannot cancel. The limits are read once and shared by all queries of this runner.
    DqRunner(std::shared_ptr<QueryEngine> engine, std::shared_ptr<CancelToken> token)
        : engine_(std::move(engine)), token_(token ? std::move(token) : std::make_shared<CancelToken>()),
          limits_(query_limits_from_env()) {}

    Result<Answer> run(const std::string& sql) {
        auto outcome = run_checked_system_query(engine_, sql, limits_, token_);
        if (!outcome) return fail(outcome.error().message);
        // Parsing here reports bad text through a discarded value instead of an exception. That
        // value is not an object, so the arrays stay empty while the row count is still taken from
        // the outcome.
        auto doc = Json::parse(outcome->json, nullptr, false);
        Answer a;
        if (doc.is_object()) {
            if (auto c = doc.find("columns"); c != doc.end() && c->is_array()) a.columns = *c;
            if (auto r = doc.find("rows"); r != doc.end() && r->is_array()) a.rows = *r;
        }
        a.row_count = static_cast<std::int64_t>(outcome->row_count);
        return a;
    }

private:
    std::shared_ptr<QueryEngine> engine_;
    std::shared_ptr<CancelToken> token_;
    QueryLimits limits_;
};

// A column name from a stored rule goes into SQL: a plain identifier as
// written (so existing rules keep their case rules), anything else quoted.
std::string column_sql(std::string_view column) {
    // total_2 stays as it is, while 2nd, an empty name and a name with a space or a non-ASCII
    // letter are quoted. Inside the quotes a quote is doubled, so a"b becomes "a""b" and cannot
    // end the identifier early.
    bool plain = !column.empty() && !(column[0] >= '0' && column[0] <= '9');
    for (char c : column)
        if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) plain = false;
    if (plain) return std::string(column);
    std::string out = "\"";
    for (char c : column) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::optional<std::string> data_sql_of(const Json& spec) {
    auto nodes = spec.find("nodes");
    if (nodes == spec.end() || !nodes->is_array()) return std::nullopt;
    for (const auto& node : *nodes) {
        if (!node.is_object()) continue;
        auto kind = node.find("kind");
        // Only a text kind other than "sql" rules a node out; a node without a kind is still
        // considered if it has SQL text. The first node whose SQL is not blank wins.
        if (kind != node.end() && kind->is_string() && kind->get<std::string>() != "sql") continue;
        auto sql = node.find("sql");
        if (sql == node.end() || !sql->is_string()) continue;
        auto text = trim_unicode_ws(sql->get_ref<const std::string&>());
        if (!text.empty()) return std::string(text);
    }
    return std::nullopt;
}

// The running result of one rule over all its checks. Once a check has failed, a later one that
// passes does not turn the rule back to passed.
struct RuleState {
    bool passed = true;
    Json checks = Json::array();
    std::int64_t violations = 0;
    std::int64_t sampled = 0;

    void failed(std::int64_t add_violations, std::int64_t add_sampled) {
        passed = false;
        violations = sat_add(violations, add_violations);
        sampled = sat_add(sampled, add_sampled);
    }
};

Result<void> evaluate_assertion(DqRunner& runner, const DqSqlAssertion& a, const std::string& data_sql,
                                RuleState& st) {
    std::string rendered = a.sql;
    const std::string placeholder = "{{data_sql}}";
    // The parentheses let the run's query stand where a table is expected: "FROM {{data_sql}} t"
    // becomes "FROM (SELECT ...) t".
    const std::string wrapped = "(" + data_sql + ")";
    // The search resumes after the inserted text. A placeholder inside the run's own SQL is
    // therefore left alone, and the loop cannot keep expanding its own output.
    for (std::size_t at = rendered.find(placeholder); at != std::string::npos;
         at = rendered.find(placeholder, at + wrapped.size()))
        rendered.replace(at, placeholder.size(), wrapped);
    auto ans = KORVU_TRY(runner.run(rendered));
    // No rows is a pass. Otherwise the first cell decides: true or a number equal to 0 passes, so
    // both a yes/no query and a count of bad rows work. Any other cell, such as a text or null,
    // fails.
    bool pass = ans.row_count == 0;
    if (!pass && !ans.rows.empty() && ans.rows[0].is_array() && !ans.rows[0].empty()) {
        const Json& first = ans.rows[0][0];
        if (first.is_boolean())
            pass = first.get<bool>();
        else if (auto n = as_integer(first))
            pass = *n == 0;
    }
    // The violations added are the rows returned, not the number in the cell: a single row holding
    // 7 adds 1.
    if (!pass) st.failed(ans.row_count, 0);
    Json entry = Json::object();
    entry["mode"] = "sql_assertion";
    entry["row_count"] = ans.row_count;
    entry["columns"] = ans.columns;
    entry["first_row"] = ans.rows.empty() ? Json(nullptr) : ans.rows[0];
    st.checks.push_back(std::move(entry));
    return {};
}

// Runs one check over the run's query, wrapped as pipeline_data, and appends one entry to the
// rule's state. A failed count query returns early, before an entry is added.
Result<void> evaluate_check(DqRunner& runner, const DqCheckSpec& check, const std::string& data_sql, RuleState& st) {
    const std::string column = check.column.value_or("");
    const std::string col = column_sql(column);
    Json entry = Json::object();
    entry["check"] = check.id;
    const auto& ex = check.expectation;
    if (ex == "unique") {
        // Counts the values that occur more than once, not the surplus rows: 1, 1, 1, 2, 2, 3
        // gives 2. GROUP BY puts nulls in one group, so two nulls count as a duplicate.
        auto ans = KORVU_TRY(runner.run(fmt::format(
            "WITH pipeline_data AS ({}) SELECT COUNT(*) AS duplicate_groups FROM (SELECT {}, COUNT(*) AS cnt FROM "
            "pipeline_data GROUP BY {} HAVING COUNT(*) > 1) dup",
            data_sql, col, col)));
        const auto n = ans.count();
        entry["expectation"] = "unique";
        entry["column"] = column;
        entry["duplicate_groups"] = n;
        if (n != 0) st.failed(n, 0);
    } else if (ex == "row_count_min" || ex == "row_count_max") {
        auto ans = KORVU_TRY(
            runner.run(fmt::format("WITH pipeline_data AS ({}) SELECT COUNT(*) AS row_count FROM pipeline_data", data_sql)));
        const auto rc = ans.count();
        entry["expectation"] = ex;
        if (ex == "row_count_min") {
            // Without a stored minimum the bound is 0, which a row count cannot fall below; a
            // missing maximum likewise becomes the largest integer. The violations are the
            // distance from the bound: a minimum of 10 with 7 rows gives 3.
            const auto min = check.min_value.value_or(0);
            entry["min_value"] = min;
            entry["row_count"] = rc;
            if (rc < min) st.failed(sat_sub(min, rc), 0);
        } else {
            const auto max = check.max_value.value_or(kI64Max);
            entry["max_value"] = max;
            entry["row_count"] = rc;
            if (rc > max) st.failed(sat_sub(rc, max), 0);
        }
    } else if (ex == "not_null") {
        auto ans = KORVU_TRY(runner.run(fmt::format(
            "WITH pipeline_data AS ({}) SELECT COUNT(*) AS violations FROM pipeline_data WHERE {} IS NULL", data_sql,
            col)));
        const auto v = ans.count();
        Json sample = Json::array();
        // The sample costs a second query, so it is run only when there are violations to show.
        if (v > 0) {
            // A failed sample leaves the sample empty; the count still stands.
            auto rows = runner.run(fmt::format("WITH pipeline_data AS ({}) SELECT * FROM pipeline_data WHERE {} IS NULL LIMIT {}",
                                               data_sql, col, kDqSampleCap));
            if (rows)
                for (const auto& r : rows->rows) {
                    if (static_cast<std::int64_t>(sample.size()) >= kDqSampleCap) break;
                    sample.push_back(r);
                }
        }
        const auto sample_count = static_cast<std::int64_t>(sample.size());
        entry["expectation"] = "not_null";
        entry["column"] = column;
        entry["violations"] = v;
        entry["violation_sample"] = std::move(sample);
        entry["sample_count"] = sample_count;
        entry["sample_cap"] = kDqSampleCap;
        if (v != 0) st.failed(v, sample_count);
    } else {
        // An expectation outside the known ones fails the rule without adding violations. The
        // evaluation goes on, and the entry records the reason.
        entry["expectation"] = ex;
        entry["error"] = "unsupported expectation";
        st.failed(0, 0);
    }
    st.checks.push_back(std::move(entry));
    return {};
}

}  // namespace

Result<void> evaluate_pipeline_dq(const KnowledgeBase& kb, std::string_view run_id, std::string_view spec_json,
                                  const std::shared_ptr<QueryEngine>& engine, std::shared_ptr<CancelToken> token) {
    // The spec and its SQL node are settled before the old reports are deleted, so a spec that
    // cannot be evaluated leaves the earlier reports in place.
    auto normalized = normalize_pipeline_spec(spec_json);
    if (!normalized) return fail(normalized.error().message());
    auto data_sql = data_sql_of(normalized->spec);
    if (!data_sql) return fail(std::string(kNoDqSqlNodeMessage));
    KORVU_TRY_VOID(delete_dq_run_reports(kb, run_id));
    auto rules = KORVU_TRY(list_dq_rules(kb, kDqRulesPerRun));
    DqRunner runner(engine, std::move(token));
    for (const auto& rule : rules) {
        // A stored rule that cannot be read ends the whole evaluation, not just its own report;
        // the rules after it get no row.
        auto body = parse_dq_rule_checks(rule.rule_json);
        if (!body) return fail(body.error().message());
        RuleState st;
        if (const auto* a = std::get_if<DqSqlAssertion>(&*body)) {
            KORVU_TRY_VOID(evaluate_assertion(runner, *a, *data_sql, st));
        } else {
            for (const auto& check : std::get<DqChecks>(*body).checks)
                KORVU_TRY_VOID(evaluate_check(runner, check, *data_sql, st));
        }
        // Blocking needs both a failed rule and the severity "block", in any ASCII letter case.
        const bool block = !st.passed && ascii_iequals(rule.severity, "block");
        Json details = Json::object();
        details["evaluator"] = "engine_sql";
        details["rule_name"] = rule.name;
        details["severity"] = rule.severity;
        details["violation_count_total"] = st.passed ? 0 : st.violations;
        details["quarantine_sample_count"] = st.passed ? 0 : st.sampled;
        details["block_enforced"] = block;
        // The checks are moved out here, so after this line only the flag and the two totals of
        // the state may be used.
        details["checks"] = std::move(st.checks);
        const std::string text = to_json_text(details);
        KORVU_TRY_VOID(check_kb_payload_size("dq_run_reports.details_json", text.size()));
        // A passed rule leaves both count columns unset, whereas its details text shows them as 0.
        DqRunReportInsert row{std::string(run_id), rule.rule_id, st.passed, text, block, std::nullopt, std::nullopt};
        if (!st.passed) {
            row.violation_count_total = st.violations;
            row.quarantine_sample_count = st.sampled;
        }
        KORVU_TRY_VOID(insert_dq_run_report(kb, row));
    }
    return {};
}

}  // namespace korvu
