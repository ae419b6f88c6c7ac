// The active engine's schema as a graph (tables, their columns and inferred
// foreign keys), and identifier completion over the catalog, the engine's
// columns and the workspace's semantic layer.
//
// Neither command holds a slot while the engine lists its schema: both copy
// the handles they need and release the slots first, and the listing is
// bounded by the query time-out. A stalling engine then delays only the
// command that asked it.
#include <algorithm>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/evidence/fk_infer.hpp"
#include "app/execution/active_engine.hpp"
#include "app/execution/query_forms.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/documents/evidence.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/records/bundle_forms.hpp"
#include "app/records/record.hpp"
#include "app/records/semantic_model.hpp"
#include "app/state/app_state.hpp"
#include "app/util/query_limits.hpp"
#include "common/json.hpp"
#include "workspace_index/autocomplete.hpp"

namespace korvu {

namespace {

// Builds two views of names from what the engine and the knowledge base know: a graph of tables
// and columns, and a list of completions for a prefix. Both are computed anew on each call and
// nothing is kept between calls. They treat failure differently: the graph has the engine as its
// one source, so a failed listing fails the command, while completion merges several sources and
// goes on with those that answer.
constexpr std::int64_t kCatalogNameLimit = 2000;

Json column_json(const ColumnInfo& c) {
    return {{"name", c.name}, {"data_type", c.data_type}, {"nullable", c.nullable}};
}

// Each table gives one node, and each column one node and one edge. Two tables with 3 and 2
// columns make 7 nodes and 5 such edges, before the inferred keys are added.
CatalogGraphView schema_graph(const SchemaInfo& schema, std::string_view kind) {
    CatalogGraphView view;
    std::size_t columns = 0;
    for (const auto& t : schema.tables) {
        Json listed = Json::array();
        for (const auto& c : t.columns) listed.push_back(column_json(c));
        const GraphNodeRef table{GraphNodeKind::Table, t.name};
        view.nodes.push_back({table, t.name, {{"column_count", t.columns.size()}, {"columns", std::move(listed)}}});
        for (const auto& c : t.columns) {
            // The table name is part of the column's reference, because two tables may both have a
            // column "id"; the label shown stays the bare name.
            const GraphNodeRef column{GraphNodeKind::Column, t.name + "." + c.name};
            view.nodes.push_back(
                {column, c.name, {{"data_type", c.data_type}, {"nullable", c.nullable}, {"table", t.name}}});
            // Ownership is a fact of the schema, hence the full weight of 1.0; the inferred keys
            // below carry their own confidence instead.
            view.edges.push_back({GraphEdgeKind::HasColumn, table, column, 1.0F, Json(nullptr)});
        }
        columns += t.columns.size();
    }
    // The inference reads a schema as JSON text, so the listing is written out in that form first.
    const auto keys = infer_foreign_keys(to_json_text(schema_info_json(schema)));
    // These edges join tables, not columns; the column pair and the reason travel as details. Two
    // keys between the same tables therefore give two edges.
    for (const auto& k : keys)
        view.edges.push_back({GraphEdgeKind::SoftFk,
                              {GraphNodeKind::Table, k.from_table},
                              {GraphNodeKind::Table, k.to_table},
                              k.confidence,
                              {{"from_column", k.from_column}, {"to_column", k.to_column}, {"reason", k.reason}}});
    view.summary = fmt::format("{} tables \u00b7 {} columns \u00b7 {} inferred FKs \u00b7 engine {}",
                               schema.tables.size(), columns, keys.size(), kind);
    return view;
}

Result<Json> get_schema_graph(Context& ctx, const Args&) {
    // The copied handle keeps this engine alive to the end of the call even if another one becomes
    // active meanwhile.
    std::shared_ptr<QueryEngine> engine = ctx.app->engine->snapshot();
    // Having no engine yet is an ordinary state: the answer is an empty graph whose summary tells
    // the user what to do.
    if (!engine) {
        CatalogGraphView empty;
        empty.summary = "No engine configured. Connect a data source first.";
        return records::encode(empty);
    }
    const SchemaInfo schema = KORVU_TRY(fetch_schema_bounded(engine, query_limits_from_env().timeout_ms));
    const std::string_view kind = engine->engine_kind_name().value_or("unknown");
    return records::encode(schema_graph(schema, kind));
}

Result<Json> autocomplete_identifiers(Context& ctx, const Args& args) {
    auto workspace = KORVU_TRY(args.required<std::string>("workspaceId"));
    auto prefix = KORVU_TRY(args.required<std::string>("prefix"));
    const std::uint64_t requested =
        KORVU_TRY(args.optional<std::uint64_t>("limit")).value_or(index::kDefaultAutocompleteLimit);
    // Capped before it is narrowed to 32 bits; the other way round, 4294967301 would wrap to 5.
    const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(requested, index::kMaxAutocompleteLimit));
    // The knowledge base is required while the engine is optional: without an engine, completion
    // still offers tables and semantic names.
    std::shared_ptr<KnowledgeBase> kb = KORVU_TRY(require_kb(*ctx.app));
    std::shared_ptr<QueryEngine> engine = ctx.app->engine->snapshot();

    // Each source is best effort: one that fails leaves only its names out.
    std::vector<IdentifierEntry> entries;
    // At most 2000 catalog names are asked for, which bounds what this source adds to the index.
    if (auto datasets = list_catalog_dataset_summaries(*kb, std::nullopt, kCatalogNameLimit))
        for (auto& d : *datasets) push_autocomplete_identifier(entries, std::move(d.name), IdentifierKind::Table, {});
    // Column names are moved out, but the table name is passed with each of its columns and so has
    // to stay in place.
    if (engine)
        if (auto schema = fetch_schema_bounded(engine, query_limits_from_env().timeout_ms))
            for (auto& t : schema->tables)
                for (auto& c : t.columns)
                    push_autocomplete_identifier(entries, std::move(c.name), IdentifierKind::Column, t.name);
    if (auto manifest = list_manifest_rows(*kb, workspace))
        for (auto& row : *manifest) {
            // Stays unset for any other kind of manifest row, which is then left out of the
            // completions.
            std::optional<IdentifierKind> kind;
            if (row.kind == "entity") kind = IdentifierKind::Entity;
            else if (row.kind == "metric") kind = IdentifierKind::Metric;
            else if (row.kind == "dimension") kind = IdentifierKind::Dimension;
            if (kind) push_autocomplete_identifier(entries, std::move(row.name), *kind, {});
        }
    // A failure here ends the command, unlike that of a source, since without the index there is
    // nothing to search.
    auto built = index::build_identifier_index(std::move(entries));
    if (!built) return fail(fmt::format("FST build failed: {}", built.error().message()));
    // The limit applies to the matches, not to the names indexed, so a small limit does not hide
    // names from the search.
    return records::encode(built->search_prefix(prefix, limit));
}

}  // namespace

void register_schema_graph_commands(CommandTable& table) {
    table.add_async("get_schema_graph", get_schema_graph);
    table.add_async("autocomplete_identifiers", autocomplete_identifiers);
}

}  // namespace korvu
