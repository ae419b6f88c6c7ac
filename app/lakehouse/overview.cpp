/*
 * Gathers a summary of the workspace from its SQLite database: connection profiles, datasets by
 * layer, pipelines, contracts and run targets. build_lakehouse_overview holds one pooled
 * connection for all the queries, then passes the collected counts to the onboarding functions to
 * choose the next step. Failures are absorbed on the way: read_rows turns a failed statement into
 * no rows and `count` turns it into 0, so one failed query leaves its own part empty and the rest
 * intact. Without a connection the result has the same five layers, all at zero.
 */
#include "app/lakehouse/overview.hpp"

#include <sqlite3.h>

#include <array>

#include "app/platform/logging.hpp"
#include "app/util/dataset_id.hpp"
#include "common/json.hpp"
#include "app/lakehouse/onboarding.hpp"

namespace korvu {

namespace {

//! One cell as the summary reads it: NULL is none, anything else its text.
using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

//! Every row of `sql`, lenient about column types; a failing statement gives none.
Rows read_rows(sqlite::Connection& conn, const char* sql, const std::optional<std::string>& param = std::nullopt) {
    Rows out;
    sqlite3_stmt* stmt = nullptr;
    // SQLite leaves the statement null when preparing fails, so there is nothing to finalize on
    // this path.
    if (sqlite3_prepare_v2(conn.raw(), sql, -1, &stmt, nullptr) != SQLITE_OK) return out;
    // Binds to ?1, the only parameter these queries use. SQLITE_TRANSIENT makes SQLite take its
    // own copy of the text.
    if (param) sqlite3_bind_text(stmt, 1, param->data(), static_cast<int>(param->size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<Cell> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
                row.emplace_back();
                continue;
            }
            // The text must be fetched before the byte count: sqlite3_column_text converts a
            // number to text, and sqlite3_column_bytes then gives the length of that text. Using
            // the length also keeps text with an embedded NUL whole.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            row.emplace_back(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    // The loop also ends on an error, so rows read before it are dropped: if the fourth step
    // fails, the first three rows are not passed off as the full answer.
    if (rc != SQLITE_DONE) out.clear();
    return out;
}

// Reads the first cell of the first row as a number. A failed query, no row, NULL or text that is
// not a number all give 0, so 0 does not prove that a table is empty.
std::int64_t count(sqlite::Connection& conn, const char* sql, const std::optional<std::string>& param = std::nullopt) {
    auto rows = read_rows(conn, sql, param);
    if (rows.empty() || rows[0].empty() || !rows[0][0]) return 0;
    try {
        return std::stoll(*rows[0][0]);
    } catch (...) {
        return 0;
    }
}

std::string text(const Cell& c) { return c.value_or(""); }

// No such dataset and a NULL layer both give none; callers cannot tell them apart. Each call runs
// its own query.
Cell dataset_layer(sqlite::Connection& conn, const std::string& dataset_id) {
    auto rows = read_rows(conn, "SELECT layer FROM catalog_datasets WHERE dataset_id = ?1", dataset_id);
    if (rows.empty()) return std::nullopt;
    return rows[0][0];
}

// The indexes follow the SELECT in build_lakehouse_overview: 0 is the id, 1 the name, 2 the spec
// and 3 the connection. Changing the column order there means changing it here.
LakehousePipelineSummary pipeline_summary(sqlite::Connection& conn, const std::vector<Cell>& row) {
    LakehousePipelineSummary p;
    p.pipeline_id = text(row[0]);
    p.name = text(row[1]);
    p.default_connection_id = row[3];
    // The empty object stands in when parsing fails, so the pipeline is still listed, with its
    // name and connection but no sources or target.
    Json spec = Json::object();
    if (auto parsed = parse_outside_json(text(row[2]))) {
        spec = std::move(*parsed);
    } else {
        KORVU_LOG_WARN("korvu_desktop_lib",
                       "lakehouse_summary: pipeline spec_json failed to parse — pipeline will render with no "
                       "source/target layer pipeline_id={} error={}",
                       p.pipeline_id, parsed.error().message());
    }
    if (spec.is_object()) {
        if (auto s = spec.find("source_dataset_ids"); s != spec.end() && s->is_array())
            for (const Json& id : *s)
                if (id.is_string()) p.source_dataset_ids.push_back(id.get<std::string>());
        // An empty target id counts as no target, which also spares the layer lookup below.
        if (auto t = spec.find("target_dataset_id"); t != spec.end() && t->is_string() && !t->get<std::string>().empty())
            p.target_dataset_id = t->get<std::string>();
    }
    if (p.target_dataset_id) p.target_layer = dataset_layer(conn, *p.target_dataset_id);
    // Picks the source with the lowest zone in the order of LakehouseZone. Sources that are not in
    // the catalog, or whose layer is not a known zone, are passed over, and if none is left
    // source_layer stays unset.
    std::optional<LakehouseZone> chosen;
    for (const auto& id : p.source_dataset_ids) {
        const Cell layer = dataset_layer(conn, id);
        if (!layer) continue;
        auto zone = parse_lakehouse_zone(*layer);
        if (!zone) continue;
        // The strict comparison keeps the first source among equals, and source_layer keeps the
        // spelling stored for that dataset.
        if (!chosen || *zone < *chosen) {
            chosen = *zone;
            p.source_layer = layer;
        }
    }
    return p;
}

}  // namespace

LakehouseOverview build_lakehouse_overview(const KnowledgeBase& kb) {
    LakehouseOverview o;
    // `conn` below is a reference into what `pooled` holds, so `pooled` has to live until the last
    // query is done.
    auto pooled = kb.connection();
    std::vector<LayerCount> counts;
    if (pooled) {
        sqlite::Connection& conn = **pooled;
        // At most 50 profiles are read, so the size of this list is not a full count. The
        // onboarding check only asks whether it is zero.
        for (const auto& r : read_rows(conn,
                                       "SELECT profile_id, label, provider, has_secret, last_used_at FROM "
                                       "connection_profiles ORDER BY COALESCE(last_used_at, created_at) DESC LIMIT 50")) {
            // Stays false when has_secret is NULL or not a number; a stored 1 gives true.
            bool secret = false;
            if (r[3]) try {
                    secret = std::stoll(*r[3]) != 0;
                } catch (...) {
                }
            o.connections.push_back({text(r[0]), text(r[1]), text(r[2]), secret, r[4]});
        }
        // The layer is lowered in SQL, so "Bronze" counts under "bronze", and the summary carries
        // the lower-case name that the onboarding check compares with. The count covers all
        // matches while the sample stops at 6: 40 bronze datasets give count 40 and 6 samples. A
        // dataset with any other layer appears in none of the five.
        for (const char* zone : {"raw", "bronze", "silver", "gold", "reporting"}) {
            LakehouseLayerSummary layer{zone, count(conn, "SELECT COUNT(*) FROM catalog_datasets WHERE LOWER(layer) = ?1", zone), {}};
            for (const auto& r : read_rows(conn,
                                           "SELECT dataset_id, name, layer, sink_uri FROM catalog_datasets WHERE "
                                           "LOWER(layer) = ?1 ORDER BY updated_at DESC LIMIT 6",
                                           zone))
                layer.sample.push_back({text(r[0]), text(r[1]), text(r[2]), text(r[3])});
            o.layers.push_back(std::move(layer));
        }
        for (const auto& r : read_rows(conn,
                                       "SELECT pipeline_id, name, spec_json, default_connection_id FROM pipeline_specs "
                                       "ORDER BY updated_at DESC LIMIT 50"))
            o.pipelines.push_back(pipeline_summary(conn, r));
        o.contracts.total = count(conn, "SELECT COUNT(*) FROM semantic_contracts");
        // Counts datasets, not contracts: three contracts on two datasets give a total of 3 and 2
        // covered.
        o.contracts.covered_datasets = count(conn, "SELECT COUNT(DISTINCT dataset_id) FROM semantic_contracts");
        // Matches the stored text and does not parse it. The role is found only in this compact
        // spelling, without a space after the colon, while a "team" in quotes anywhere in the
        // document is enough.
        o.contracts.with_owner = count(conn,
                                       "SELECT COUNT(*) FROM semantic_contracts WHERE odcs_json LIKE "
                                       "'%\"role\":\"owner\"%' OR odcs_json LIKE '%\"team\"%'");
        o.contracts.with_consumption_threshold = count(
            conn, "SELECT COUNT(*) FROM semantic_contracts WHERE odcs_json LIKE '%korvudb_consumption_threshold%'");
        // Targets of kind local_stub are left out, so a workspace that has nothing else is still
        // told to configure a run target.
        o.run_target_count = count(conn, "SELECT COUNT(*) FROM run_targets WHERE kind != 'local_stub'");
    } else {
        // The same zones in the same order as above, so a reader of the overview finds the same
        // five layers with or without a database.
        for (const char* zone : {"raw", "bronze", "silver", "gold", "reporting"}) o.layers.push_back({zone, 0, {}});
    }
    for (const auto& l : o.layers) counts.push_back({l.layer, l.count});
    // The casts cannot meet a negative number, since these values are SQL counts or 0. Without a
    // connection everything is 0 and the stage is AddConnection.
    const auto stage = lakehouse_onboarding_stage(o.connections.size(), static_cast<std::uint64_t>(o.run_target_count),
                                                  counts, static_cast<std::uint64_t>(o.contracts.total),
                                                  o.pipelines.size());
    o.next_action = std::string(lakehouse_next_action_name(stage));
    o.next_action_hint = lakehouse_next_step_hint(stage);
    return o;
}

}  // namespace korvu
