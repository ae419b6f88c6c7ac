// Suggested rules and lineage coverage.
#include <fmt/format.h>

#include "app/memory/documents/sketches.hpp"

namespace korvu {

namespace {
// Looks up single rule suggestions and checks, asset by asset, whether a publish event was
// recorded in the lineage. The check reads the asset list first, then runs one count per asset, so
// the number of statements grows with the number of assets. This struct carries the two columns
// the check needs.
struct AssetKey {
    std::string asset_id{};
    std::string dataset_id{};

    static constexpr auto fields() {
        return std::tuple{KORVU_FIELD(AssetKey, asset_id), KORVU_FIELD(AssetKey, dataset_id)};
    }
    static Result<AssetKey> from_row(const sqlite::Row& row) { return sqlite::read_fields<AssetKey>(row); }
};
}  // namespace

Result<std::optional<DqRuleSuggestionRow>> get_dq_rule_suggestion(const KnowledgeBase& kb, std::string_view id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<DqRuleSuggestionRow>(
        "SELECT id, dataset_id, table_name, column_name, expectation, draft_json, confidence, rationale, status, "
        "accepted_rule_id, created_at, updated_at FROM dq_rule_suggestions WHERE id = ?1",
        id);
}

Result<std::vector<LineageCoverageEntry>> check_lineage_coverage(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.read_connection());
    // The lambda picks the overload taking a connection; one transaction lets the list and its
    // counts see the same state of the database.
    return conn->read_transaction([](sqlite::Connection& c) { return check_lineage_coverage(c); });
}

Result<std::vector<LineageCoverageEntry>> check_lineage_coverage(sqlite::Connection& conn) {
    auto assets =
        KORVU_TRY(conn.query<AssetKey>("SELECT asset_id, dataset_id FROM published_assets ORDER BY created_at DESC"));
    std::vector<LineageCoverageEntry> entries;
    entries.reserve(assets.size());
    for (auto& asset : assets) {
        auto count = conn.query_one<std::int64_t>(
            "SELECT COUNT(*) FROM lineage_events WHERE artifact_id = ?1 AND stage = 'publish'", asset.asset_id);
        // Returning here drops the entries gathered so far, and the message names the asset whose
        // count failed.
        if (!count) {
            return fail(std::move(count).error().context(
                fmt::format("could not count the publish lineage of asset {}", asset.asset_id)));
        }
        // The strings can be moved only now, since the count and its error message both use
        // `asset_id`. A count of 0 gives false, 3 gives true.
        entries.push_back({std::move(asset.asset_id), std::move(asset.dataset_id), *count > 0});
    }
    return entries;
}

}  // namespace korvu
