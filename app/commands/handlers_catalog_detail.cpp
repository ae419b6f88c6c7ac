// One catalog dataset in detail: its published assets, their open-table
// snapshots and the zone promotions recorded for it; the finalisation of a
// promotion, the provisioning of a lake as one dataset per zone, and the
// catalog graph.
//
// Every command holds the knowledge-base slot from its first statement to its
// answer, except the graph, which holds it only while its rows are read.
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/lakehouse/catalog_graph.hpp"
#include "app/lakehouse/promotion_finalize.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/catalog/promotions.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/lineage/events.hpp"
#include "app/memory/workspaces/memory.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/records/catalog_inputs.hpp"
#include "app/records/record.hpp"
#include "app/records/row_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/util/connection_inputs.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "app/util/time.hpp"

namespace korvu {

namespace {

// Stands in only when the call carries no limit. A limit that is sent is passed on unchanged, so 0
// stays 0 and does not turn into 200.
constexpr std::int64_t kDefaultLimit = 200;

// Keeps absent and empty apart: no value becomes null, while an empty string stays an empty
// string.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Result<Json> get_catalog_dataset_detail_cmd(Context& ctx, const Args& args) {
    auto dataset_id = KORVU_TRY(args.required<std::string>("datasetId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    // kb is a reference into what slot holds, so slot must stay in scope for as long as kb is
    // used. The same pairing recurs in the commands below.
    const KnowledgeBase& kb = **slot;
    auto detail = KORVU_TRY(get_catalog_dataset_detail(kb, dataset_id));
    // A dataset that is not found is an ordinary answer, null, and not an error. Errors come only
    // from the argument, the lock or the read itself.
    return detail ? records::encode(*detail) : Json(nullptr);
}

Result<Json> list_catalog_snapshots_for_asset_cmd(Context& ctx, const Args& args) {
    auto asset_id = KORVU_TRY(args.required<std::string>("assetId"));
    const std::int64_t limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(kDefaultLimit);
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(list_catalog_snapshots_for_asset(kb, asset_id, limit)));
}

Result<Json> list_catalog_zone_promotions_cmd(Context& ctx, const Args& args) {
    // The dataset id may be missing, and it is passed on as an optional, so the query function can
    // tell "no dataset named" from an empty id.
    auto dataset_id = KORVU_TRY(args.optional<std::string>("datasetId"));
    const std::int64_t limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(kDefaultLimit);
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(list_catalog_zone_promotions(kb, dataset_id, limit)));
}

Result<Json> upsert_catalog_zone_promotion_cmd(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<CatalogZonePromotionUpsertInput>("input"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // The promotion is written before its lineage mark, and a failure here returns at once, so no
    // mark is made for a promotion that was not stored.
    auto row = KORVU_TRY(upsert_catalog_zone_promotion(kb, input));
    // Built from the input, not from the stored row, and each key is present even when its value
    // is null. For promotion p7 at millisecond 5000 the event id below is cle_promo_p7_5000, so
    // repeating the upsert in a later millisecond gets an id of its own.
    const Json payload = {{"promotionId", input.promotion_id}, {"fromZone", input.from_zone},
                          {"toZone", input.to_zone},           {"fromAssetId", optional_text(input.from_asset_id)},
                          {"toAssetId", optional_text(input.to_asset_id)}, {"note", optional_text(input.note)}};
    // The mark in the lineage log is a by-product: a clash within one
    // millisecond loses the mark, not the promotion.
    (void)record_column_lineage_event(kb, fmt::format("cle_promo_{}_{}", input.promotion_id, unix_millis_now()),
                                      input.dataset_id, "*", "zone_promotion", std::nullopt, std::nullopt,
                                      std::string("zone_promotion"), std::nullopt, to_json_text(payload));
    // The answer is the promotion row alone. Whether the lineage mark was written is not reported.
    return records::encode(row);
}

Result<Json> delete_catalog_zone_promotion_cmd(Context& ctx, const Args& args) {
    auto promotion_id = KORVU_TRY(args.required<std::string>("promotionId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return Json(KORVU_TRY(delete_catalog_zone_promotion(kb, promotion_id)));
}

Result<Json> finalize_zone_promotion_cmd(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<FinalizeZonePromotionInput>("input"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(finalize_promotion_to_prod(kb, input)));
}

// The datasets and the "applied" fact are one change: a lake whose request
// is not on record as applied would be provisioned again unnoticed, so a
// failing fact takes the datasets with it.
Result<Json> lake_provision_cmd(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<LakeProvisionInput>("input"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // Whitespace counts as empty, so an id of three spaces is refused before anything is written.
    // The trimmed text serves this test only; the fact and its evidence carry the id as sent.
    if (trim_unicode_ws(input.request_id).empty())
        return fail("lake_provision requires a non-empty request_id (HITL idempotency / audit correlation).");
    // The three default zones apply only when the list is empty. A list with entries replaces them
    // entirely: sending just "gold" provisions one zone, not four.
    const std::vector<std::string> zones =
        input.zones.empty() ? std::vector<std::string>{"bronze", "silver", "gold"} : input.zones;
    const std::string prefix(trim_unicode_ws(input.dataset_prefix));
    // Records the request as it was sent, before trimming and before the defaults are filled in. A
    // request without zones is therefore on record with an empty list, though three datasets are
    // made for it.
    const Json evidence = {{"requestId", input.request_id},
                           {"zones", input.zones},
                           {"baseUri", input.base_uri},
                           {"datasetPrefix", input.dataset_prefix}};
    // The workspace and the connection are fetched before the transaction opens, so a failure in
    // either leaves nothing to roll back.
    const std::string workspace = KORVU_TRY(get_active_workspace_id(kb));
    auto conn = KORVU_TRY(kb.connection());
    // Both kinds of write must go through c to belong to this transaction. KORVU_TRY inside the
    // lambda returns from the lambda, not from the command, which is how a failed upsert or fact
    // reaches transaction() as an error.
    return conn->transaction([&](sqlite::Connection& c) -> Result<Json> {
        Json out = Json::array();
        for (const auto& raw : zones) {
            const std::string zone(trim_unicode_ws(raw));
            // A blank zone is passed over without an error and adds no entry to the answer.
            if (zone.empty()) continue;
            CatalogDatasetInput dataset;
            // The id depends on prefix and zone alone. Prefix " sales " with zone " bronze " gives
            // the id sales_bronze, the name "sales bronze" and the layer bronze. If "gold" is
            // listed twice, both rounds upsert sales_gold, and the answer carries two entries for
            // it.
            dataset.dataset_id = prefix + "_" + zone;
            dataset.name = prefix + " " + zone;
            dataset.layer = zone;
            // The sink lies under the base per zone, while warehouse_uri below stays the bare base
            // for all zones of the lake.
            dataset.sink_uri = join_prefix_path(input.base_uri, zone);
            dataset.version = 1;
            dataset.tags_json = "[]";
            dataset.warehouse_uri = input.base_uri;
            dataset.open_table_format = "raw";
            out.push_back(records::encode(KORVU_TRY(catalog_detail::upsert_catalog_dataset(c, dataset))));
        }
        // Written last, after the zone loop, so the fact is reached only when each upsert
        // succeeded. Request r1 is filed under the key req:r1 in the active workspace, with the
        // evidence as JSON text.
        KORVU_TRY(upsert_workspace_memory_fact(c, workspace, "lake_provision", "req:" + input.request_id,
                                               "applied", std::string("lake_provision"), to_json_text(evidence),
                                               std::nullopt));
        return out;
    });
}

Result<Json> get_catalog_graph_cmd(Context& ctx, const Args&) {
    // Declared outside the block so that the rows outlive the lock. The slot is released at the
    // closing brace, and the graph is then built without blocking other commands, which requires
    // the rows to own their data and not point into the knowledge base.
    CatalogGraphRows rows;
    {
        auto slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
        rows = KORVU_TRY(read_catalog_graph_rows(**slot));
    }
    return records::encode(materialize_catalog_graph(rows));
}

}  // namespace

void register_catalog_detail_commands(CommandTable& table) {
    table.add_async("get_catalog_dataset_detail", get_catalog_dataset_detail_cmd);
    table.add_async("list_catalog_snapshots_for_asset", list_catalog_snapshots_for_asset_cmd);
    table.add_async("list_catalog_zone_promotions", list_catalog_zone_promotions_cmd);
    table.add_async("upsert_catalog_zone_promotion", upsert_catalog_zone_promotion_cmd);
    table.add_async("delete_catalog_zone_promotion", delete_catalog_zone_promotion_cmd);
    table.add_async("finalize_zone_promotion", finalize_zone_promotion_cmd);
    table.add_async("lake_provision", lake_provision_cmd);
    table.add_async("get_catalog_graph", get_catalog_graph_cmd);
}

}  // namespace korvu
