/*
 * Takes a finished run to its catalog entry in one pass: run, pipeline spec, publish target,
 * dataset, storage, catalog client, metadata pointer, upsert. Each step needs what the one before
 * it found, and the first that cannot go on ends the pass with a variant value that says why. One
 * function turns that value into a log line, and a wrapper does the publish and the append
 * together. The installer hands the wrapper to the run lifecycle as a callback, which looks up the
 * active workspace on each call. Local tables get a small listing store over the disk; cloud
 * tables get one built from the run target's keys.
 */
#include "app/lakehouse/post_run_publish.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/lakehouse/publish.hpp"
#include "app/lakehouse/publish_storage.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/catalog/lakehouse_configs.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/pipelines/run_logs.hpp"
#include "app/memory/pipelines/runs.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/pipelines/run_lifecycle.hpp"
#include "app/records/record.hpp"
#include "app/run_targets/target_secrets.hpp"
#include "common/text.hpp"
#include "query_engine/object_store/store.hpp"

namespace korvu {

namespace {

namespace fs = std::filesystem;

//! Listing only, over the disk from "/": what the metadata discovery of a
//! local table needs. Links are not followed out of the folder walked.
class LocalListingStore final : public objstore::ObjectStore {
public:
    std::string kind() const override { return "file"; }
    const std::string& bucket() const override { return bucket_; }
    Result<void> list_each(const std::string& prefix, const std::function<bool(const objstore::ObjectMeta&)>& visit) override {
        const fs::path root = fs::path("/") / prefix;
        std::error_code ec;
        // A missing folder counts as an empty listing, as a prefix without objects does in a
        // bucket. The discovery then reports that it found no metadata file, not that the listing
        // failed.
        if (!fs::is_directory(root, ec)) return {};
        for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
             it.increment(ec)) {
            // `is_regular_file` follows links, so a link to a file would pass that test alone; the
            // second test drops it.
            if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            objstore::ObjectMeta meta;
            // Keys are relative to "/" and use forward slashes, so
            // `/data/t/metadata/v1.metadata.json` becomes `data/t/metadata/v1.metadata.json`. That
            // is the same shape as the prefix passed in, which has no leading slash.
            meta.key = it->path().lexically_relative("/").generic_string();
            // Only compared with its own kind: a padded count orders as the times do.
            const auto t = it->last_write_time(ec).time_since_epoch();
            meta.last_modified = fmt::format("{:020}", std::chrono::duration_cast<std::chrono::nanoseconds>(t).count());
            // A visitor that returns false ends the walk early, and that is a success.
            if (!visit(meta)) return {};
        }
        // A walk broken off by an error must fail as a whole: the newest metadata file could be
        // among the entries not yet seen.
        if (ec) return fail(ec.message());
        return {};
    }
    // `discover_metadata_pointer` calls nothing but `list_each`, so the other operations of the
    // interface just return an error.
    Result<objstore::ObjectMeta> head(const std::string&) override { return unsupported(); }
    Result<std::string> get(const std::string&, std::uint64_t) override { return unsupported(); }
    Result<void> put(const std::string&, const std::string&) override { return unsupported(); }
    Result<void> get_to_file(const std::string&, const std::string&, std::uint64_t) override { return unsupported(); }

private:
    static std::unexpected<Error> unsupported() { return fail("the local listing store only lists"); }
    std::string bucket_;
};

// A missing member and one that is not a string both read as an empty string, so callers cannot
// tell them apart.
std::string text_at(const Json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

//! The object store the storage options describe for `uri`.
Result<std::shared_ptr<objstore::ObjectStore>> store_from_options(std::string_view uri, const Json& options) {
    // `at` throws on a missing member. The options must therefore come from
    // `storage_credentials_for_run_target`, which puts either "s3" or "gcs" under "lakehouse"
    // whenever it succeeds.
    const Json& lake = options.at("lakehouse");
    if (auto s3 = lake.find("s3"); s3 != lake.end()) {
        if (!uri.starts_with("s3://")) return fail(fmt::format("S3 storage options cannot reach `{}`", uri));
        objstore::S3Options o{text_at(*s3, "bucket"), text_at(*s3, "region"), text_at(*s3, "access_key_id"),
                              text_at(*s3, "secret_access_key"), std::nullopt, ""};
        // The options carry a JSON null when no endpoint was configured; it fails the string test
        // and `endpoint` stays unset.
        if (auto e = s3->find("endpoint"); e != s3->end() && e->is_string()) o.endpoint = e->get<std::string>();
        return objstore::make_s3_store(o);
    }
    const Json& gcs = lake.at("gcs");
    if (!uri.starts_with("gs://") && !uri.starts_with("gcs://"))
        return fail(fmt::format("Cloud Storage options cannot reach `{}`", uri));
    return objstore::make_gcs_store({text_at(gcs, "bucket"), text_at(gcs, "service_account_input")});
}

Result<std::shared_ptr<objstore::ObjectStore>> build_store(const KnowledgeBase& kb, CredentialStore* creds,
                                                           const std::string& sink_uri, const std::string& run_target_id) {
    // A local sink returns before the run target is looked up, so no keys are restored for it.
    if (sink_uri.starts_with("file://") || sink_uri.starts_with('/')) return std::make_shared<LocalListingStore>();
    auto target = get_run_target(kb, run_target_id);
    if (!target) return fail(fmt::format("get_run_target: {}", target.error().message()));
    // The lookup has two layers: the result holds a read error, the optional inside it a row that
    // does not exist. Each gets its own message.
    if (!*target) return fail(fmt::format("run_target {} not found", run_target_id));
    // The stored configuration holds masks; the keys come back for this call only.
    RunTargetRow row = KORVU_TRY(restore_run_target_secrets(creds, std::move(**target)));
    auto config = parse_outside_json(row.config_json);
    if (!config) return fail(fmt::format("run_target.config_json parse: {}", config.error().message()));
    const Json options = KORVU_TRY(storage_credentials_for_run_target(row.kind, *config, sink_uri));
    return store_from_options(sink_uri, options);
}

PostRunFailed failed(const char* kind, std::string error) { return {kind, std::move(error)}; }

// The format name is matched without regard to ASCII case, so "Iceberg" and "ICEBERG" both work.
// No value means an unknown name, which the caller reports as `spec_malformed`.
std::optional<LakehouseTableFormat> parse_table_format(std::string_view text) {
    const std::string t = ascii_lower(text);
    if (t == "iceberg") return LakehouseTableFormat::Iceberg;
    if (t == "delta") return LakehouseTableFormat::Delta;
    if (t == "parquet") return LakehouseTableFormat::Parquet;
    return std::nullopt;
}

}  // namespace

// Maps each outcome to a level, a message and a JSON detail: debug when the spec names no target,
// info for skipped and published, error for failed. Readers of the detail must allow for its
// shape, since only published and failed carry an "event" member.
RunLogEntry post_run_publish_log_entry(const PostRunPublishOutcome& outcome) {
    struct Visit {
        RunLogEntry operator()(const PostRunNoPublishTarget&) const {
            return {"debug", "publish_skipped: no publish_target on spec", "{}"};
        }
        RunLogEntry operator()(const PostRunSkipped& s) const {
            return {"info", "publish_skipped: " + s.reason, to_json_text(Json{{"reason", s.reason}})};
        }
        RunLogEntry operator()(const PostRunPublished& p) const {
            // An absent version token is written as JSON null, so the member is there for every
            // published entry.
            return {"info", fmt::format("publish_succeeded: {} \u2192 {} ({})", p.table, p.pointer, p.catalog_kind),
                    to_json_text(Json{{"event", "publish_succeeded"},
                                      {"table", p.table},
                                      {"pointer", p.pointer},
                                      {"catalog_kind", p.catalog_kind},
                                      {"version_token", p.version_token ? Json(*p.version_token) : Json()}})};
        }
        RunLogEntry operator()(const PostRunFailed& f) const {
            return {"error", fmt::format("publish_failed ({}): {}", f.kind, f.error),
                    to_json_text(Json{{"event", "publish_failed"}, {"kind", f.kind}, {"error", f.error}})};
        }
    };
    // `std::visit` needs an overload for each alternative, so a new outcome type does not compile
    // until it has its log line here.
    return std::visit(Visit{}, outcome);
}

// A chain of early returns: nothing is sent to the catalog until the last step. Conditions that
// merely leave nothing to publish are skipped, while broken lookups and bad specs are failures
// with a kind.
PostRunPublishOutcome publish_run_output_to_catalog(const KnowledgeBase& kb, CredentialStore* creds,
                                                    std::string_view workspace_id, std::string_view run_id) {
    auto run = get_pipeline_run(kb, run_id);
    if (!run) return failed("pipeline_not_found", fmt::format("get_pipeline_run: {}", run.error().message()));
    if (!*run) return failed("pipeline_not_found", fmt::format("pipeline_run {} not found", run_id));
    auto spec = get_pipeline_spec(kb, (*run)->pipeline_id);
    if (!spec) return failed("pipeline_not_found", fmt::format("get_pipeline_spec: {}", spec.error().message()));
    if (!*spec) return failed("pipeline_not_found", fmt::format("pipeline_spec {} not found", (*run)->pipeline_id));
    auto target = parse_publish_target_spec((*spec)->spec_json);
    if (!target) return failed("spec_malformed", target.error().message());
    // Checked before the dataset and storage are touched, so a pipeline that does not publish ends
    // here with no further lookups.
    if (!*target) return PostRunNoPublishTarget{};
    // `parse_publish_target_spec` yields just the target, so the text is parsed again to reach the
    // top-level `target_dataset_id`.
    auto doc = parse_outside_json((*spec)->spec_json);
    if (!doc) return failed("spec_malformed", fmt::format("spec_json reparse: {}", doc.error().message()));
    // The `contains` test has to come first: `operator[]` on a mutable JSON object would insert a
    // null member for a missing key.
    const Json* dataset_id = doc->is_object() && doc->contains("target_dataset_id") ? &(*doc)["target_dataset_id"] : nullptr;
    if (!dataset_id || !dataset_id->is_string()) return PostRunSkipped{"spec has no target_dataset_id; nothing to publish"};
    const std::string ds = dataset_id->get<std::string>();
    auto dataset = get_catalog_dataset(kb, ds);
    if (!dataset || !*dataset) return failed("dataset_not_found", fmt::format("catalog_datasets row {} not found", ds));
    const std::string sink_uri = (*dataset)->sink_uri;
    if (trim_unicode_ws(sink_uri).empty())
        return PostRunSkipped{fmt::format("dataset {} has no sink_uri yet; cannot publish", ds)};
    // This applies to local sinks as well, because it runs before `build_store` looks at the
    // scheme.
    if (!(*run)->run_target_id)
        return PostRunSkipped{"pipeline_run has no run_target_id; cannot resolve storage credentials"};
    auto store = build_store(kb, creds, sink_uri, *(*run)->run_target_id);
    if (!store) return failed("storage_build", store.error().message());
    const std::string key_prefix = parse_storage_uri(sink_uri);
    auto row = get_lakehouse_catalog_config_by_name(kb, workspace_id, (*target)->catalog_config_name);
    if (!row) return failed("catalog_config_not_found", fmt::format("resolve catalog config: {}", row.error().message()));
    if (!*row)
        return failed("catalog_config_not_found", fmt::format("no lakehouse_catalog_configs row named `{}` in workspace `{}`",
                                                              (*target)->catalog_config_name, workspace_id));
    auto config_text = named_catalog_config_text(**row, creds);
    if (!config_text)
        return failed("catalog_config_not_found", fmt::format("resolve catalog config: {}", config_text.error().message()));
    auto kind = parse_lakehouse_catalog_kind((*row)->kind);
    if (!kind) return failed("catalog_config_not_found", fmt::format("unknown catalog kind `{}`", (*row)->kind));
    auto client = build_lakehouse_catalog_client(*kind, *config_text);
    if (!client) return failed("catalog_publish", client.error().display());
    auto format = parse_table_format((*target)->format);
    if (!format) return failed("spec_malformed", fmt::format("unknown publish format `{}`", (*target)->format));
    std::string location = sink_uri;
    while (!location.empty() && location.back() == '/') location.pop_back();
    auto pointer = discover_metadata_pointer((*target)->metadata_pointer, *format, location, key_prefix, store->get());
    if (!pointer) return failed("discovery", pointer.error().message());
    LakehouseTableSpec table{{(*target)->catalog, (*target)->database, (*target)->table}, *format, location, *pointer, {}, {}};
    auto published = (*client)->upsert_table(table);
    if (!published) return failed("catalog_publish", published.error().display());
    // The entry is filled from the handle the catalog returned, not from the spec that was sent,
    // so the log shows what the catalog reports.
    return PostRunPublished{lakehouse_table_display(published->id), published->metadata_pointer,
                            std::string((*client)->kind()), published->version_token};
}

PostRunPublishOutcome run_post_run_publish(const KnowledgeBase& kb, CredentialStore* creds, std::string_view workspace_id,
                                           std::string_view run_id) {
    PostRunPublishOutcome outcome = publish_run_output_to_catalog(kb, creds, workspace_id, run_id);
    const RunLogEntry entry = post_run_publish_log_entry(outcome);
    (void)append_pipeline_run_log(kb, run_id, entry.level, entry.message, entry.detail_json);
    // The outcome is returned as it was even when the append failed, so the caller still learns
    // how the publish went.
    return outcome;
}

void install_post_run_publisher(std::shared_ptr<CredentialStore> store) {
    // The callback captures the shared pointer by value, which keeps the credential store alive
    // for as long as the callback exists; `store.get()` below relies on that.
    set_post_run_publisher([store](const KnowledgeBase& kb, std::string_view run_id) {
        // Looked up on each run and not at installation, so a later change of the active workspace
        // takes effect. A failed lookup still leaves a log line, because the usual path that
        // writes one is not reached.
        auto workspace = get_active_workspace_id(kb);
        if (!workspace) {
            const RunLogEntry entry = post_run_publish_log_entry(PostRunFailed{
                "catalog_config_not_found", fmt::format("resolve catalog config: {}", workspace.error().message())});
            (void)append_pipeline_run_log(kb, run_id, entry.level, entry.message, entry.detail_json);
            return;
        }
        run_post_run_publish(kb, store.get(), *workspace, run_id);
    });
}

}  // namespace korvu
