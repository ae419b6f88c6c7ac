/*
 * Defines the plain records that carry catalog, question-run and lakehouse configuration rows
 * between the database and the rest of the program. The six catalog records pair fields(), a
 * compile-time list of their columns, with from_row, which hands a SQLite row to the shared
 * reader. The other three carry record_decl instead, which ties JSON keys to members, and compare
 * by value. Two enums come with tables that map each value to its text. The records hold no logic
 * of their own, so a changed column has to be followed in the member, in its list and in the
 * queries that select it.
 */
#pragma once
// The data catalog: datasets, published assets, snapshots, zone promotions, ingest registrations and sink profiles.
// One plain record per row shape; each reads its columns by name through
// the row rule of sqlite/row.hpp (from_row). Field order is the column order
// that the stores select.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/memory/sqlite/row.hpp"
#include "app/records/record.hpp"

namespace korvu {

//! A row of `catalog_datasets`.
struct CatalogDatasetRow {
    // The key that published assets and promotions repeat in their own dataset_id.
    std::string dataset_id{};
    std::string name{};
    std::string layer{};
    std::string sink_uri{};
    // std::optional marks a column that may be NULL. The plain string members have no state for an
    // absent value, so the two must not be swapped without checking the table.
    std::optional<std::string> schema_hash{};
    // The braces start the number at 0; without them a default-initialised row would hold an
    // indeterminate value.
    std::int64_t version{};
    std::optional<std::string> owner{};
    // Kept as the stored JSON text. This record does not parse it, so a reader of the tags has to.
    std::string tags_json{};
    std::string created_at{};
    std::string updated_at{};
    std::optional<std::string> catalog_uri{};
    std::optional<std::string> warehouse_uri{};
    std::optional<std::string> last_snapshot_id{};
    std::optional<std::string> open_table_format{};
    std::optional<std::string> engine_table_binding{};

    // Lists the members in declaration order, which is also the column order. A new member needs
    // an entry here, since this list is what names its column.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(CatalogDatasetRow, dataset_id),
            KORVU_FIELD(CatalogDatasetRow, name),
            KORVU_FIELD(CatalogDatasetRow, layer),
            KORVU_FIELD(CatalogDatasetRow, sink_uri),
            KORVU_FIELD(CatalogDatasetRow, schema_hash),
            KORVU_FIELD(CatalogDatasetRow, version),
            KORVU_FIELD(CatalogDatasetRow, owner),
            KORVU_FIELD(CatalogDatasetRow, tags_json),
            KORVU_FIELD(CatalogDatasetRow, created_at),
            KORVU_FIELD(CatalogDatasetRow, updated_at),
            KORVU_FIELD(CatalogDatasetRow, catalog_uri),
            KORVU_FIELD(CatalogDatasetRow, warehouse_uri),
            KORVU_FIELD(CatalogDatasetRow, last_snapshot_id),
            KORVU_FIELD(CatalogDatasetRow, open_table_format),
            KORVU_FIELD(CatalogDatasetRow, engine_table_binding)
        };
    }
    // Returns a Result because reading a row can fail; the caller gets either a whole record or an
    // error.
    static Result<CatalogDatasetRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<CatalogDatasetRow>(row); }
};

//! A row of `published_assets`.
struct PublishedAssetRow {
    std::string asset_id{};
    // Links the asset to its dataset. The dataset detail joins snapshots to datasets through this
    // column, since snapshots do not carry it.
    std::string dataset_id{};
    std::string name{};
    std::string sink_uri{};
    std::optional<std::string> schema_hash{};
    std::int64_t version{};
    std::optional<std::string> table_format{};
    std::optional<std::string> metadata_pointer{};
    std::optional<std::string> partition_spec_json{};
    std::string created_at{};
    std::string updated_at{};

    // Keep this list in step with the members above, in the same order; column names come from the
    // member names, so renaming a member also changes the column that is looked for.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(PublishedAssetRow, asset_id),
            KORVU_FIELD(PublishedAssetRow, dataset_id),
            KORVU_FIELD(PublishedAssetRow, name),
            KORVU_FIELD(PublishedAssetRow, sink_uri),
            KORVU_FIELD(PublishedAssetRow, schema_hash),
            KORVU_FIELD(PublishedAssetRow, version),
            KORVU_FIELD(PublishedAssetRow, table_format),
            KORVU_FIELD(PublishedAssetRow, metadata_pointer),
            KORVU_FIELD(PublishedAssetRow, partition_spec_json),
            KORVU_FIELD(PublishedAssetRow, created_at),
            KORVU_FIELD(PublishedAssetRow, updated_at)
        };
    }
    static Result<PublishedAssetRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<PublishedAssetRow>(row); }
};

//! A row of `catalog_snapshots`.
struct CatalogSnapshotRow {
    // Breaks ties in the snapshot order. Of two snapshots with the same commit time, the one with
    // the higher value is listed first.
    std::int64_t id{};
    std::string asset_id{};
    std::string snapshot_id{};
    std::optional<std::int64_t> committed_at_ms{};
    std::optional<std::string> parent_snapshot_id{};
    std::string summary_json{};
    std::string created_at{};

    // The snapshot queries spell out these seven columns by hand with a table prefix. A column
    // added here must be added to that list too, or it will be missing from the result being read.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(CatalogSnapshotRow, id),
            KORVU_FIELD(CatalogSnapshotRow, asset_id),
            KORVU_FIELD(CatalogSnapshotRow, snapshot_id),
            KORVU_FIELD(CatalogSnapshotRow, committed_at_ms),
            KORVU_FIELD(CatalogSnapshotRow, parent_snapshot_id),
            KORVU_FIELD(CatalogSnapshotRow, summary_json),
            KORVU_FIELD(CatalogSnapshotRow, created_at)
        };
    }
    static Result<CatalogSnapshotRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<CatalogSnapshotRow>(row); }
};

//! A row of `catalog_zone_promotions`.
struct CatalogZonePromotionRow {
    // The conflict key of the upsert: writing a second promotion with the same value updates the
    // first.
    std::string promotion_id{};
    std::string dataset_id{};
    std::string from_zone{};
    std::string to_zone{};
    std::optional<std::string> from_asset_id{};
    // May be filled in later than the rest of the row, by set_promotion_to_asset. An upsert that
    // leaves it empty keeps the stored value, unlike from_asset_id and note, which are
    // overwritten.
    std::optional<std::string> to_asset_id{};
    std::optional<std::string> note{};
    std::string created_at{};

    // The SELECT list for promotions is generated from this record type, so its column names must
    // match the table exactly.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(CatalogZonePromotionRow, promotion_id),
            KORVU_FIELD(CatalogZonePromotionRow, dataset_id),
            KORVU_FIELD(CatalogZonePromotionRow, from_zone),
            KORVU_FIELD(CatalogZonePromotionRow, to_zone),
            KORVU_FIELD(CatalogZonePromotionRow, from_asset_id),
            KORVU_FIELD(CatalogZonePromotionRow, to_asset_id),
            KORVU_FIELD(CatalogZonePromotionRow, note),
            KORVU_FIELD(CatalogZonePromotionRow, created_at)
        };
    }
    static Result<CatalogZonePromotionRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<CatalogZonePromotionRow>(row); }
};

//! A row of `ingest_registrations`.
struct IngestRegistrationRow {
    std::string registration_id{};
    std::string dataset_id{};
    std::string source_id{};
    std::string ingest_mode{};
    std::string storage_class{};
    std::string table_format{};
    // Raw JSON text, passed on as stored.
    std::string profile_summary_json{};
    std::optional<std::string> sample_pointer{};
    // Empty when the column is NULL, which keeps a registration without a refresh time apart from
    // one with an empty text.
    std::optional<std::string> last_refresh_at{};
    std::string created_at{};
    std::string updated_at{};

    // Eleven entries for eleven members, in the same order; the optional ones are listed like the
    // others, because the member type alone says whether NULL is allowed.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(IngestRegistrationRow, registration_id),
            KORVU_FIELD(IngestRegistrationRow, dataset_id),
            KORVU_FIELD(IngestRegistrationRow, source_id),
            KORVU_FIELD(IngestRegistrationRow, ingest_mode),
            KORVU_FIELD(IngestRegistrationRow, storage_class),
            KORVU_FIELD(IngestRegistrationRow, table_format),
            KORVU_FIELD(IngestRegistrationRow, profile_summary_json),
            KORVU_FIELD(IngestRegistrationRow, sample_pointer),
            KORVU_FIELD(IngestRegistrationRow, last_refresh_at),
            KORVU_FIELD(IngestRegistrationRow, created_at),
            KORVU_FIELD(IngestRegistrationRow, updated_at)
        };
    }
    static Result<IngestRegistrationRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<IngestRegistrationRow>(row); }
};

//! A row of `sink_profiles`.
struct SinkProfileRow {
    std::string profile_id{};
    std::string name{};
    // An integer and not a bool, since SQLite has no separate boolean storage class. Test it
    // against 0.
    std::int64_t is_default{};
    std::string landing_prefix{};
    std::string curated_prefix{};
    std::optional<std::string> credentials_ref{};
    std::string options_json{};
    std::string created_at{};
    std::string updated_at{};

    // Follows the member order above; an entry and its member have to be added or removed
    // together.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SinkProfileRow, profile_id),
            KORVU_FIELD(SinkProfileRow, name),
            KORVU_FIELD(SinkProfileRow, is_default),
            KORVU_FIELD(SinkProfileRow, landing_prefix),
            KORVU_FIELD(SinkProfileRow, curated_prefix),
            KORVU_FIELD(SinkProfileRow, credentials_ref),
            KORVU_FIELD(SinkProfileRow, options_json),
            KORVU_FIELD(SinkProfileRow, created_at),
            KORVU_FIELD(SinkProfileRow, updated_at)
        };
    }
    static Result<SinkProfileRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SinkProfileRow>(row); }
};

}  // namespace korvu

// Question runs of a workspace and the chart specifications attached to them.

namespace korvu {

// Planning comes first and so has the value 0, which is also the status a new QuestionRunRow
// starts with. Stored and exported text comes from names, not from these numbers.
enum class QuestionRunStatus { Planning, Ready, Running, Complete, Failed, Blocked };

// The argument is unnamed because only its type matters: it selects this overload over the one for
// InsightGeneratedBy. The size is fixed at 6, so a seventh enumerator would still compile here but
// have no text until an entry is added and the size raised.
constexpr std::array<records::Variant<QuestionRunStatus>, 6> variants_of(QuestionRunStatus) {
    using S = QuestionRunStatus;
    // The outer braces open the std::array, the next pair its inner array, and the innermost pairs
    // one entry each.
    return {{{S::Planning, "planning"},
             {S::Ready, "ready"},
             {S::Running, "running"},
             {S::Complete, "complete"},
             {S::Failed, "failed"},
             {S::Blocked, "blocked"}}};
}

//! "planning", "ready", "running", "complete", "failed", "blocked".
std::string_view question_run_status_text(QuestionRunStatus status);
//! Exact, case-sensitive; every text outside the list reads as Failed.
QuestionRunStatus parse_question_run_status(std::string_view text);

// Agent has the value 0, so InsightGeneratedBy{} is Agent, while an InsightSpecRow starts as
// Recommender. Code that needs the fallback has to name it.
enum class InsightGeneratedBy { Agent, User, Recommender };

// Follows the same rule as the status table: one entry for each enumerator, with the size changed
// alongside.
constexpr std::array<records::Variant<InsightGeneratedBy>, 3> variants_of(InsightGeneratedBy) {
    using G = InsightGeneratedBy;
    return {{{G::Agent, "agent"}, {G::User, "user"}, {G::Recommender, "recommender"}}};
}

//! "agent", "user", "recommender".
std::string_view insight_generated_by_text(InsightGeneratedBy by);
//! "agent" and "user" exactly; every other text reads as Recommender.
InsightGeneratedBy parse_insight_generated_by(std::string_view text);

//! A row of `question_runs`. Its JSON form: keys in column order, absent
//! values as null, the status as its text.
struct QuestionRunRow {
    std::string question_run_id;
    std::string workspace_id;
    std::optional<std::string> agent_run_id;
    std::string question;
    std::optional<std::string> sql_text;
    std::optional<std::string> evidence_pack_snapshot_id;
    // Empty means no figure is present, which differs from 0 bytes. The same holds for
    // bytes_scanned.
    std::optional<std::int64_t> estimated_bytes;
    std::optional<std::int64_t> bytes_scanned;
    QuestionRunStatus status = QuestionRunStatus::Planning;
    std::optional<std::string> error;
    std::int64_t started_at_ms = 0;
    // Stays empty until a finish time is set, whereas started_at_ms has a plain default of 0.
    std::optional<std::int64_t> finished_at_ms;

    // Compares all members, times and byte counts included. Two runs that differ only in
    // bytes_scanned are unequal, and two empty optionals are equal.
    bool operator==(const QuestionRunRow&) const = default;

    static constexpr auto record_decl() {
        using records::field;
        using R = QuestionRunRow;
        // Each key is a literal beside its member pointer, so renaming a member leaves the JSON
        // unchanged, and changing a key changes the format for its readers. The order here is the
        // key order.
        return records::record<R>(
            "QuestionRunRow", field("question_run_id", &R::question_run_id), field("workspace_id", &R::workspace_id),
            field("agent_run_id", &R::agent_run_id), field("question", &R::question), field("sql_text", &R::sql_text),
            field("evidence_pack_snapshot_id", &R::evidence_pack_snapshot_id),
            field("estimated_bytes", &R::estimated_bytes), field("bytes_scanned", &R::bytes_scanned),
            field("status", &R::status), field("error", &R::error), field("started_at_ms", &R::started_at_ms),
            field("finished_at_ms", &R::finished_at_ms));
    }
};

//! A row of `insight_specs`. Its JSON form: keys in column order, an absent
//! chart kind as null, the chart option as the JSON text it is stored as.
struct InsightSpecRow {
    std::string insight_spec_id;
    // Names the question run that this chart specification belongs to.
    std::string question_run_id;
    std::string workspace_id;
    std::optional<std::string> chart_kind;
    std::string echarts_option_json;
    // The same value that unknown text parses to, so a row with no origin set and a row with an
    // unrecognised one agree.
    InsightGeneratedBy generated_by = InsightGeneratedBy::Recommender;
    std::int64_t created_at_ms = 0;

    bool operator==(const InsightSpecRow&) const = default;

    static constexpr auto record_decl() {
        using records::field;
        using R = InsightSpecRow;
        // The option is declared as an ordinary string member, so it appears in the output as a
        // JSON string that holds JSON, not as a nested object.
        return records::record<R>("InsightSpecRow", field("insight_spec_id", &R::insight_spec_id),
                                  field("question_run_id", &R::question_run_id), field("workspace_id", &R::workspace_id),
                                  field("chart_kind", &R::chart_kind),
                                  field("echarts_option_json", &R::echarts_option_json),
                                  field("generated_by", &R::generated_by), field("created_at_ms", &R::created_at_ms));
    }
};

}  // namespace korvu

// A named lakehouse catalog configuration of a workspace. Its secret is never
// here: `secret_ref` names the credential-store account that holds it.

namespace korvu {

//! A row of `lakehouse_catalog_configs`. Its JSON form: keys in column order,
//! `secret_ref` left out when absent.
struct LakehouseCatalogConfigRow {
    std::string config_id;
    std::string workspace_id;
    std::string name;
    std::string kind;
    std::string config_json;
    // Holds a name to look the secret up by. Do not put the secret itself here, because
    // record_decl writes this member out.
    std::optional<std::string> secret_ref;
    std::int64_t created_at_ms = 0;
    std::int64_t updated_at_ms = 0;

    bool operator==(const LakehouseCatalogConfigRow&) const = default;

    static constexpr auto record_decl() {
        using records::field;
        using R = LakehouseCatalogConfigRow;
        // Only secret_ref has modifiers. Written objects may lack that key, so reading one back
        // needs a default for it; the other keys are always declared plainly.
        return records::record<R>("LakehouseCatalogConfigRow", field("config_id", &R::config_id),
                                  field("workspace_id", &R::workspace_id), field("name", &R::name),
                                  field("kind", &R::kind), field("config_json", &R::config_json),
                                  field("secret_ref", &R::secret_ref).defaulted().omit_when_absent(),
                                  field("created_at_ms", &R::created_at_ms),
                                  field("updated_at_ms", &R::updated_at_ms));
    }
};

}  // namespace korvu
