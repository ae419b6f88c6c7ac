#include "app/util/dry_run_estimates.hpp"

#include <limits>

#include "app/util/pcre_pattern.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t sat_add(std::int64_t a, std::int64_t b) { return a > kMax - b ? kMax : a + b; }

const PcrePattern& limit_re() {
    static const PcrePattern p(R"((?i)\blimit\s+(\d+))", "limit regex");
    return p;
}

// The last LIMIT whose digits parse as a signed 64-bit number.
std::optional<std::int64_t> last_limit(std::string_view sql) {
    std::optional<std::int64_t> found;
    for (const std::string_view digits : limit_re().all_captures(sql)) {
        // \d also matches non-ASCII digits; those do not parse and are passed over.
        if (auto v = parse_unsigned_decimal(digits, static_cast<std::uint64_t>(kMax)); v && !digits.starts_with('+'))
            found = static_cast<std::int64_t>(*v);
    }
    return found;
}

}  // namespace

DryRunEstimates heuristic_dry_run_estimate(const std::vector<Json>& nodes, std::int64_t node_count,
                                           std::int64_t edge_count) {
    std::int64_t row_total = 0, sql_bytes = 0;
    for (const auto& node : nodes) {
        std::string sql;
        if (node.is_object()) {
            auto it = node.find("sql");
            if (it != node.end() && it->is_string()) sql = it->get<std::string>();
        }
        auto limit = last_limit(sql);
        std::int64_t rows = (limit && *limit < 50'000) ? *limit : 50'000;
        row_total = sat_add(row_total, rows);
        sql_bytes = sat_add(sql_bytes, static_cast<std::int64_t>(sql.size()));
    }
    DryRunEstimates out;
    const std::int64_t rows = std::min<std::int64_t>(row_total, 5'000'000);
    std::int64_t base = sat_add(node_count * 500, edge_count * 120);
    std::int64_t duration = sat_add(sat_add(base, rows / 200), sql_bytes / 8'000);
    out.duration_ms = std::max<std::int64_t>(duration, 50);
    out.rows = rows;
    out.bytes = std::min<std::int64_t>(sql_bytes, 50'000'000);
    out.confidence = "heuristic";
    return out;
}

SqlDryRunEstimate empty_sql_dry_run_estimate(std::string_view label) {
    SqlDryRunEstimate out;
    out.engine = std::string(label);
    return out;
}

LakehouseNextAction lakehouse_onboarding_stage(std::uint64_t connections, std::uint64_t run_targets,
                                               const std::vector<LayerCount>& layers, std::uint64_t contracts,
                                               std::uint64_t pipelines) {
    auto any = [&](std::string_view a, std::string_view b) {
        for (const auto& l : layers)
            if ((l.layer == a || l.layer == b) && l.count > 0) return true;
        return false;
    };
    if (connections == 0) return LakehouseNextAction::AddConnection;
    if (run_targets == 0) return LakehouseNextAction::ConfigureRunTarget;
    if (!any("raw", "bronze")) return LakehouseNextAction::RegisterBronzeDataset;
    if (!any("silver", "gold")) return LakehouseNextAction::RegisterSilverOrGoldTarget;
    if (contracts == 0) return LakehouseNextAction::AuthorContract;
    if (pipelines == 0) return LakehouseNextAction::DraftPipeline;
    return LakehouseNextAction::AllSet;
}

std::string_view lakehouse_next_action_name(LakehouseNextAction stage) {
    switch (stage) {
        case LakehouseNextAction::AddConnection: return "add_connection";
        case LakehouseNextAction::ConfigureRunTarget: return "configure_run_target";
        case LakehouseNextAction::RegisterBronzeDataset: return "register_bronze_dataset";
        case LakehouseNextAction::RegisterSilverOrGoldTarget: return "register_silver_or_gold_target";
        case LakehouseNextAction::AuthorContract: return "author_contract";
        case LakehouseNextAction::DraftPipeline: return "draft_pipeline";
        case LakehouseNextAction::AllSet: return "all_set";
    }
    return "all_set";
}

std::string lakehouse_next_step_hint(LakehouseNextAction stage) {
    switch (stage) {
        case LakehouseNextAction::AddConnection:
            return "Add a connection in Connect (BigQuery, Snowflake, Postgres, S3, \u2026). Nothing runs until your "
                   "workspace knows where your data lives.";
        case LakehouseNextAction::ConfigureRunTarget:
            return "Pick or configure a run target \u2014 the compute engine Korvudb dispatches work to (local "
                   "DuckDB, BigQuery, Glue, EMR Serverless, Dataproc).";
        case LakehouseNextAction::RegisterBronzeDataset:
            return "Register your first bronze dataset \u2014 the first query-ready copy of your source data, which "
                   "downstream pipelines will pull from.";
        case LakehouseNextAction::RegisterSilverOrGoldTarget:
            return "Declare at least one silver or gold target dataset. Pipelines need a destination dataset to write "
                   "into.";
        case LakehouseNextAction::AuthorContract:
            return "Author a semantic contract on your target dataset. Give it an owner, an SLA, and an "
                   "agent-consumption threshold.";
        case LakehouseNextAction::DraftPipeline:
            return "Draft your first pipeline: pick bronze sources, a silver/gold target, attach the contract, wire a "
                   "DQ gate.";
        case LakehouseNextAction::AllSet:
            return "Data plane is wired end-to-end. Schedule a run, watch the Monitor workspace, and start authoring "
                   "rules.";
    }
    return {};
}

}  // namespace korvu
