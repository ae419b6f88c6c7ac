#include "app/execution/dry_run.hpp"

#include "query_engine/bigquery/bigquery_engine.hpp"

#include <mutex>

#include <duckdb.h>
#include <fmt/format.h>

#include "query_engine/duckdb/session.hpp"
#include "query_engine/engine.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu {

namespace {

// The query parser refuses the whole text at its first non-query statement, so
// it cannot say whether that text held one statement or several; DuckDB's
// statement splitter can. Zero when the splitter itself fails.
std::size_t count_statements(std::string_view sql) {
    static std::mutex mu;
    static std::shared_ptr<duck::Session> session;
    std::lock_guard lk(mu);
    if (!session) {
        auto opened = duck::Session::open();
        if (!opened || !(*opened)->lock()) return 0;
        session = std::move(*opened);
    }
    std::lock_guard session_lock(session->mutex());
    duckdb_extracted_statements extracted = nullptr;
    const std::string text(sql);
    const idx_t count = duckdb_extract_statements(session->connection(), text.c_str(), &extracted);
    duckdb_destroy_extracted(&extracted);
    return static_cast<std::size_t>(count);
}

}  // namespace

Result<void> check_single_read_only_statement(std::string_view sql) {
    auto tree = sql::parse_queries(sql::rewrite_backticks(sql));
    if (!tree) {
        const std::string& message = tree.error().message();
        if (message.starts_with("not a query")) {
            if (count_statements(sql::rewrite_backticks(sql)) > 1) return fail("Only a single SQL statement is allowed");
            return fail("Only read-only SELECT/CTE queries are allowed");
        }
        constexpr std::string_view kParser = "Parser Error: ";
        std::string_view detail = message;
        if (detail.starts_with(kParser)) detail.remove_prefix(kParser.size());
        return fail(fmt::format("SQL syntax error: {}", detail));
    }
    if (tree->statements.empty()) return fail("SQL parser produced no statements");
    if (tree->statements.size() > 1) return fail("Only a single SQL statement is allowed");
    if (!sql::check_read_only_query(sql)) return fail("Only read-only SELECT/CTE queries are allowed");
    return {};
}

SqlDryRunEstimate dry_run_for_engine(AppState& app, std::string_view sql) {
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
        std::string_view text = sql;
        while (text.ends_with(';')) text.remove_suffix(1);
        SqlDryRunEstimate report = empty_sql_dry_run_estimate(kEmbeddedDryRunEngine);
        if (auto checked = check_single_read_only_statement(text); !checked) {
            report.ok = false;
            report.error = checked.error().message();
        }
        return report;
    }
    return empty_sql_dry_run_estimate(fmt::format("{}_no_dryrun", kind));
}

}  // namespace korvu
