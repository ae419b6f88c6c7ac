// The refresh of a pipeline's declared column lineage.
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "app/memory/payload_guard.hpp"
#include "app/memory/lineage/lineage.hpp"
#include "common/json.hpp"
#include "app/util/redaction.hpp"

namespace korvu {

namespace {

constexpr std::string_view kPipePrefix = "pipe_";

void report_skipped(std::string_view pipeline_id, const Error& error) {
    fmt::print(stderr, "{}\n",
               redact_secrets(fmt::format("[lineage] record_column_lineage_event failed ({}): {}", pipeline_id,
                                          error.message())));
}

}  // namespace

std::string spec_lineage_payload(const SpecColumnLineageEdge& edge) {
    Json payload = Json::object();
    payload["transform_expr"] = edge.transform_expr ? Json(*edge.transform_expr) : Json(nullptr);
    const double confidence = static_cast<double>(edge.confidence);
    payload["confidence"] = std::isfinite(confidence) ? Json(confidence) : Json(nullptr);
    payload["source"] = edge.source == LineageEdgeSource::SqlParse ? "sql_parse" : "column_map";
    payload["spec_extract"] = true;
    return to_json_text(payload);
}

Result<LineageRefreshOutcome> refresh_pipeline_column_lineage(const KnowledgeBase& kb, std::string_view pipeline_id,
                                                              const std::vector<SpecColumnLineageEdge>& edges) {
    const std::string_view bare =
        pipeline_id.starts_with(kPipePrefix) ? pipeline_id.substr(kPipePrefix.size()) : pipeline_id;
    const std::string old_prefix = fmt::format("pipeline:{}:step:", bare);
    const std::string new_prefix = fmt::format("pipe_{}::step::", bare);

    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<LineageRefreshOutcome> {
        // Leading characters compared byte for byte, not LIKE: "%" and "_"
        // in an identifier match only themselves, and a pipeline whose id
        // differs only in case ("Orders_Daily" beside "orders_daily") keeps
        // its events, run-recorded ones too.
        KORVU_TRY(c.execute(
            "DELETE FROM column_lineage_events "
            "WHERE substr(dataset_id, 1, length(?1)) = ?1 OR substr(dataset_id, 1, length(?2)) = ?2",
            old_prefix, new_prefix));
        LineageRefreshOutcome out;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            const auto& edge = edges[i];
            const std::string payload = spec_lineage_payload(edge);
            if (auto guard = check_kb_payload_size("column_lineage_events.payload_json", payload.size()); !guard) {
                report_skipped(pipeline_id, guard.error());
                ++out.skipped;
                continue;
            }
            auto inserted = c.execute(
                "INSERT INTO column_lineage_events (event_id, dataset_id, column_name, edge_kind, upstream_dataset_id, "
                "upstream_column, transform_kind, run_id, payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                fmt::format("cle_spec_{}_{}", pipeline_id, i), edge.dataset_id, edge.column_name, edge.edge_kind,
                edge.upstream_dataset_id, edge.upstream_column, edge.transform_kind, std::nullopt, payload);
            if (!inserted) {
                // A refused row (missing dataset, taken id) ends only its own
                // statement; an error that ended the whole transaction ends
                // the refresh, which then has changed nothing.
                if (c.autocommit()) return fail(std::move(inserted).error());
                report_skipped(pipeline_id, inserted.error());
                ++out.skipped;
                continue;
            }
            ++out.recorded;
        }
        return out;
    });
}

}  // namespace korvu
