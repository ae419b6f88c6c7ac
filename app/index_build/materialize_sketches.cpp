/*
 * Refreshes the stored hll and count_min sketches of the catalog datasets' columns, querying the
 * engine only for columns whose inputs changed. For each dataset that matches a table, the run
 * hashes what each column's sketches depend on and compares the hashes with the stored ones. The
 * stale columns go into one sampled query, whose cells feed both sketches of a column in a single
 * pass. The new sketches are stored with the hashes computed before the scan, which is what lets
 * the next run recognise them as fresh. Scan errors stay within their dataset, while store errors
 * end the run.
 */
#include "app/index_build/materialize_sketches.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/execution/active_engine.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/documents/column_sketches.hpp"
#include "app/util/query_limits.hpp"
#include "app/util/redaction.hpp"
#include "common/column_types.hpp"

namespace korvu {
namespace {

constexpr std::int64_t kCatalogListLimit = 2000;  // the catalog listing clamps it to its own 1,000
constexpr std::string_view kHll = "hll";
constexpr std::string_view kCountMin = "count_min";

using HashList = std::vector<std::pair<std::string, Blake3Digest>>;

// Linear search by exact name. The pointer leads into the list, so it holds only while the list is
// neither changed nor destroyed; null means the column was not among those hashed.
const Blake3Digest* find_hash(const HashList& list, std::string_view column) {
    for (const auto& [name, hash] : list)
        if (name == column) return &hash;
    return nullptr;
}

std::string quote_backtick(std::string_view name) { return fmt::format("`{}`", name); }

// An engine that reports no kind is treated as not BigQuery, and the comparison is case-sensitive.
bool bigquery(std::optional<std::string_view> engine_kind) { return engine_kind && *engine_kind == "bigquery"; }

// The table identifier must arrive already delimited, whereas column names arrive raw and the
// BigQuery branch quotes them here. Columns a and b of `t` with limit 100 give SELECT `a`, `b`
// FROM `t` LIMIT 100.
std::string scan_query(std::optional<std::string_view> engine_kind, std::string_view table_identifier,
                       const std::vector<std::string>& columns, std::uint64_t limit) {
    if (!bigquery(engine_kind)) return build_column_scan_query(table_identifier, columns, limit);
    std::string list;
    for (const std::string& c : columns) {
        if (!list.empty()) list += ", ";
        list += quote_backtick(c);
    }
    return fmt::format("SELECT {} FROM {} LIMIT {}", list, table_identifier, limit);
}

// The cast to unsigned matters: where char is signed, the bytes of a UTF-8 letter are negative and
// would pass for control characters below 0x20.
bool has_no_backtick_form(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c == '`' || c == '\\' || u < 0x20 || u == 0x7f;
    });
}

std::uint64_t elapsed_since(std::chrono::steady_clock::time_point start) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// Only BigQuery can yield none. The result serves both as query text and as input to the source
// hashes, so changing the quoting here makes stored sketches stale.
std::optional<std::string> sketch_table_identifier(std::string_view table_name,
                                                   std::optional<std::string_view> engine_kind) {
    if (!bigquery(engine_kind)) return quote_sql_identifier(table_name);
    if (has_no_backtick_form(table_name)) return std::nullopt;
    return quote_backtick(table_name);
}

Result<std::vector<records::ColumnAccumulators>> scan_dataset_columns(const std::shared_ptr<QueryEngine>& engine,
                                                                      std::string_view table_identifier,
                                                                      const std::vector<ColumnInfo>& stale_columns,
                                                                      std::uint64_t sample_limit,
                                                                      std::uint64_t timeout_ms) {
    // Filled in step: names go into the query, and the name and type pairs go to the accumulators.
    std::vector<std::string> names;
    std::vector<records::DatasetColumn> columns;
    for (const ColumnInfo& c : stale_columns) {
        if (is_binary_column_type(c.data_type)) continue;
        names.push_back(c.name);
        columns.push_back({c.name, c.data_type});
    }
    const auto engine_kind = engine->engine_kind_name();
    // One unquotable name fails the whole scan before any query is sent, because all columns share
    // a single SELECT.
    for (const std::string& name : names)
        if (bigquery(engine_kind) && has_no_backtick_form(name))
            return fail(fmt::format("column {:?} has no BigQuery identifier form", name));
    std::string query = scan_query(engine_kind, table_identifier, names, sample_limit);
    auto result = run_system_query_bounded(engine, query, timeout_ms);
    if (!result) return fail(std::move(result).error().context(fmt::format("column-scan execute_query failed: {}", query)));

    std::vector<records::ColumnAccumulators> pairs = records::new_column_accumulators(result->columns, columns);
    // Cells are observed through their own bytes, or one reused buffer for
    // numbers: a copy per cell cost as much as both sketches together.
    std::string scratch;
    for (const auto& row : result->rows) {
        // Cells pair with accumulators by position, so a row longer or shorter than the column
        // list is read only as far as both reach.
        const std::size_t cells = std::min(row.size(), pairs.size());
        for (std::size_t i = 0; i < cells; ++i) {
            // The view may point into the scratch buffer, which the next cell overwrites, so both
            // sketches must observe it within this iteration. An empty optional is handed to them
            // as well, not skipped.
            const std::optional<std::string_view> value = scan_value_text(row[i], scratch);
            pairs[i].sketch.observe(value);
            pairs[i].freq.observe(value);
        }
    }
    return pairs;
}

Result<SketchRefreshStats> materialize_workspace_sketches(std::uint64_t sample_limit, bool force,
                                                          const KnowledgeBase& kb, const std::string& workspace_id,
                                                          const std::unordered_map<std::string, TableInfo>& tables,
                                                          const std::shared_ptr<QueryEngine>& engine,
                                                          std::uint64_t timeout_ms) {
    const auto start = std::chrono::steady_clock::now();
    // Lowered before hashing, because the limit is a hash input: requests for 5,000,000 and
    // 1,000,000 rows yield equal hashes and do not invalidate each other's sketches.
    sample_limit = std::min(sample_limit, kMaxSketchSampleLimit);
    SketchRefreshStats stats;
    stats.workspace_id = workspace_id;

    auto datasets = KORVU_TRY(list_catalog_datasets(kb, std::nullopt, kCatalogListLimit));
    stats.datasets_seen = datasets.size();
    const auto engine_kind = engine->engine_kind_name();

    for (const auto& dataset : datasets) {
        auto table = tables.find(dataset.name);
        if (table == tables.end()) {
            ++stats.datasets_skipped;
            continue;
        }
        std::optional<std::string> identifier = sketch_table_identifier(table->second.name, engine_kind);
        const std::vector<ColumnInfo> columns = table->second.columns;

        std::unordered_map<std::string, Blake3Digest> stored_hll, stored_cm;
        // A forced run leaves both maps empty, so no column below can match and every non-binary
        // one is scanned.
        if (!force) {
            stored_hll = KORVU_TRY(column_sketch_source_hashes(kb, workspace_id, dataset.dataset_id, kHll));
            stored_cm = KORVU_TRY(column_sketch_source_hashes(kb, workspace_id, dataset.dataset_id, kCountMin));
        }

        std::vector<ColumnInfo> stale;
        HashList hll_hashes, cm_hashes;
        // A name without a safe identifier still counts its columns fresh or
        // stale; its scan then fails like any other.
        const std::string hashed_identifier = identifier.value_or(table->second.name);
        for (const ColumnInfo& column : columns) {
            if (is_binary_column_type(column.data_type)) continue;
            // The limit and the quoted table name are hashed along with the column's name and
            // type, so moving from 100,000 to 200,000 rows makes the column stale. The table's
            // rows are not an input; picking up new data under unchanged inputs takes a forced
            // run.
            Blake3Digest hll = column_sketch_source_hash(kHll, hashed_identifier, column.name, column.data_type, sample_limit);
            Blake3Digest cm =
                column_sketch_source_hash(kCountMin, hashed_identifier, column.name, column.data_type, sample_limit);
            auto old_hll = stored_hll.find(column.name);
            auto old_cm = stored_cm.find(column.name);
            // Both stored hashes must match. If only one sketch is missing or outdated, the column
            // is scanned again and both are rebuilt.
            if (old_hll != stored_hll.end() && old_hll->second == hll && old_cm != stored_cm.end() &&
                old_cm->second == cm) {
                ++stats.columns_already_fresh;
                continue;
            }
            stale.push_back(column);
            hll_hashes.emplace_back(column.name, hll);
            cm_hashes.emplace_back(column.name, cm);
        }
        // Fully fresh datasets cost no engine query, and the scan below can rely on at least one
        // column.
        if (stale.empty()) continue;

        // A table without an identifier becomes a failed result here, so it takes the same logging
        // and counting path as a query error.
        Result<std::vector<records::ColumnAccumulators>> scanned =
            identifier ? scan_dataset_columns(engine, *identifier, stale, sample_limit, timeout_ms)
                       : Result<std::vector<records::ColumnAccumulators>>(fail(
                             fmt::format("table {:?} has no BigQuery identifier form", table->second.name)));
        if (!scanned) {
            spdlog::warn("column-sketch scan failed; skipping dataset error={:?} dataset={:?} table={:?}",
                         redact_error_message(scanned.error()), redact_secrets(dataset.dataset_id),
                         redact_secrets(hashed_identifier));
            // Nothing is written for this dataset, so its stored hashes stay as they were and
            // later runs compare against them again.
            ++stats.scan_failures;
            continue;
        }

        // Taken once per dataset, after the scan, so all rows written together carry the same
        // time.
        const std::int64_t updated_at = now_unix_ms();
        std::vector<ColumnSketchRow> sketch_rows;
        std::vector<ColumnFreqRow> freq_rows;
        for (auto& pair : *scanned) {
            // Hashes are matched by the column name in the result, not by position. A result
            // column that was not requested under that exact name has no hash to store and is
            // dropped.
            const Blake3Digest* hll = find_hash(hll_hashes, pair.sketch.column);
            const Blake3Digest* cm = find_hash(cm_hashes, pair.sketch.column);
            if (hll == nullptr || cm == nullptr) continue;
            // Initialisers run in order: the column's name and type are copied
            // before the sketch is moved in.
            ColumnSketchRow sketch_row{.workspace_id = workspace_id, .dataset_id = dataset.dataset_id,
                                       .column_name = pair.sketch.column, .data_type = pair.sketch.data_type,
                                       .sketch = std::move(pair.sketch), .source_hash = *hll,
                                       .updated_at = updated_at};
            // Name and type come from the sketch row because the pair's sketch has already been
            // moved from.
            ColumnFreqRow freq_row{.workspace_id = workspace_id, .dataset_id = dataset.dataset_id,
                                   .column_name = sketch_row.column_name, .data_type = sketch_row.data_type,
                                   .freq = std::move(pair.freq), .source_hash = *cm, .updated_at = updated_at};
            sketch_rows.push_back(std::move(sketch_row));
            freq_rows.push_back(std::move(freq_row));
        }
        stats.columns_scanned += sketch_rows.size();
        if (!sketch_rows.empty()) {
            // Both lists cover the same columns. An error from either write returns at once,
            // leaving the datasets handled earlier stored.
            KORVU_TRY_VOID(upsert_column_sketches(kb, sketch_rows));
            KORVU_TRY_VOID(upsert_column_freqs(kb, freq_rows));
        }
        // Two per column, one of each kind: 3 scanned columns add 6.
        stats.sketches_persisted += 2 * sketch_rows.size();
    }

    stats.elapsed_ms = elapsed_since(start);
    spdlog::info(
        "workspace sketch materialization complete workspace_id={:?} datasets={} datasets_skipped={} columns_scanned={} "
        "columns_already_fresh={} sketches_persisted={} scan_failures={} elapsed_ms={}",
        redact_secrets(workspace_id), stats.datasets_seen, stats.datasets_skipped, stats.columns_scanned,
        stats.columns_already_fresh, stats.sketches_persisted, stats.scan_failures, stats.elapsed_ms);
    return stats;
}

}  // namespace korvu
