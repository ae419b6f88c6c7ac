// Zone promotion finalisation.
#include "app/lakehouse/promotion_finalize.hpp"

#include <limits>

#include <fmt/format.h>

#include "app/memory/catalog/catalog.hpp"
#include "app/memory/catalog/promotions.hpp"
#include "app/memory/lineage/events.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/workspaces/memory.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/logging.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "app/util/time.hpp"

namespace korvu {

namespace {

// The scope of the memory facts that hold gate results; the key within it is the promotion id.
constexpr std::string_view kGateScope = "dq_gate_evidence";

bool blank(std::string_view s) { return trim_unicode_ws(s).empty(); }

// The defaults block a promotion: "unknown" is not "pass" and there is no evidence. `read_gate`
// can therefore return early at any point and the gate stays closed.
struct GateEvidence {
    std::string status = "unknown";
    bool has_evidence = false;
};

// Only an approval writes the gate fact, so what it says is trusted as it
// stands: "pass" exactly, and a count that is a plain positive integer.
GateEvidence read_gate(const std::optional<std::string>& evidence_json, std::string_view promotion_id) {
    GateEvidence gate;
    // No stored fact means nobody has approved the gate in this workspace, and the caller then
    // reports `status=unknown`.
    if (!evidence_json) return gate;
    auto parsed = parse_outside_json(*evidence_json);
    if (!parsed) {
        KORVU_LOG_WARN("korvu_desktop_lib",
                       "finalize_zone_promotion: gate evidence is not JSON — treated as missing promotion_id={} "
                       "error={}",
                       promotion_id, parsed.error().message());
        return gate;
    }
    if (!parsed->is_object()) return gate;
    auto validated = parsed->find("validated");
    if (validated == parsed->end() || !validated->is_object()) return gate;
    if (auto status = validated->find("status"); status != validated->end() && status->is_string())
        gate.status = status->get<std::string>();
    // Negative numbers, fractions and strings are not unsigned integers, so -1, 2.0 and "3" all
    // leave `has_evidence` false. So does 0, which fails the comparison.
    if (auto count = validated->find("evidence_count"); count != validated->end() && count->is_number_unsigned())
        gate.has_evidence = count->get<std::uint64_t>() >= 1;
    return gate;
}

std::string without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// Runs in three stages: the checks, the two writes that make up the promotion, and the audit
// records. The checks and writes share one connection, which is given back before the audit
// records are written.
Result<PublishedAssetRow> finalize_promotion_to_prod(const KnowledgeBase& kb, const FinalizeZonePromotionInput& in) {
    if (blank(in.request_id))
        return fail("finalize_zone_promotion requires a non-empty request_id (HITL idempotency / audit correlation).");
    auto conn = KORVU_TRY(kb.connection());
    auto promotion = KORVU_TRY(catalog_detail::get_catalog_zone_promotion(*conn, in.promotion_id));
    if (!promotion) return fail(fmt::format("Unknown promotion {}", in.promotion_id));

    // Gate facts belong to a workspace, so an approval recorded while another workspace was active
    // does not open the gate here.
    const std::string workspace = KORVU_TRY(get_active_workspace_id(kb));
    auto fact = KORVU_TRY(conn->query_optional<std::string>(
        "SELECT evidence_json FROM workspace_memory_facts WHERE workspace_id = ?1 AND scope = ?2 AND key = ?3",
        workspace, kGateScope, in.promotion_id));
    const GateEvidence gate = read_gate(fact, in.promotion_id);
    // The comparison is exact, so "Pass" is refused. The status is tested before the evidence, and
    // an absent fact is therefore reported as a status problem and not as missing evidence.
    if (gate.status != "pass")
        return fail(fmt::format(
            "Promotion {} is blocked by DQ gate (status={}). Approve a dq_gate proposal with pass status before "
            "finalize.",
            in.promotion_id, gate.status));
    if (!gate.has_evidence)
        return fail(fmt::format("Promotion {} is blocked: DQ gate evidence is missing.", in.promotion_id));

    if (!promotion->from_asset_id) return fail("Promotion missing from_asset_id");
    // A reference into `promotion`, which must stay alive and unchanged until the lineage payload
    // has been built from it.
    const std::string& from_asset_id = *promotion->from_asset_id;
    auto from = KORVU_TRY(catalog_detail::get_published_asset(*conn, from_asset_id));
    if (!from) return fail(fmt::format("Unknown from_asset_id {}", from_asset_id));

    // A blank id counts as none. The fallback is built from the dataset and zone alone: dataset
    // `orders` going to `gold` gives `orders_gold_promoted`, and finalising again gives the same
    // id, so the upsert addresses the same asset.
    const std::string target = in.to_asset_id && !blank(*in.to_asset_id)
                                   ? *in.to_asset_id
                                   : fmt::format("{}_{}_promoted", promotion->dataset_id, promotion->to_zone);
    // Checked before the asset is written, so that an oversized identifier
    // leaves no asset the promotion does not name.
    KORVU_TRY_VOID(check_kb_payload_size("catalog_zone_promotions.to_asset_id", target.size()));
    PublishedAssetInput asset;
    asset.asset_id = target;
    asset.dataset_id = promotion->dataset_id;
    asset.name = fmt::format("{} ({})", from->name, promotion->to_zone);
    asset.sink_uri = fmt::format("{}/promoted/{}", without_trailing_slashes(from->sink_uri), promotion->to_zone);
    asset.schema_hash = from->schema_hash;
    // Version 7 becomes 8. At the largest 64-bit value the number stays put, because signed
    // overflow is undefined behaviour.
    asset.version = from->version == std::numeric_limits<std::int64_t>::max() ? from->version : from->version + 1;
    asset.table_format = from->table_format;
    asset.metadata_pointer = from->metadata_pointer;
    asset.partition_spec_json = from->partition_spec_json;
    PublishedAssetRow written = KORVU_TRY(catalog_detail::upsert_published_asset(*conn, asset));

    // The asset is written first, so the promotion never names an asset that has not been stored.
    KORVU_TRY_VOID(catalog_detail::set_promotion_to_asset(*conn, in.promotion_id, target));
    conn = {};  // the lineage and memory stores borrow their own connections

    // The audit trail below never undoes a finalisation that has happened.
    const Json lineage_payload = {{"requestId", in.request_id},
                                  {"promotionId", in.promotion_id},
                                  {"fromAssetId", from_asset_id},
                                  {"toAssetId", target},
                                  {"toZone", promotion->to_zone}};
    (void)record_column_lineage_event(kb, fmt::format("cle_finalize_{}_{}", in.promotion_id, unix_millis_now()),
                                      promotion->dataset_id, "*", "promotion_materialized", std::nullopt,
                                      std::nullopt, std::string("finalize_zone_promotion"), std::nullopt,
                                      to_json_text(lineage_payload));
    const std::string workspace_now = KORVU_TRY(get_active_workspace_id(kb));
    // The fact's key is built from the request id, so request `r1` is found under `req:r1`,
    // whichever promotion it was for.
    const Json fact_evidence = {{"requestId", in.request_id},
                                {"promotionId", in.promotion_id},
                                {"toAssetId", target},
                                {"toZone", promotion->to_zone}};
    (void)upsert_workspace_memory_fact(kb, workspace_now, "zone_promotion_finalize", "req:" + in.request_id,
                                       "applied", std::string("finalize_zone_promotion"),
                                       to_json_text(fact_evidence), std::nullopt);
    // This is the row the upsert gave back. The results of the two audit writes are dropped, so a
    // failure in either does not show here.
    return written;
}

}  // namespace korvu
