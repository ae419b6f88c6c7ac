// Catalog datasets, published assets, sink profiles and zone promotions.
#include <algorithm>

#include <fmt/format.h>

#include "app/memory/payload_guard.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// Stores and reads catalog datasets, published assets, ingest registrations, sink profiles and
// zone promotions as SQLite rows. Functions that take a KnowledgeBase borrow a connection and
// either run their SQL on it or pass it to a catalog_detail function, which also works on a
// connection the caller already holds. An upsert writes with ON CONFLICT and then selects the row
// again on the same connection, so the answer carries timestamps and other values that the
// database filled in. Column lists come from the row types and values are bound as parameters, so
// only column names are joined into the SQL text.
std::int64_t clamp_limit(std::int64_t limit, std::int64_t ceiling) { return std::clamp<std::int64_t>(limit, 1, ceiling); }

// Built from the same row type that the queries decode into, so the selected columns follow the
// struct's field list. The static is filled on the first call and then shared by every statement
// that needs it.
const std::string& dataset_columns() {
    static const std::string cols = sqlite::column_list<CatalogDatasetRow>();
    return cols;
}
const std::string& asset_columns() {
    static const std::string cols = sqlite::column_list<PublishedAssetRow>();
    return cols;
}

// An absent value passes; a present one is judged by its byte length alone, under the label that
// names its column.
Result<void> guard_optional(std::string_view label, const std::optional<std::string>& value) {
    if (!value) return {};
    return check_kb_payload_size(label, value->size());
}

}  // namespace

namespace catalog_detail {

// The statement text is assembled once, on the first call, and the id is bound on each call. A
// missing dataset is an empty optional, not an error.
Result<std::optional<CatalogDatasetRow>> get_catalog_dataset(sqlite::Connection& conn, std::string_view dataset_id) {
    static const std::string sql = "SELECT " + dataset_columns() + " FROM catalog_datasets WHERE dataset_id = ?1";
    return conn.query_optional<CatalogDatasetRow>(sql, dataset_id);
}

Result<CatalogDatasetRow> upsert_catalog_dataset(sqlite::Connection& conn, const CatalogDatasetInput& in) {
    // A missing version means 1 on updates too: a dataset stored at version 7 and sent again
    // without a version goes back to 1.
    const std::int64_t version = in.version.value_or(1);
    // Both branches are views, of the caller's string or of a literal, so no text is copied.
    // Missing tags are stored as an empty JSON array and replace any earlier tags.
    const std::string_view tags_json = in.tags_json ? std::string_view(*in.tags_json) : std::string_view("[]");
    // Repeated from the KnowledgeBase overload because callers that bring their own connection do
    // not pass through it.
    if (version < 1) return fail("catalog dataset version must be >= 1");
    KORVU_TRY_VOID(check_kb_payload_size("catalog_datasets.tags_json", tags_json.size()));
    KORVU_TRY_VOID(guard_optional("catalog_datasets.catalog_uri", in.catalog_uri));
    KORVU_TRY_VOID(guard_optional("catalog_datasets.warehouse_uri", in.warehouse_uri));
    KORVU_TRY_VOID(guard_optional("catalog_datasets.last_snapshot_id", in.last_snapshot_id));
    KORVU_TRY_VOID(guard_optional("catalog_datasets.open_table_format", in.open_table_format));
    // DO UPDATE changes the existing row in place, so columns it does not list, such as
    // engine_table_binding, keep their values. INSERT OR REPLACE would delete the old row first
    // and set off the schema's delete cascades. Each listed column takes the new value, so leaving
    // out catalog_uri removes the stored one instead of keeping it.
    KORVU_TRY(conn.execute(
        "INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, schema_hash, version, owner, tags_json, "
        "catalog_uri, warehouse_uri, last_snapshot_id, open_table_format) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
        "ON CONFLICT(dataset_id) DO UPDATE SET name = excluded.name, layer = excluded.layer, "
        "sink_uri = excluded.sink_uri, schema_hash = excluded.schema_hash, version = excluded.version, "
        "owner = excluded.owner, tags_json = excluded.tags_json, catalog_uri = excluded.catalog_uri, "
        "warehouse_uri = excluded.warehouse_uri, last_snapshot_id = excluded.last_snapshot_id, "
        "open_table_format = excluded.open_table_format, updated_at = CURRENT_TIMESTAMP",
        in.dataset_id, in.name, in.layer, in.sink_uri, in.schema_hash, version, in.owner, tags_json,
        in.catalog_uri, in.warehouse_uri, in.last_snapshot_id, in.open_table_format));
    // Read on the connection that wrote, so the row is visible even while the caller's transaction
    // is still uncommitted.
    auto row = KORVU_TRY(get_catalog_dataset(conn, in.dataset_id));
    // The return type promises a row, so an empty result after the write has to become an error
    // here.
    if (!row) return fail(sqlite::row_not_found());
    return std::move(*row);
}

Result<std::optional<PublishedAssetRow>> get_published_asset(sqlite::Connection& conn, std::string_view asset_id) {
    static const std::string sql = "SELECT " + asset_columns() + " FROM published_assets WHERE asset_id = ?1";
    return conn.query_optional<PublishedAssetRow>(sql, asset_id);
}

// Follows the same order as upsert_catalog_dataset: default the version, check, write, read back.
// Only the partition spec is measured against the payload limit.
Result<PublishedAssetRow> upsert_published_asset(sqlite::Connection& conn, const PublishedAssetInput& in) {
    // As with datasets, leaving the version out of an update resets it to 1.
    const std::int64_t version = in.version.value_or(1);
    if (version < 1) return fail("published asset version must be >= 1");
    KORVU_TRY_VOID(guard_optional("published_assets.partition_spec_json", in.partition_spec_json));
    KORVU_TRY(conn.execute(
        "INSERT INTO published_assets (asset_id, dataset_id, name, sink_uri, schema_hash, version, table_format, "
        "metadata_pointer, partition_spec_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
        "ON CONFLICT(asset_id) DO UPDATE SET dataset_id = excluded.dataset_id, name = excluded.name, "
        "sink_uri = excluded.sink_uri, schema_hash = excluded.schema_hash, version = excluded.version, "
        "table_format = excluded.table_format, metadata_pointer = excluded.metadata_pointer, "
        "partition_spec_json = excluded.partition_spec_json, updated_at = CURRENT_TIMESTAMP",
        in.asset_id, in.dataset_id, in.name, in.sink_uri, in.schema_hash, version, in.table_format,
        in.metadata_pointer, in.partition_spec_json));
    auto row = KORVU_TRY(get_published_asset(conn, in.asset_id));
    if (!row) return fail(sqlite::row_not_found());
    return std::move(*row);
}

}  // namespace catalog_detail

namespace {

// The listing of list_catalog_datasets, read as R (the whole row or fewer of its columns).
template <class R>
Result<std::vector<R>> list_datasets_as(sqlite::Connection& conn, const std::optional<std::string>& layer,
                                        std::int64_t limit) {
    // SQLite treats a negative LIMIT as no limit at all, so the clamp also keeps the listing
    // bounded: -5 and 0 become 1, and 5000 becomes 1000.
    const std::int64_t n = clamp_limit(limit, 1000);
    // An absent layer and a blank one both end as an empty view, so a single test below picks the
    // unfiltered listing.
    std::string_view trimmed = layer ? trim_unicode_ws(*layer) : std::string_view{};
    // A static inside a template exists once per R, so the full row and the summary row each keep
    // their own columns and statements.
    static const std::string columns = sqlite::column_list<R>();
    // Only the requested zone is trimmed: " Bronze " finds a stored "bronze", but a stored value
    // with spaces around it would not match.
    if (!trimmed.empty()) {
        // SQLite's lower() folds A-Z only: the zone match ignores ASCII case and nothing more.
        static const std::string sql = "SELECT " + columns +
                                       " FROM catalog_datasets WHERE lower(layer) = lower(?1) "
                                       "ORDER BY updated_at DESC LIMIT ?2";
        return conn.query<R>(sql, trimmed, n);
    }
    static const std::string sql = "SELECT " + columns + " FROM catalog_datasets ORDER BY updated_at DESC LIMIT ?1";
    return conn.query<R>(sql, n);
}

// Chosen over the overload above by its first argument. It borrows a read connection, where the
// single-row getters use kb.connection(), and holds it until the query has filled the result.
template <class R>
Result<std::vector<R>> list_datasets_as(const KnowledgeBase& kb, const std::optional<std::string>& layer,
                                        std::int64_t limit) {
    auto conn = KORVU_TRY(kb.read_connection());
    return list_datasets_as<R>(*conn, layer, limit);
}

}  // namespace

Result<std::vector<CatalogDatasetRow>> list_catalog_datasets(const KnowledgeBase& kb,
                                                             const std::optional<std::string>& layer,
                                                             std::int64_t limit) {
    return list_datasets_as<CatalogDatasetRow>(kb, layer, limit);
}

Result<std::vector<CatalogDatasetSummaryRow>> list_catalog_dataset_summaries(const KnowledgeBase& kb,
                                                                             const std::optional<std::string>& layer,
                                                                             std::int64_t limit) {
    return list_datasets_as<CatalogDatasetSummaryRow>(kb, layer, limit);
}

Result<std::optional<CatalogDatasetRow>> get_catalog_dataset(const KnowledgeBase& kb, std::string_view dataset_id) {
    auto conn = KORVU_TRY(kb.connection());
    return catalog_detail::get_catalog_dataset(*conn, dataset_id);
}

Result<CatalogDatasetRow> upsert_catalog_dataset(const KnowledgeBase& kb, const CatalogDatasetInput& input) {
    // The checks come before a connection is borrowed: a refused call touches nothing.
    if (input.version.value_or(1) < 1) return fail("catalog dataset version must be >= 1");
    auto conn = KORVU_TRY(kb.connection());
    // The payload size checks run inside this call, so an oversized field is refused after the
    // connection is borrowed but before any SQL is executed.
    return catalog_detail::upsert_catalog_dataset(*conn, input);
}

Result<bool> delete_catalog_dataset(const KnowledgeBase& kb, std::string_view dataset_id) {
    auto conn = KORVU_TRY(kb.connection());
    const auto removed = KORVU_TRY(conn->execute("DELETE FROM catalog_datasets WHERE dataset_id = ?1", dataset_id));
    // The upsert's ON CONFLICT(dataset_id) requires that column to be unique, so at most one
    // dataset can match.
    return removed > 0;
}

Result<void> set_catalog_engine_binding(const KnowledgeBase& kb, std::string_view dataset_id,
                                        const std::optional<std::string>& engine_table) {
    KORVU_TRY_VOID(guard_optional("catalog_datasets.engine_table_binding", engine_table));
    auto conn = KORVU_TRY(kb.connection());
    const auto changed = KORVU_TRY(conn->execute(
        "UPDATE catalog_datasets SET engine_table_binding = ?2, updated_at = CURRENT_TIMESTAMP WHERE dataset_id = ?1",
        dataset_id, engine_table));
    // SQLite counts a matched row as changed even when the new value equals the old one, so
    // binding the same table twice succeeds and 0 means that the dataset does not exist.
    if (changed == 0) return fail(fmt::format("no catalog_datasets row with dataset_id = {}", dataset_id));
    return {};
}

Result<std::vector<PublishedAssetRow>> list_published_assets(const KnowledgeBase& kb,
                                                             const std::optional<std::string>& dataset_id,
                                                             std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return catalog_detail::list_published_assets(*conn, dataset_id, limit);
}

// Defined by its qualified name after the template it calls; the header's declaration inside
// catalog_detail is what allows this.
Result<std::vector<CatalogDatasetRow>> catalog_detail::list_catalog_datasets(sqlite::Connection& conn,
                                                                             const std::optional<std::string>& layer,
                                                                             std::int64_t limit) {
    return list_datasets_as<CatalogDatasetRow>(conn, layer, limit);
}

Result<std::vector<PublishedAssetRow>> catalog_detail::list_published_assets(
    sqlite::Connection& conn, const std::optional<std::string>& dataset_id, std::int64_t limit) {
    const std::int64_t n = clamp_limit(limit, 1000);
    // Presence decides, not content: unlike the layer filter above, the id is neither trimmed nor
    // case-folded.
    if (dataset_id) {
        static const std::string sql = "SELECT " + asset_columns() +
                                       " FROM published_assets WHERE dataset_id = ?1 ORDER BY updated_at DESC LIMIT ?2";
        return conn.query<PublishedAssetRow>(sql, *dataset_id, n);
    }
    static const std::string sql =
        "SELECT " + asset_columns() + " FROM published_assets ORDER BY updated_at DESC LIMIT ?1";
    return conn.query<PublishedAssetRow>(sql, n);
}

Result<std::optional<PublishedAssetRow>> get_published_asset(const KnowledgeBase& kb, std::string_view asset_id) {
    auto conn = KORVU_TRY(kb.connection());
    return catalog_detail::get_published_asset(*conn, asset_id);
}

Result<PublishedAssetRow> upsert_published_asset(const KnowledgeBase& kb, const PublishedAssetInput& input) {
    // Refuses a bad version before a connection is borrowed; the catalog_detail function tests it
    // again for its direct callers.
    if (input.version.value_or(1) < 1) return fail("published asset version must be >= 1");
    auto conn = KORVU_TRY(kb.connection());
    return catalog_detail::upsert_published_asset(*conn, input);
}

Result<IngestRegistrationRow> upsert_ingest_registration(const KnowledgeBase& kb, const IngestRegistrationInput& in) {
    // The order of the checks is part of the answer: the first failing one is
    // reported, so a bad mode wins over blank identifiers.
    const std::string mode = unicode_lower(trim_unicode_ws(in.ingest_mode));
    if (mode != "full" && mode != "snapshot" && mode != "incremental")
        return fail("ingest_mode must be one of: full, snapshot, incremental");
    const std::string storage = unicode_lower(trim_unicode_ws(in.storage_class));
    if (storage != "object_store" && storage != "warehouse")
        return fail("storage_class must be either object_store or warehouse");
    const std::string format = unicode_lower(trim_unicode_ws(in.table_format));
    // The allowed formats depend on the storage class. " Object_Store " with "Delta" is normalised
    // to object_store and delta and passes, while "warehouse" with "delta" fails at the next test.
    // Since storage can only be one of two values by now, these two tests cover every case.
    if (storage == "object_store" && format != "iceberg" && format != "delta" && format != "raw")
        return fail("object_store table_format must be one of: iceberg, delta, raw");
    if (storage == "warehouse" && format != "native") return fail("warehouse table_format must be native");
    // Trimming serves only the blank test here. The identifiers are bound untrimmed below, so " a"
    // and "a" name different registrations.
    if (trim_unicode_ws(in.source_id).empty()) return fail("source_id cannot be empty");
    if (trim_unicode_ws(in.dataset_id).empty()) return fail("dataset_id cannot be empty");
    if (trim_unicode_ws(in.registration_id).empty()) return fail("registration_id cannot be empty");
    // Only an absent summary becomes an empty JSON object; a present but empty string is stored as
    // it is.
    const std::string_view summary =
        in.profile_summary_json ? std::string_view(*in.profile_summary_json) : std::string_view("{}");
    KORVU_TRY_VOID(check_kb_payload_size("ingest_registrations.profile_summary_json", summary.size()));

    auto conn = KORVU_TRY(kb.connection());
    // COALESCE fills in the current time when no refresh time is given. The update branch copies
    // that already filled value through excluded, so sending an existing registration again
    // without a time moves last_refresh_at to now instead of keeping the old one.
    KORVU_TRY(conn->execute(
        "INSERT INTO ingest_registrations (registration_id, dataset_id, source_id, ingest_mode, storage_class, "
        "table_format, profile_summary_json, sample_pointer, last_refresh_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, COALESCE(?9, CURRENT_TIMESTAMP)) "
        "ON CONFLICT(registration_id) DO UPDATE SET dataset_id = excluded.dataset_id, "
        "source_id = excluded.source_id, ingest_mode = excluded.ingest_mode, "
        "storage_class = excluded.storage_class, table_format = excluded.table_format, "
        "profile_summary_json = excluded.profile_summary_json, sample_pointer = excluded.sample_pointer, "
        "last_refresh_at = excluded.last_refresh_at, updated_at = CURRENT_TIMESTAMP",
        in.registration_id, in.dataset_id, in.source_id, mode, storage, format, summary, in.sample_pointer,
        in.last_refresh_at));
    static const std::string sql = "SELECT " + sqlite::column_list<IngestRegistrationRow>() +
                                   " FROM ingest_registrations WHERE registration_id = ?1";
    return conn->query_one<IngestRegistrationRow>(sql, in.registration_id);
}

Result<std::vector<IngestRegistrationRow>> list_ingest_registrations(const KnowledgeBase& kb,
                                                                     const std::optional<std::string>& dataset_id,
                                                                     std::int64_t limit) {
    // Both statements are prepared as text on the first call, whichever of them that call needs.
    static const std::string all_sql = "SELECT " + sqlite::column_list<IngestRegistrationRow>() +
                                       " FROM ingest_registrations ORDER BY updated_at DESC LIMIT ?1";
    static const std::string one_sql = "SELECT " + sqlite::column_list<IngestRegistrationRow>() +
                                       " FROM ingest_registrations WHERE dataset_id = ?1 ORDER BY updated_at DESC "
                                       "LIMIT ?2";
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 1000);
    auto conn = KORVU_TRY(kb.connection());
    if (dataset_id) return conn->query<IngestRegistrationRow>(one_sql, *dataset_id, clamped);
    return conn->query<IngestRegistrationRow>(all_sql, clamped);
}

Result<std::optional<SinkProfileRow>> get_default_sink_profile(const KnowledgeBase& kb) {
    // Should several rows carry the mark, the ordering and LIMIT 1 settle on one of them instead
    // of failing.
    static const std::string sql = "SELECT " + sqlite::column_list<SinkProfileRow>() +
                                   " FROM sink_profiles WHERE is_default <> 0 ORDER BY updated_at DESC LIMIT 1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<SinkProfileRow>(sql);
}

namespace {
const std::string& sink_profile_columns() {
    static const std::string columns = sqlite::column_list<SinkProfileRow>();
    return columns;
}
}  // namespace

Result<std::optional<SinkProfileRow>> get_sink_profile(const KnowledgeBase& kb, std::string_view profile_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<SinkProfileRow>(
        "SELECT " + sink_profile_columns() + " FROM sink_profiles WHERE profile_id = ?1", profile_id);
}

// The limit is bound as given, without the clamp that the other listings apply.
Result<std::vector<SinkProfileRow>> list_sink_profiles(const KnowledgeBase& kb, std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<SinkProfileRow>(
        "SELECT " + sink_profile_columns() + " FROM sink_profiles ORDER BY is_default DESC, updated_at DESC LIMIT ?1",
        limit);
}

Result<SinkProfileRow> upsert_sink_profile(const KnowledgeBase& kb, std::string_view profile_id, std::string_view name,
                                           bool is_default, std::string_view landing_prefix,
                                           std::string_view curated_prefix,
                                           const std::optional<std::string>& credentials_ref,
                                           std::string_view options_json) {
    auto conn = KORVU_TRY(kb.connection());
    // Clearing the old default and writing the profile form one unit, so a failed insert does not
    // leave the table with its default mark removed.
    KORVU_TRY_VOID(conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        // Has to run before the insert, or it would wipe the mark just written. With A as default,
        // saving B as default sets A to 0 and then stores B with 1. The cleared rows keep their
        // updated_at, so they do not count as recently edited. Saving the current default with
        // is_default false skips this step and promotes no other profile.
        if (is_default) KORVU_TRY(c.execute("UPDATE sink_profiles SET is_default = 0 WHERE is_default <> 0"));
        KORVU_TRY(c.execute(
            "INSERT INTO sink_profiles (profile_id, name, is_default, landing_prefix, curated_prefix, "
            "credentials_ref, options_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(profile_id) DO UPDATE "
            "SET name = excluded.name, is_default = excluded.is_default, landing_prefix = excluded.landing_prefix, "
            "curated_prefix = excluded.curated_prefix, credentials_ref = excluded.credentials_ref, "
            "options_json = excluded.options_json, updated_at = CURRENT_TIMESTAMP",
            profile_id, name, std::int64_t{is_default ? 1 : 0}, landing_prefix, curated_prefix, credentials_ref,
            options_json));
        return {};
    }));
    // Runs once the transaction call has succeeded, on the connection still held from above.
    return conn->query_one<SinkProfileRow>(
        "SELECT " + sink_profile_columns() + " FROM sink_profiles WHERE profile_id = ?1", profile_id);
}

Result<std::vector<CatalogZonePromotionRow>> list_catalog_zone_promotions(const KnowledgeBase& kb,
                                                                          const std::optional<std::string>& dataset_id,
                                                                          std::int64_t limit) {
    const std::int64_t n = clamp_limit(limit, 500);
    // Must stand before the two statements below, whose static initialisers read it.
    static const std::string cols = sqlite::column_list<CatalogZonePromotionRow>();
    auto conn = KORVU_TRY(kb.connection());
    // Sorting on datetime() compares times instead of raw text: "2024-05-01T10:00:00+02:00"
    // becomes "2024-05-01 08:00:00" and so ranks below "2024-05-01 09:00:00". Text it cannot parse
    // gives NULL, which SQLite places last in descending order. Fractions of a second are dropped,
    // so rows from the same second have no fixed order among themselves.
    if (dataset_id) {
        static const std::string sql = "SELECT " + cols +
                                       " FROM catalog_zone_promotions WHERE dataset_id = ?1 "
                                       "ORDER BY datetime(created_at) DESC LIMIT ?2";
        return conn->query<CatalogZonePromotionRow>(sql, *dataset_id, n);
    }
    static const std::string sql =
        "SELECT " + cols + " FROM catalog_zone_promotions ORDER BY datetime(created_at) DESC LIMIT ?1";
    return conn->query<CatalogZonePromotionRow>(sql, n);
}

}  // namespace korvu
