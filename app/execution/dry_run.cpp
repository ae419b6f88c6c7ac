/*
 * Tells what can be known about a SQL text before it runs, choosing the method by the kind of the
 * active engine. The kind is read under the engine lock, which is released before any check or
 * network call. BigQuery asks its service for a dry run, the embedded engines parse the text
 * against the schema, and the other kinds get a fixed report. Failures are put in the report's
 * `ok` and `error`, and lints are added only to a report that is still acceptable.
 */
#include "app/execution/dry_run.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/response_validation/sql_guard.hpp"
#include "app/response_validation/sql_lints.hpp"
#include "query_engine/bigquery/bigquery_engine.hpp"
#include "query_engine/engine.hpp"

namespace korvu {

SqlDryRunEstimate dry_run_for_engine(AppState& app, std::string_view sql, std::string_view schema_json) {
    // Stays "unknown" both when no engine is active and when the engine names no kind; the last
    // line then reports "unknown_no_dryrun".
    std::string kind = "unknown";
    {
        auto slot = app.engine->lock();
        if (*slot) {
            auto name = (*slot)->engine_kind_name();
            kind = name ? std::string(*name) : std::string("unknown");
        }
    }
    if (kind == "trino") return empty_sql_dry_run_estimate("trino_explain_skipped");
    if (kind == "redshift") return empty_sql_dry_run_estimate("redshift_explain_skipped");
    if (kind == "postgresql") return empty_sql_dry_run_estimate("postgresql_explain_skipped");
    if (kind == "bigquery") {
        // The settings are copied out so that their lock ends with this statement and is not held
        // during the token and dry-run requests.
        std::optional<BigQueryConfig> settings = *app.bigquery_config->lock();
        if (!settings) return empty_sql_dry_run_estimate("bigquery_unconfigured");
        SqlDryRunEstimate report = empty_sql_dry_run_estimate("bigquery");
        // The dry run needs a real token: from the settings' key, or from the
        // application-default credentials when the key is blank.
        auto token = bigquery_access_token(settings->service_account_key);
        if (!token) {
            report.ok = false;
            report.error = token.error().message();
            return report;
        }
        std::optional<std::string> dataset;
        if (!settings->dataset_id.empty()) dataset = settings->dataset_id;
        auto dry = bigquery_dry_run(settings->project_id, *token, dataset, sql);
        if (!dry) {
            report.ok = false;
            report.error = dry.error().message();
            return report;
        }
        report.ok = dry->ok;
        report.error = dry->error;
        report.estimated_bytes = dry->estimated_bytes;
        report.cost_usd_proxy = dry->cost_usd_proxy;
        return report;
    }
    if (kind == kLocalFilesKind || kind == "datafusion_local" || kind == kCloudStorageKind) {
        // Only the view is shortened, so "select 1;;" is checked as "select 1" while the caller's
        // text stays as it was.
        std::string_view text = sql;
        while (text.ends_with(';')) text.remove_suffix(1);
        SqlDryRunEstimate report = empty_sql_dry_run_estimate(kEmbeddedDryRunEngine);
        if (auto refused = check_single_read_only_statement(text, schema_json)) {
            report.ok = false;
            report.error = std::move(*refused);
        }
        return report;
    }
    return empty_sql_dry_run_estimate(fmt::format("{}_no_dryrun", kind));
}

SqlDryRunEstimate dry_run_with_lints(AppState& app, std::string_view sql, std::string_view schema_json) {
    SqlDryRunEstimate report = dry_run_for_engine(app, sql, schema_json);
    // A refusal keeps its own reason in `error`; lints would overwrite it.
    if (!report.ok) return report;
    // `ok` stays true with a lint remark, so callers must tell a refusal by `ok`, not by a filled
    // `error`.
    if (auto warnings = lint_sql_block(0, sql); !warnings.empty())
        report.error = fmt::format("[soft] {}", fmt::join(warnings, "; "));
    return report;
}

}  // namespace korvu
