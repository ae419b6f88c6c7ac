// The workspace sync store: origin, audit log, the pull and the status.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/memory/catalog/catalog.hpp"
#include "app/memory/kb_time.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/pipelines/sync.hpp"
#include "app/records/json_text.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "app/records/pipelines_row_forms.hpp"
#include "app/records/semantic_layer_row_forms.hpp"
#include "app/records/semantic_row_forms.hpp"
#include "common/json.hpp"
#include "app/records/row_forms.hpp"
#include "app/util/random.hpp"
#include "common/text.hpp"
#include "app/util/time.hpp"

namespace korvu {

namespace {

// The snapshot's pipeline-spec and rule elements, read by their snake_case
// keys; mirrors of the row types so that this reader does not depend on who
// declares those rows' JSON forms.
struct SnapshotSpec {
    // push_sync_snapshot encodes PipelineSpecRow itself, so the keys declared below must match the
    // ones that row is written with. read_sync_snapshot then moves these members over by position,
    // so a new one has to be added there too.
    std::string pipeline_id, name, spec_json;
    std::optional<std::string> owner;
    std::string updated_at;
    std::optional<std::string> run_target_id;
    // The order of the fields is also their order in the array form, so a later field goes at the
    // end and is defaulted, or older snapshots no longer decode.
    static constexpr auto record_decl() {
        using records::field;
        return records::record<SnapshotSpec>(
            "PipelineSpecRow", field("pipeline_id", &SnapshotSpec::pipeline_id), field("name", &SnapshotSpec::name),
            field("spec_json", &SnapshotSpec::spec_json), field("owner", &SnapshotSpec::owner),
            field("updated_at", &SnapshotSpec::updated_at),
            // Snapshots pushed before specs had run targets end their array form here.
            field("run_target_id", &SnapshotSpec::run_target_id).defaulted());
    }
};

struct SnapshotRule {
    // rule_json is plain text at this stage; the pull validates it before it is stored.
    std::string rule_id, name, rule_json, severity, updated_at;
    static constexpr auto record_decl() {
        using records::field;
        return records::record<SnapshotRule>(
            "DqRuleRow", field("rule_id", &SnapshotRule::rule_id), field("name", &SnapshotRule::name),
            field("rule_json", &SnapshotRule::rule_json), field("severity", &SnapshotRule::severity),
            field("updated_at", &SnapshotRule::updated_at));
    }
};

struct SnapshotText {
    // Datasets and assets decode straight into their row types; specs and rules take the local
    // mirrors above.
    std::vector<CatalogDatasetRow> datasets;
    std::vector<PublishedAssetRow> assets;
    std::vector<SnapshotSpec> pipeline_specs;
    std::vector<SnapshotRule> dq_rules;
    // Empty when the pushing side had no semantic model; the pull then leaves the local model
    // alone.
    std::optional<std::string> semantic_model_payload;
    std::string captured_at;
    std::string actor;
    static constexpr auto record_decl() {
        using records::field;
        return records::record<SnapshotText>(
            "SyncSnapshot", field("datasets", &SnapshotText::datasets), field("assets", &SnapshotText::assets),
            field("pipeline_specs", &SnapshotText::pipeline_specs), field("dq_rules", &SnapshotText::dq_rules),
            field("semantic_model_payload", &SnapshotText::semantic_model_payload),
            field("captured_at", &SnapshotText::captured_at), field("actor", &SnapshotText::actor));
    }
};

// Where the credential part of a remote address lies ("user:pw@", or any
// user part of a web address, where a token often stands as the user name),
// as the offset and length to cut. A bare ssh login ("git@") is no secret.
std::optional<std::pair<std::size_t, std::size_t>> credential_span(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos) {
        const std::size_t start = scheme_end + 3;
        // Stops at the first "/", "?" or "#", so an "@" later in the path or query is not taken
        // for a login. With none of them, the length runs past the end and substr cuts it to the
        // rest.
        const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
        // The last "@" ends the user part, so a password that itself contains "@" is cut whole.
        const auto at = authority.rfind('@');
        if (at == std::string_view::npos) return std::nullopt;
        const std::string scheme = ascii_lower(url.substr(0, scheme_end));
        const bool ssh = scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git";
        if (ssh && authority.substr(0, at).find(':') == std::string_view::npos) return std::nullopt;
        return std::pair{start, at + 1};
    }
    // "user@host:path": only a password after a colon in the user part counts.
    const auto at = url.find('@');
    // An "@" after the first slash belongs to a path. Without a slash, find gives npos, which no
    // position exceeds, so the test passes.
    if (at == std::string_view::npos || at > url.find('/')) return std::nullopt;
    if (url.substr(0, at).find(':') == std::string_view::npos) return std::nullopt;
    // For "user:pw@host:repo" the "@" is at 7, so eight characters go and "host:repo" is left.
    return std::pair{std::size_t{0}, at + 1};
}

}  // namespace

// Shares credential_span with the stripping below, so an address that is refused here is one that
// would be shortened there. The message does not repeat the address, which would carry the
// credential into the error.
std::optional<std::string> sync_remote_url_refusal(std::string_view url) {
    if (!credential_span(url)) return std::nullopt;
    return std::string(
        "remote_url must not carry a user name, password or token; enter the address without credentials");
}

// An address without a credential comes back unchanged, so applying this on write and again on
// read does no harm.
std::string sync_url_without_credentials(std::string_view url) {
    auto span = credential_span(url);
    if (!span) return std::string(url);
    std::string out(url);
    out.erase(span->first, span->second);
    return out;
}

namespace {

// The workspace has at most one origin, held under the fixed id 1; the other statements on this
// table rely on the same id.
const std::string& origin_sql() {
    static const std::string sql =
        "SELECT " + sqlite::column_list<SyncRemoteOriginRow>() + " FROM sync_remote_origin WHERE id = 1";
    return sql;
}

// Rows written before addresses were checked may still hold a credential;
// nothing read from the store shows it.
Result<std::optional<SyncRemoteOriginRow>> read_origin(sqlite::Connection& conn) {
    // No row means no origin is configured, which is a normal state and not an error.
    auto origin = KORVU_TRY(conn.query_optional<SyncRemoteOriginRow>(origin_sql()));
    if (origin) origin->remote_url = sync_url_without_credentials(origin->remote_url);
    return origin;
}

// Works on the caller's connection, so within a transaction the audit row commits or rolls back
// with the change it records.
Result<void> insert_audit(sqlite::Connection& conn, std::string_view action, std::string_view actor,
                          std::string_view summary_json) {
    KORVU_TRY(conn.execute("INSERT INTO sync_audit_log (action, actor, summary_json) VALUES (?1, ?2, ?3)", action,
                           actor, summary_json));
    return {};
}

// The first rule that holds decides.
std::string classify_sync_status(const std::optional<SyncRemoteOriginRow>& origin, bool local_changes,
                                 std::int64_t open_conflicts) {
    if (!origin) return "local_only";
    // Conflicts come before the version test, so a workspace with an open conflict shows it even
    // when it is also behind.
    if (open_conflicts >= 1) return "conflict";
    // A remote at version 5 with 4 applied is behind, whether or not there are local edits as
    // well.
    if (origin->remote_version > origin->last_applied_remote_version) return "behind";
    if (local_changes) return "ahead";
    // Version 0 means nothing has been pushed to this origin yet, so without local changes there
    // is nothing to be in step with.
    if (origin->remote_version != 0) return "synced";
    return "local_only";
}

Result<std::int64_t> count(sqlite::Connection& conn, std::string_view sql) {
    return conn.query_one<std::int64_t>(sql);
}

// Takes a connection instead of the knowledge base, so the pull and the push can report the state
// from inside their own transactions.
Result<SyncStatusSummary> status_on(sqlite::Connection& conn) {
    auto origin = KORVU_TRY(read_origin(conn));
    const std::int64_t conflicts =
        KORVU_TRY(count(conn, "SELECT COUNT(1) AS count FROM sync_conflicts WHERE resolution IS NULL"));
    bool local_changes = false;
    if (origin && origin->last_push_at) {
        // julianday compares points in time, not texts, so "2024-01-02T03:04:05Z" and "2024-01-02
        // 03:04:05" count as equal. The assets are queried only when no dataset has changed.
        local_changes = KORVU_TRY(conn.query_one<std::int64_t>(
                            "SELECT COUNT(1) AS count FROM catalog_datasets WHERE julianday(updated_at) > julianday(?1)",
                            *origin->last_push_at)) > 0;
        if (!local_changes)
            local_changes =
                KORVU_TRY(conn.query_one<std::int64_t>(
                    "SELECT COUNT(1) AS count FROM published_assets WHERE julianday(updated_at) > julianday(?1)",
                    *origin->last_push_at)) > 0;
    } else {
        // With no push to compare with, a single stored dataset is enough to count as a local
        // change.
        local_changes = KORVU_TRY(count(conn, "SELECT COUNT(1) AS count FROM catalog_datasets")) > 0;
    }
    SyncStatusSummary out;
    out.local_dataset_count = KORVU_TRY(count(conn, "SELECT COUNT(1) AS count FROM catalog_datasets"));
    out.local_asset_count = KORVU_TRY(count(conn, "SELECT COUNT(1) AS count FROM published_assets"));
    out.status = classify_sync_status(origin, local_changes, conflicts);
    out.conflict_count = conflicts;
    // A flag in the form of a count: 1 stands for some local change, not for the number of changed
    // rows.
    out.ahead_count = local_changes ? 1 : 0;
    if (origin) {
        out.remote_url = origin->remote_url;
        out.branch = origin->branch;
        out.remote_version = origin->remote_version;
        out.last_push_at = origin->last_push_at;
        out.last_pull_at = origin->last_pull_at;
        const std::int64_t behind = origin->remote_version - origin->last_applied_remote_version;
        // Held at 0, so an applied version above the remote one does not show as a negative count.
        out.behind_count = behind > 0 ? behind : 0;
        // Both stamps are written by CURRENT_TIMESTAMP in one format, so the greater text is the
        // later time; on equal stamps the push is taken. With just one of them set, that one is
        // used, and with neither the field stays empty.
        if (origin->last_push_at && origin->last_pull_at)
            out.last_sync_at =
                *origin->last_pull_at > *origin->last_push_at ? origin->last_pull_at : origin->last_push_at;
        else
            out.last_sync_at = origin->last_push_at ? origin->last_push_at : origin->last_pull_at;
    }
    return out;
}

// A conflict identifier: the entity, the clock, and a random suffix so that two
// conflicts of one entity in the same millisecond are both kept.
std::string conflict_id(std::string_view kind, std::string_view entity_id) {
    // Dataset "d1" gives "cf_dataset_d1_", then the milliseconds, "_" and the random part.
    return fmt::format("cf_{}_{}_{}_{}", kind, entity_id, unix_millis_now(), random_hex(4));
}

// Records one open conflict; true when a row was really inserted.
Result<bool> insert_conflict(sqlite::Connection& conn, std::string_view kind, std::string_view entity_id,
                             std::int64_t local_version, std::int64_t remote_version, const std::string& local_json,
                             const std::string& remote_json) {
    // No resolution is written, so the row starts open. OR IGNORE drops a row that breaks a
    // uniqueness rule without an error and reports 0 changes, which keeps it out of the pull's
    // conflict count.
    auto changed = KORVU_TRY(conn.execute(
        "INSERT OR IGNORE INTO sync_conflicts (conflict_id, entity_type, entity_id, local_version, remote_version, "
        "local_payload_json, remote_payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        conflict_id(kind, entity_id), kind, entity_id, local_version, remote_version, local_json, remote_json));
    return changed > 0;
}

// Filled by position, so the order must follow the members of CatalogDatasetInput; many are texts,
// and a swapped pair would still compile. updated_at is not carried over.
CatalogDatasetInput dataset_input(const CatalogDatasetRow& r) {
    return CatalogDatasetInput{r.dataset_id, r.name,      r.layer,         r.sink_uri,
                               r.schema_hash, r.version,  r.owner,         r.tags_json,
                               r.catalog_uri, r.warehouse_uri, r.last_snapshot_id, r.open_table_format};
}

// By position like dataset_input, and again without updated_at.
PublishedAssetInput asset_input(const PublishedAssetRow& r) {
    return PublishedAssetInput{r.asset_id, r.dataset_id, r.name,         r.sink_uri,           r.schema_hash,
                               r.version,  r.table_format, r.metadata_pointer, r.partition_spec_json};
}

// Whether the two sides describe the same data at the same version.
bool same_dataset_data(const CatalogDatasetRow& a, const CatalogDatasetRow& b) {
    // The versions are compared by the caller. Name, owner and tags are left out on purpose of the
    // comparison: a difference in them alone is no conflict, and the pull takes the remote values.
    return a.layer == b.layer && a.sink_uri == b.sink_uri && a.schema_hash == b.schema_hash &&
           a.catalog_uri == b.catalog_uri && a.warehouse_uri == b.warehouse_uri &&
           a.last_snapshot_id == b.last_snapshot_id && a.open_table_format == b.open_table_format;
}

bool same_asset_data(const PublishedAssetRow& a, const PublishedAssetRow& b) {
    // Only the dataset, the place and the schema count; a different name, table format, metadata
    // pointer or partition spec does not raise a conflict.
    return a.dataset_id == b.dataset_id && a.sink_uri == b.sink_uri && a.schema_hash == b.schema_hash;
}

// The versions decide for each dataset. With local version 3, a remote 2 is skipped, a remote 4
// overwrites, and a remote 3 overwrites if the data is the same but becomes a conflict if, say,
// schema_hash differs. Datasets that exist only here are not touched, since the loop follows the
// snapshot.
Result<std::int64_t> pull_datasets(sqlite::Connection& conn, const std::vector<CatalogDatasetRow>& remote) {
    std::int64_t conflicts = 0;
    for (const auto& r : remote) {
        auto local = KORVU_TRY(catalog_detail::get_catalog_dataset(conn, r.dataset_id));
        // The local row is ahead, so it stays and no conflict is recorded.
        if (local && local->version > r.version) continue;
        if (local && local->version == r.version && !same_dataset_data(*local, r)) {
            // Both sides are stored as full rows, because resolve_record later rebuilds them from
            // these texts. The local row stays in force until then, and the pull goes on with the
            // next dataset.
            if (KORVU_TRY(insert_conflict(conn, "dataset", r.dataset_id, local->version, r.version,
                                          to_json_text(records::encode(*local)), to_json_text(records::encode(r)))))
                ++conflicts;
            continue;
        }
        KORVU_TRY(catalog_detail::upsert_catalog_dataset(conn, dataset_input(r)));
    }
    return conflicts;
}

// Follows the same rules as pull_datasets, by asset_id. It runs after the datasets in the same
// transaction, so an error here also undoes what they wrote.
Result<std::int64_t> pull_assets(sqlite::Connection& conn, const std::vector<PublishedAssetRow>& remote) {
    std::int64_t conflicts = 0;
    for (const auto& r : remote) {
        auto local = KORVU_TRY(catalog_detail::get_published_asset(conn, r.asset_id));
        if (local && local->version > r.version) continue;
        if (local && local->version == r.version && !same_asset_data(*local, r)) {
            if (KORVU_TRY(insert_conflict(conn, "asset", r.asset_id, local->version, r.version,
                                          to_json_text(records::encode(*local)), to_json_text(records::encode(r)))))
                ++conflicts;
            continue;
        }
        KORVU_TRY(catalog_detail::upsert_published_asset(conn, asset_input(r)));
    }
    return conflicts;
}


template <class Row>
Json encoded_rows(const std::vector<Row>& rows) {
    // Starts as an array, so an empty table is written as [] and not as null, and the reader finds
    // a list in either case.
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(records::encode(r));
    return out;
}

// The chosen side of a conflict, read back from the payload the pull stored.
template <class Row>
Result<Row> payload_row(std::string_view text) {
    auto row = records::decode_text<Row>(text);
    if (!row) return fail(row.error());
    return std::move(*row);
}

// The later of two update texts decides; on equal texts the local side.
bool remote_is_newer(std::string_view local_updated, std::string_view remote_updated) {
    // A plain text comparison, which gives the order in time only while both sides use the same
    // timestamp format.
    return local_updated < remote_updated;
}

// The two overloads let resolve_record write either kind of row without knowing its table.
Result<void> write_row(sqlite::Connection& c, const CatalogDatasetRow& row) {
    KORVU_TRY(catalog_detail::upsert_catalog_dataset(c, dataset_input(row)));
    return {};
}

Result<void> write_row(sqlite::Connection& c, const PublishedAssetRow& row) {
    KORVU_TRY(catalog_detail::upsert_published_asset(c, asset_input(row)));
    return {};
}

// The unnamed pointer is never read. It only picks the overload, since C++ can't choose between
// functions by their return type.
Result<std::optional<CatalogDatasetRow>> current_row(sqlite::Connection& c, std::string_view id, CatalogDatasetRow*) {
    return catalog_detail::get_catalog_dataset(c, id);
}

Result<std::optional<PublishedAssetRow>> current_row(sqlite::Connection& c, std::string_view id, PublishedAssetRow*) {
    return catalog_detail::get_published_asset(c, id);
}

// What both sides say: the snapshot's data and place, the newer side's
// description, the tags of both, a version above either.
Result<CatalogDatasetRow> merged_row(const CatalogDatasetRow& local, const CatalogDatasetRow& remote) {
    const CatalogDatasetRow& newer = remote_is_newer(local.updated_at, remote.updated_at) ? remote : local;
    // Starting from the remote row settles the fields not set below: layer, sink_uri and
    // schema_hash come from the snapshot even when the local row is newer.
    CatalogDatasetRow merged = remote;
    merged.name = newer.name;
    // Two sides at version 3 merge to 4. Being above the remote version, the merged row is skipped
    // when the same snapshot is pulled again, so the conflict does not come back.
    merged.version = std::max(local.version, remote.version) + 1;
    merged.owner = newer.owner;
    // The tags come from both sides and not from the newer one; if they can't be merged, the
    // resolution fails and its transaction writes nothing.
    merged.tags_json = KORVU_TRY(merge_tags_json(local.tags_json, remote.tags_json));
    merged.catalog_uri = newer.catalog_uri;
    merged.warehouse_uri = newer.warehouse_uri;
    merged.last_snapshot_id = newer.last_snapshot_id;
    merged.open_table_format = newer.open_table_format;
    return merged;
}

Result<PublishedAssetRow> merged_row(const PublishedAssetRow& local, const PublishedAssetRow& remote) {
    const PublishedAssetRow& newer = remote_is_newer(local.updated_at, remote.updated_at) ? remote : local;
    PublishedAssetRow merged = remote;
    merged.name = newer.name;
    merged.version = std::max(local.version, remote.version) + 1;
    // For these three fields a value beats none: the local one is used only where the snapshot has
    // nothing, whichever side is newer.
    if (!merged.table_format) merged.table_format = local.table_format;
    if (!merged.metadata_pointer) merged.metadata_pointer = local.metadata_pointer;
    if (!merged.partition_spec_json) merged.partition_spec_json = local.partition_spec_json;
    return merged;
}

// Writes the record a resolution chooses. The local side is the row as it is
// now, so an edit made after the pull is kept; the recorded payload stands in
// only when the row has gone.
template <class Row>
Result<void> resolve_record(sqlite::Connection& c, const SyncConflictRow& conflict, std::string_view resolution) {
    // Both payloads are decoded before the choice is looked at, so an unreadable one fails the
    // resolution whichever side was chosen.
    auto recorded = KORVU_TRY(payload_row<Row>(conflict.local_payload_json));
    auto remote = KORVU_TRY(payload_row<Row>(conflict.remote_payload_json));
    if (resolution == "use_remote") return write_row(c, remote);
    // The null pointer carries nothing but the row type, to select the right current_row.
    auto current = KORVU_TRY(current_row(c, conflict.entity_id, static_cast<Row*>(nullptr)));
    const Row local = current ? std::move(*current) : std::move(recorded);
    if (resolution == "keep_mine") return write_row(c, local);
    // Whatever is neither "use_remote" nor "keep_mine" ends up here as a merge; the word itself is
    // not checked in this function.
    return write_row(c, KORVU_TRY(merged_row(local, remote)));
}

// Used twice by resolve_sync_conflict, before the change and after it, so both reads see the same
// columns.
const std::string& conflict_sql() {
    static const std::string sql =
        "SELECT " + sqlite::column_list<SyncConflictRow>() + " FROM sync_conflicts WHERE conflict_id = ?1";
    return sql;
}

}  // namespace

// Decodes the text push_sync_snapshot stored and hands it on in the program's own row types. A
// text that doesn't decode is an error for the snapshot as a whole; no part of it is returned.
Result<SyncSnapshot> read_sync_snapshot(std::string_view text) {
    auto parsed = records::decode_text<SnapshotText>(text);
    if (!parsed) return fail(parsed.error());
    SyncSnapshot out;
    out.datasets = std::move(parsed->datasets);
    out.assets = std::move(parsed->assets);
    // The elements are moved by position into PipelineSpecRow, and below into DqRuleRow, so the
    // order here has to follow the declarations of those rows.
    for (auto& s : parsed->pipeline_specs)
        out.pipeline_specs.push_back(PipelineSpecRow{std::move(s.pipeline_id), std::move(s.name), std::move(s.spec_json),
                                                     std::move(s.owner), std::move(s.updated_at),
                                                     std::move(s.run_target_id)});
    for (auto& r : parsed->dq_rules)
        out.dq_rules.push_back(DqRuleRow{std::move(r.rule_id), std::move(r.name), std::move(r.rule_json),
                                         std::move(r.severity), std::move(r.updated_at)});
    out.semantic_model_payload = std::move(parsed->semantic_model_payload);
    out.captured_at = std::move(parsed->captured_at);
    out.actor = std::move(parsed->actor);
    return out;
}

Result<std::optional<SyncRemoteOriginRow>> get_sync_remote_origin(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    return read_origin(*conn);
}

Result<void> record_sync_audit(const KnowledgeBase& kb, std::string_view action, std::string_view actor,
                               std::string_view summary_json) {
    // Commits on its own; the changes in this store use insert_audit inside their transaction
    // instead.
    auto conn = KORVU_TRY(kb.connection());
    return insert_audit(*conn, action, actor, summary_json);
}

Result<SyncStatusSummary> get_sync_status_summary(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    return status_on(*conn);
}

// Reads the stored remote snapshot and applies it in order: datasets and assets by version, then
// specs, rules and the semantic model, which replace what is here. It then marks the remote
// version as applied, writes the audit row and returns the new status. A conflict is not a
// failure: it is recorded and the rest of the pull goes on.
Result<SyncStatusSummary> apply_sync_snapshot(const KnowledgeBase& kb, std::string_view actor,
                                              DqRuleValidator validate) {
    auto conn = KORVU_TRY(kb.connection());
    // One transaction: a pull that fails anywhere leaves the workspace, the
    // origin and the audit log as they were, and a later pull starts clean.
    return conn->transaction([&](sqlite::Connection& c) -> Result<SyncStatusSummary> {
        auto origin = KORVU_TRY(read_origin(c));
        if (!origin) return fail("Remote origin is not configured");
        // An origin can be configured before the first push, and until then there is nothing to
        // apply.
        if (!origin->remote_snapshot_json) return fail("Remote origin has no snapshot yet");
        auto snapshot = KORVU_TRY(read_sync_snapshot(*origin->remote_snapshot_json));

        std::int64_t conflicts = KORVU_TRY(pull_datasets(c, snapshot.datasets));
        conflicts += KORVU_TRY(pull_assets(c, snapshot.assets));

        // Specs carry no version, so the snapshot wins over a local spec with the same id. Local
        // specs that it doesn't name stay, as nothing is deleted.
        for (const auto& spec : snapshot.pipeline_specs) {
            KORVU_TRY_VOID(check_kb_payload_size("pipeline_specs.spec_json", spec.spec_json.size()));
            // updated_at becomes the time of the pull; the snapshot's own updated_at is not used.
            KORVU_TRY(c.execute(
                "INSERT INTO pipeline_specs (pipeline_id, name, spec_json, owner) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT(pipeline_id) DO UPDATE SET name = excluded.name, spec_json = excluded.spec_json, "
                "owner = excluded.owner, updated_at = CURRENT_TIMESTAMP",
                spec.pipeline_id, spec.name, spec.spec_json, spec.owner));
        }
        for (const auto& rule : snapshot.dq_rules) {
            // A snapshot is outside input like any other: its rules meet the
            // same gate as rules written here.
            const std::string normalized = KORVU_TRY(validate(rule.rule_json));
            // The size is taken after validation, because the limit has to hold for the text that
            // goes into the table.
            KORVU_TRY_VOID(check_kb_payload_size("dq_rules.rule_json", normalized.size()));
            KORVU_TRY(c.execute(
                "INSERT INTO dq_rules (rule_id, name, rule_json, severity) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT(rule_id) DO UPDATE SET name = excluded.name, rule_json = excluded.rule_json, "
                "severity = excluded.severity, updated_at = CURRENT_TIMESTAMP",
                rule.rule_id, rule.name, normalized, rule.severity));
        }
        if (snapshot.semantic_model_payload) {
            KORVU_TRY_VOID(check_kb_payload_size("semantic_model.payload", snapshot.semantic_model_payload->size()));
            KORVU_TRY(c.execute(
                "INSERT INTO semantic_model (id, payload, schema_signature) VALUES (1, ?1, NULL) "
                "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, updated_at = CURRENT_TIMESTAMP",
                *snapshot.semantic_model_payload));
        }
        // Brings the applied version level with the remote one, so the status is no longer
        // "behind". That also holds when conflicts were recorded; those show through their own
        // count.
        KORVU_TRY(c.execute(
            "UPDATE sync_remote_origin SET last_pull_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP, "
            "last_applied_remote_version = remote_version WHERE id = 1"));

        Json summary = Json::object();
        summary["remote_url"] = origin->remote_url;
        summary["branch"] = origin->branch;
        // These counts are the sizes of the snapshot, not of what was written: rows skipped as
        // older or held back as conflicts are included.
        summary["dataset_count"] = snapshot.datasets.size();
        summary["asset_count"] = snapshot.assets.size();
        summary["pipeline_count"] = snapshot.pipeline_specs.size();
        summary["dq_rule_count"] = snapshot.dq_rules.size();
        summary["semantic_model_synced"] = snapshot.semantic_model_payload.has_value();
        // Only the conflicts this pull added, while the returned status counts all that are open.
        summary["conflicts"] = conflicts;
        KORVU_TRY_VOID(insert_audit(c, "pull", actor, to_json_text(summary)));
        // Read inside the transaction, so it already sees the rows, conflicts and versions written
        // above.
        return status_on(c);
    });
}

Result<SyncRemoteOriginRow> upsert_sync_remote_origin(const KnowledgeBase& kb, std::string_view origin_kind,
                                                      std::string_view remote_url, std::string_view branch,
                                                      std::string_view strategy) {
    auto conn = KORVU_TRY(kb.connection());
    // The origin and its audit row commit together: no configuration goes
    // unrecorded, and a refused audit row leaves the origin as it was.
    return conn->transaction([&](sqlite::Connection& c) -> Result<SyncRemoteOriginRow> {
        // There is one origin row, so configuring again updates it. The versions, the stored
        // snapshot and the push and pull times are not in the update and keep their values.
        KORVU_TRY(c.execute(
            "INSERT INTO sync_remote_origin (id, origin_kind, remote_url, branch, strategy) VALUES (1, ?1, ?2, ?3, ?4) "
            "ON CONFLICT(id) DO UPDATE SET origin_kind = excluded.origin_kind, remote_url = excluded.remote_url, "
            "branch = excluded.branch, strategy = excluded.strategy, updated_at = CURRENT_TIMESTAMP",
            origin_kind, sync_url_without_credentials(remote_url), branch, strategy));
        // The summary below is filled from the row as stored, so the audit log shows the address
        // without its credential and not the text that was passed in.
        auto origin = KORVU_TRY(read_origin(c));
        if (!origin) return fail("sync_remote_origin upsert failed");
        Json summary = Json::object();
        summary["origin_kind"] = origin->origin_kind;
        summary["remote_url"] = origin->remote_url;
        summary["branch"] = origin->branch;
        summary["strategy"] = origin->strategy;
        KORVU_TRY_VOID(insert_audit(c, "configure_origin", "system", to_json_text(summary)));
        return std::move(*origin);
    });
}

// Collects the workspace into one JSON text and stores it on the origin row as the new remote
// copy, with the version raised by one. apply_sync_snapshot reads that same text back, so the keys
// written here and the ones SnapshotText declares must stay equal.
Result<SyncStatusSummary> push_sync_snapshot(const KnowledgeBase& kb, std::string_view actor) {
    // The fixed order by id means that the same rows are written in the same sequence from one
    // push to the next.
    static const std::string datasets_sql =
        "SELECT " + sqlite::column_list<CatalogDatasetRow>() + " FROM catalog_datasets ORDER BY dataset_id ASC";
    static const std::string assets_sql =
        "SELECT " + sqlite::column_list<PublishedAssetRow>() + " FROM published_assets ORDER BY asset_id ASC";
    static const std::string specs_sql =
        "SELECT " + sqlite::column_list<PipelineSpecRow>() + " FROM pipeline_specs ORDER BY pipeline_id ASC";
    static const std::string rules_sql =
        "SELECT " + sqlite::column_list<DqRuleRow>() + " FROM dq_rules ORDER BY rule_id ASC";
    auto conn = KORVU_TRY(kb.connection());
    // Reads, the new remote copy and its audit row in one transaction: the
    // snapshot is one moment of the workspace, and a push either happened
    // with its audit row or not at all.
    return conn->transaction([&](sqlite::Connection& c) -> Result<SyncStatusSummary> {
        auto origin = KORVU_TRY(read_origin(c));
        if (!origin) return fail("Remote origin is not configured");
        auto datasets = KORVU_TRY(c.query<CatalogDatasetRow>(datasets_sql));
        auto assets = KORVU_TRY(c.query<PublishedAssetRow>(assets_sql));
        auto specs = KORVU_TRY(c.query<PipelineSpecRow>(specs_sql));
        auto rules = KORVU_TRY(c.query<DqRuleRow>(rules_sql));
        auto semantic = KORVU_TRY(c.query_optional<std::string>("SELECT payload FROM semantic_model WHERE id = 1"));

        Json snapshot = Json::object();
        snapshot["datasets"] = encoded_rows(datasets);
        snapshot["assets"] = encoded_rows(assets);
        snapshot["pipeline_specs"] = encoded_rows(specs);
        snapshot["dq_rules"] = encoded_rows(rules);
        // The key is written even without a model, as an explicit null, which the reader takes for
        // no model.
        snapshot["semantic_model_payload"] = semantic ? Json(*semantic) : Json(nullptr);
        snapshot["captured_at"] = rfc3339_utc(std::chrono::system_clock::now());
        snapshot["actor"] = actor;
        const std::string text = to_json_text(snapshot);
        // Checked before the update, so a snapshot over the limit fails the push and the earlier
        // copy and version stay.
        KORVU_TRY_VOID(check_kb_payload_size("sync_remote_origin.remote_snapshot_json", text.size()));

        // SQLite works out the right-hand sides from the row as it was, so both versions get the
        // same number: 4 becomes 5 in each, and the workspace isn't behind its own push.
        KORVU_TRY(c.execute(
            "UPDATE sync_remote_origin SET remote_version = remote_version + 1, "
            "last_applied_remote_version = remote_version + 1, remote_snapshot_json = ?1, "
            "last_push_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP WHERE id = 1",
            text));
        Json summary = Json::object();
        summary["remote_url"] = origin->remote_url;
        summary["branch"] = origin->branch;
        summary["dataset_count"] = datasets.size();
        summary["asset_count"] = assets.size();
        summary["pipeline_count"] = specs.size();
        summary["dq_rule_count"] = rules.size();
        KORVU_TRY_VOID(insert_audit(c, "push", actor, to_json_text(summary)));
        return status_on(c);
    });
}

Result<std::vector<SyncConflictRow>> list_sync_conflicts(const KnowledgeBase& kb, std::int64_t limit) {
    static const std::string sql = "SELECT " + sqlite::column_list<SyncConflictRow>() +
                                   " FROM sync_conflicts ORDER BY created_at DESC, rowid DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    // At least 1 and at most 1000 conflicts, resolved ones included; rowid puts those created in
    // the same second in order, the latest first.
    return conn->query<SyncConflictRow>(sql, std::clamp<std::int64_t>(limit, 1, 1000));
}

Result<std::vector<SyncAuditLogRow>> list_sync_audit_log(const KnowledgeBase& kb, std::int64_t limit) {
    // Ordered by id and not by a time, so entries of the same second keep their sequence, the
    // latest first.
    static const std::string sql =
        "SELECT " + sqlite::column_list<SyncAuditLogRow>() + " FROM sync_audit_log ORDER BY id DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<SyncAuditLogRow>(sql, std::clamp<std::int64_t>(limit, 1, 1000));
}

Result<std::optional<SyncConflictRow>> resolve_sync_conflict(const KnowledgeBase& kb, std::string_view conflict_id,
                                                             std::string_view resolution) {
    auto conn = KORVU_TRY(kb.connection());
    // The record, the conflict's resolution and the audit row commit together;
    // any failure leaves the conflict open and the record as it was.
    return conn->transaction([&](sqlite::Connection& c) -> Result<std::optional<SyncConflictRow>> {
        auto conflict = KORVU_TRY(c.query_optional<SyncConflictRow>(conflict_sql(), conflict_id));
        // An unknown id is no error: the caller gets an empty optional and nothing is written.
        if (!conflict) return std::optional<SyncConflictRow>{};
        // A second resolution would write the record again over edits made since the first, so it
        // is refused.
        if (conflict->resolution) return fail(fmt::format("sync conflict {} is already resolved", conflict_id));
        // Each known type brings its own row type into resolve_record. For another type no record
        // is written, and the conflict is only marked as resolved below.
        if (conflict->entity_type == "dataset")
            KORVU_TRY_VOID(resolve_record<CatalogDatasetRow>(c, *conflict, resolution));
        else if (conflict->entity_type == "asset")
            KORVU_TRY_VOID(resolve_record<PublishedAssetRow>(c, *conflict, resolution));
        // Comes after the record is written, so a payload that can't be read or a failed write
        // returns first. Once set, the resolution takes the conflict out of the open count in
        // status_on.
        KORVU_TRY(c.execute(
            "UPDATE sync_conflicts SET resolution = ?1, resolved_at = CURRENT_TIMESTAMP WHERE conflict_id = ?2",
            resolution, conflict_id));
        Json summary = Json::object();
        summary["conflict_id"] = conflict_id;
        summary["entity_type"] = conflict->entity_type;
        summary["resolution"] = resolution;
        KORVU_TRY_VOID(insert_audit(c, "resolve_conflict", "system", to_json_text(summary)));
        // Read again, so the caller sees resolved_at as the database set it.
        return c.query_optional<SyncConflictRow>(conflict_sql(), conflict_id);
    });
}

}  // namespace korvu
