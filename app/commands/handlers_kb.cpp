// The page's documents kept in the knowledge base (application and workspace
// preferences, style profiles), the schema-bound data profile and insight
// catalog, and the data catalog: datasets, published assets, ingest
// registrations and the bronze registration of the active engine's tables.
//
// Every command holds the knowledge-base slot from its first statement to its
// last. Commands that also need the active engine take it first and copy the
// handle: no slot is held while the engine works.
#include <fmt/format.h>

#include "app/analytics/profiling.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/active_engine.hpp"
#include "app/llm/tool_text.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/mcp/allowlist.hpp"
#include "app/memory/llm/cache.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/logging.hpp"
#include "app/records/answer_forms.hpp"
#include "app/records/forms_profile.hpp"
#include "app/records/input_forms.hpp"
#include "app/records/insight_catalog.hpp"
#include "app/records/record.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/util/connection_inputs.hpp"
#include "common/digest.hpp"
#include "app/util/query_limits.hpp"

namespace korvu {

namespace {

// Turns commands from the page into calls on the knowledge base: a handler reads its arguments,
// takes the slot, calls the store and encodes the result as JSON. Where a workspace can be named,
// leaving it out selects the active one. The schema-bound documents are keyed by the SHA-256 of
// the schema text, and the insight catalog is built from the stored data profile, so profiling has
// to come first for the same text. Sampling for that profile passes through CappedSampler, which
// turns a capped or unreadable engine answer into a failure. Bronze registration works table by
// table and reports failures instead of stopping at the first.
constexpr std::string_view kLogTarget = "korvu_desktop::kb";
// Absent text becomes JSON null while a stored empty text stays a string, so the page can tell the
// two apart. Stored documents go out as JSON strings holding their text; they are not parsed into
// objects here.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

template <class Row>
Json row_array(const std::vector<Row>& rows) {
    // Created as an array explicitly because a default Json is null: with no rows the page still
    // receives [] and can loop over it.
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(records::encode(r));
    return out;
}

// --- Preferences and style profiles -------------------------------------------

Result<Json> get_app_preferences_cmd(Context& ctx, const Args&) {
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    // The reference points into what the slot guards, so it must not outlive `slot`. The other
    // handlers that lock use the same pair of lines.
    const KnowledgeBase& kb = **slot;
    return optional_text(KORVU_TRY(get_app_preferences(kb)));
}

Result<Json> update_app_preferences_cmd(Context& ctx, const Args& args) {
    // The argument is read before the slot is taken, so a call with a missing payload fails
    // without waiting for the knowledge base. The text is passed on as sent; this command does not
    // check its form.
    auto payload = KORVU_TRY(args.required<std::string>("payload"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    KORVU_TRY_VOID(update_app_preferences(kb, payload));
    return Json(nullptr);
}

// Returns the value the store gives for the save, unlike the delete and set-active commands, which
// answer null on success.
Result<Json> save_workspace_preference_cmd(Context& ctx, const Args& args) {
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto payload = KORVU_TRY(args.required<std::string>("payload"));
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // Resolved under the same hold of the slot as the write below, so no other command holding the
    // slot can switch the active workspace between the two steps.
    const auto ws = KORVU_TRY(workspace_or_active(kb, workspace));
    return Json(KORVU_TRY(save_workspace_preference(kb, ws, name, payload)));
}

Result<Json> list_workspace_preferences_cmd(Context& ctx, const Args& args) {
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    const auto ws = KORVU_TRY(workspace_or_active(kb, workspace));
    return row_array(KORVU_TRY(list_workspace_preferences(kb, ws)));
}

Result<Json> delete_workspace_preference_cmd(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("id"));
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    const auto ws = KORVU_TRY(workspace_or_active(kb, workspace));
    // The id travels with the resolved workspace. When the page leaves out workspaceId, the
    // deletion is addressed to the active workspace, whichever one the id was listed from.
    KORVU_TRY_VOID(delete_workspace_preference(kb, ws, id));
    return Json(nullptr);
}

Result<Json> set_active_workspace_preference_cmd(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("id"));
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    const auto ws = KORVU_TRY(workspace_or_active(kb, workspace));
    KORVU_TRY_VOID(set_active_workspace_preference(kb, ws, id));
    return Json(nullptr);
}

// Style profiles take no workspace argument here or in the three commands below; they are
// addressed by name or id alone.
Result<Json> list_style_profiles_cmd(Context& ctx, const Args&) {
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return row_array(KORVU_TRY(list_style_profiles(kb)));
}

Result<Json> save_style_profile_cmd(Context& ctx, const Args& args) {
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto payload = KORVU_TRY(args.required<std::string>("payload"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return Json(KORVU_TRY(save_style_profile(kb, name, payload)));
}

Result<Json> delete_style_profile_cmd(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("id"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    KORVU_TRY_VOID(delete_style_profile(kb, id));
    return Json(nullptr);
}

Result<Json> set_active_style_profile_cmd(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("id"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    KORVU_TRY_VOID(set_active_style_profile(kb, id));
    return Json(nullptr);
}

// --- Data profile, insight catalog, semantic model ------------------------------

//! The active engine seen through the normal time-out and result caps: the
//! profiler's sampling queries are the system's own SQL, so they run under the
//! same limits as a user's, on the engine's read-only run. A cap that cuts the
//! sample counts as a failed sample, which the profiler turns into that table's note.
class CappedSampler final : public QueryEngine {
public:
    // The engine must not be null, since the calls below go straight through it. The one caller
    // checks its snapshot before building the sampler.
    explicit CappedSampler(std::shared_ptr<QueryEngine> inner) : inner_(std::move(inner)) {}

    // Runs the SQL under the limits, then rebuilds a QueryResult from the JSON text that comes
    // back. Each way of failing, whether an engine error, a cap or an unexpected shape, returns
    // through fail, so the profiler never sees a partial sample.
    Result<QueryResult> execute_query(std::string_view sql) override {
        auto outcome = run_system_query_with_limits(inner_, sql);
        if (!outcome) return fail(outcome.error().message);
        // Checked before parsing: a cut sample would otherwise look like a complete, smaller table
        // and skew the profile's figures. The fallback text serves when the limiter gives no
        // reason.
        if (outcome->truncated) return fail(outcome->truncation_reason.value_or("the sample passed a result cap"));
        // With exceptions off, malformed text yields a discarded value rather than a throw. That
        // value is not an object, so it falls into the same failure as a wrong shape.
        const Json answer = Json::parse(outcome->json, nullptr, /*allow_exceptions=*/false);
        const auto columns = answer.is_object() ? answer.find("columns") : answer.end();
        const auto rows = answer.is_object() ? answer.find("rows") : answer.end();
        // The order matters: the iterators are dereferenced for is_array only after the object and
        // end() tests have passed. Both keys are required, so {"columns":[]} without rows is a
        // failure, while empty arrays for both give a valid empty result.
        if (!answer.is_object() || columns == answer.end() || rows == answer.end() || !columns->is_array() ||
            !rows->is_array())
            return fail("the engine's sample could not be read");
        QueryResult result;
        // A column name that is not a string is kept as its JSON text, so a numeric name 7 becomes
        // "7". Every column therefore keeps its position and the row cells still line up with the
        // names.
        for (const auto& c : *columns) result.columns.push_back(c.is_string() ? c.get<std::string>() : c.dump());
        for (const auto& r : *rows) {
            // One row of the wrong shape rejects the whole sample, rows already copied included,
            // because the local result is dropped on return.
            if (!r.is_array()) return fail("the engine's sample could not be read");
            result.rows.emplace_back(r.begin(), r.end());
        }
        // Counted from the rows actually copied, not taken from a figure in the engine's answer.
        result.row_count = result.rows.size();
        return result;
    }
    // Goes directly to the engine; the limits of execute_query are not applied on this path.
    Result<SchemaInfo> fetch_schema() override { return inner_->fetch_schema(); }
    std::optional<std::string_view> engine_kind_name() const override { return inner_->engine_kind_name(); }

private:
    // Shared ownership keeps the engine alive for as long as the sampler exists, even if another
    // engine becomes the active one during profiling.
    std::shared_ptr<QueryEngine> inner_;
};

// Takes a finished signature, whereas the profile and catalog commands take the schema text and
// hash it themselves. Sending schema text here would look up the wrong key.
Result<Json> get_semantic_model_for_signature_cmd(Context& ctx, const Args& args) {
    auto signature = KORVU_TRY(args.required<std::string>("schemaSignature"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return optional_text(KORVU_TRY(kb.get_semantic_model_for_signature(signature)));
}

Result<Json> get_data_profile_cmd(Context& ctx, const Args& args) {
    // The signature is of the text exactly as sent: one added blank is another schema.
    const auto signature = sha256_hex(KORVU_TRY(args.required<std::string>("schemaJson")));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // Null means that no profile is stored under this digest; it is an answer, not an error.
    return optional_text(KORVU_TRY(kb.get_data_profile_for_signature(signature)));
}

// Only reads what build_insight_catalog stored; it never builds. The text must match the one used
// for building byte for byte, since the lookup key is its digest.
Result<Json> get_insight_catalog_cmd(Context& ctx, const Args& args) {
    const auto signature = sha256_hex(KORVU_TRY(args.required<std::string>("schemaJson")));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return optional_text(KORVU_TRY(kb.get_insight_catalog_for_signature(signature)));
}

// Samples the active engine, then stores the profile under the schema's digest and returns the
// same text. The schema comes from the caller and is not compared here with the engine's own.
Result<Json> profile_data_source_cmd(Context& ctx, const Args& args) {
    auto schema_json = KORVU_TRY(args.required<std::string>("schemaJson"));
    // Leaving out the options gives the defaults of DataProfileOptions; options that are sent
    // replace them as a whole.
    auto options = KORVU_TRY(args.optional<DataProfileOptions>("options")).value_or(DataProfileOptions{});
    const auto signature = sha256_hex(schema_json);

    std::shared_ptr<QueryEngine> engine = ctx.app->engine->snapshot();
    if (!engine) return fail("No engine configured. Please configure a data source first.");
    // After this move the local `engine` is empty, so anything added below must reach the engine
    // through the sampler.
    CappedSampler sampler(std::move(engine));
    const auto profile = KORVU_TRY(analytics::profile_columns(
        schema_json, signature, sampler,
        analytics::ProfilingOptions{options.max_tables, options.max_columns_per_table, options.sample_rows}));
    // One string serves both the store and the answer, so the page sees exactly what a later
    // get_data_profile returns, until the profile is written again.
    std::string payload = records::serialize_data_profile_pretty(profile);

    // Taken only now because sampling can be slow. Two runs for one schema may therefore overlap,
    // and the one that writes last decides the stored profile.
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    KORVU_TRY_VOID(kb.upsert_data_profile(payload, signature));
    // The move has to come after the upsert, which still needs the text. A failed write returns
    // above, so the page gets no profile that was not stored.
    return Json(std::move(payload));
}

Result<Json> build_insight_catalog_cmd(Context& ctx, const Args& args) {
    auto schema_json = KORVU_TRY(args.required<std::string>("schemaJson"));
    const auto signature = sha256_hex(schema_json);
    // The slot stays held from reading the profile to writing the catalog, so
    // the catalog is built from the profile that is stored when it is written.
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    const auto profile = KORVU_TRY(kb.get_data_profile_for_signature(signature));
    // Profiling is not started from here: it needs the engine, and this command holds the slot
    // throughout. The caller runs profile_data_source with the identical schema text and tries
    // again.
    if (!profile) return fail("No data profile found for this schema. Run 'profile_data_source' first.");
    // Works from the stored profile text together with the schema, so no query reaches the engine.
    const auto catalog = KORVU_TRY(records::insight_catalog_from_profiles(schema_json, signature, *profile));
    std::string payload = records::serialize_insight_catalog_pretty(catalog);
    KORVU_TRY_VOID(kb.upsert_insight_catalog(payload, signature));
    return Json(std::move(payload));
}

// --- Catalog datasets, published assets, ingest registrations -------------------

Result<Json> list_catalog_datasets_cmd(Context& ctx, const Args& args) {
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    auto layer = KORVU_TRY(args.optional<std::string>("layer"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // Only an absent limit becomes 200; a sent one, 0 included, goes to the store as it is. An
    // absent layer is likewise passed on as an empty optional. The other lists with a limit use
    // the same default.
    return row_array(KORVU_TRY(list_catalog_datasets(kb, layer, limit.value_or(200))));
}

Result<Json> upsert_catalog_dataset_cmd(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<CatalogDatasetInput>("dataset"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(upsert_catalog_dataset(kb, input)));
}

Result<Json> delete_catalog_dataset_cmd(Context& ctx, const Args& args) {
    auto dataset_id = KORVU_TRY(args.required<std::string>("datasetId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return Json(KORVU_TRY(delete_catalog_dataset(kb, dataset_id)));
}

Result<Json> set_catalog_engine_binding_cmd(Context& ctx, const Args& args) {
    auto dataset_id = KORVU_TRY(args.required<std::string>("datasetId"));
    // Optional on purpose: leaving it out hands the store an empty optional instead of failing the
    // command.
    auto engine_table = KORVU_TRY(args.optional<std::string>("engineTable"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    KORVU_TRY_VOID(set_catalog_engine_binding(kb, dataset_id, engine_table));
    return Json(nullptr);
}

Result<Json> list_published_assets_cmd(Context& ctx, const Args& args) {
    auto dataset_id = KORVU_TRY(args.optional<std::string>("datasetId"));
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return row_array(KORVU_TRY(list_published_assets(kb, dataset_id, limit.value_or(200))));
}

Result<Json> upsert_published_asset_cmd(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<PublishedAssetInput>("asset"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // The answer is the encoded result of the store's upsert rather than an echo of the input.
    return records::encode(KORVU_TRY(upsert_published_asset(kb, input)));
}

Result<Json> upsert_ingest_registration_cmd(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<IngestRegistrationInput>("registration"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return records::encode(KORVU_TRY(upsert_ingest_registration(kb, input)));
}

Result<Json> list_ingest_registrations_cmd(Context& ctx, const Args& args) {
    auto dataset_id = KORVU_TRY(args.optional<std::string>("datasetId"));
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    return row_array(KORVU_TRY(list_ingest_registrations(kb, dataset_id, limit.value_or(200))));
}

// --- Bronze registration ----------------------------------------------------------

//! The public configuration of the active profile, the context of the source
//! URIs; none when there is no such profile or it cannot be listed.
std::optional<std::string> active_profile_config(const KnowledgeBase& kb, const std::string& profile_key) {
    // A failed lookup of the active workspace does not end the registration; the listing below
    // then runs with an empty id.
    auto workspace = get_active_workspace_id(kb);
    const std::string ws = workspace ? *workspace : std::string();
    auto profiles = list_connection_profiles(kb, ws);
    if (!profiles) {
        KORVU_LOG_WARN(kLogTarget,
                       "register_bronze_datasets: list_connection_profiles failed — bronze registration will lose "
                       "connection-profile context workspace_id={} error={}",
                       ws, profiles.error().message());
        // The caller continues without a context, which makes this a loss of detail in the source
        // URIs and not a failed command. The warning above is its only trace, as the report has no
        // entry for it.
        return std::nullopt;
    }
    // The first profile with the key wins. Finding none ends in the same empty result as a failed
    // listing, but without a warning.
    for (const auto& p : *profiles)
        if (p.profile_key == profile_key) return p.public_config_json;
    return std::nullopt;
}

// Lists the engine's tables first, then under the slot adds a bronze row for each one not yet in
// the catalog. Once the loop starts the command succeeds even if every table fails, so callers
// must read the report's errors. Running it again is harmless to rows already written, as they
// count as present.
Result<Json> auto_register_bronze_cmd(Context& ctx, const Args&) {
    std::shared_ptr<QueryEngine> engine = ctx.app->engine->snapshot();
    if (!engine) return fail("No active engine — connect to a data source first.");
    // Registration writes one row per table name: the columns are not read.
    auto schema = fetch_table_names_bounded(engine, query_limits_from_env().timeout_ms);
    if (!schema) return fail(fmt::format("schema introspection failed: {}", schema.error().message()));
    // The kind stated with the schema takes precedence, and the engine's own name is asked for
    // only when that is absent. Both may be missing, in which case the URIs and the report are
    // made with no kind.
    std::optional<std::string> kind = schema->engine_kind;
    if (!kind)
        if (auto name = engine->engine_kind_name()) kind = std::string(*name);
    // The key is copied and the temporary from lock() ends with this statement, so the session is
    // not kept locked while waiting for the knowledge base.
    const std::optional<std::string> profile_key = ctx.app->session->lock()->active_profile_key;

    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    std::optional<std::string> context;
    if (profile_key) context = active_profile_config(kb, *profile_key);

    BronzeAutoRegistrationReport report;
    report.profile_key = profile_key;
    report.engine_kind = kind;
    // One connection for the whole run; each row still commits on its own,
    // so the tables written before a failure stay written.
    auto conn = KORVU_TRY(kb.connection());
    // Each table ends in exactly one place: registered, already_present or errors. With five
    // tables, two in the catalog and one failing to write, the report shows 2 registered, 2
    // already present and 1 error.
    for (const auto& table : schema->tables) {
        const std::string dataset_id = dataset_id_from_name(table.name);
        // Present means present under this id in any zone: such a row is
        // counted and never rewritten, whatever layer or history it has.
        auto existing = catalog_detail::get_catalog_dataset(*conn, dataset_id);
        // A failed lookup does not prove that the row is absent. Going on to the upsert could
        // rewrite an existing dataset, so the table is reported and skipped.
        if (!existing) {
            report.errors.push_back(fmt::format("{}: {}", table.name, existing.error().message()));
            continue;
        }
        if (*existing) {
            // Two table names that give the same id also end here: once the first is written, the
            // second finds its row and is counted as present.
            ++report.already_present;
            continue;
        }
        // Built afresh for each table, so no field carries over from the one before; fields not
        // set below keep their defaults.
        CatalogDatasetInput input;
        input.dataset_id = dataset_id;
        input.name = table.name;
        input.layer = "bronze";
        // Kept in the input because the report entry below repeats it, so the page is shown the
        // URI that was handed to the store.
        input.sink_uri = connection_source_uri(kind, context, table.name);
        auto written = catalog_detail::upsert_catalog_dataset(*conn, input);
        if (!written) {
            report.errors.push_back(fmt::format("{}: {}", table.name, written.error().message()));
            continue;
        }
        // Reached only after a successful write, so an entry in this list stands for a row that
        // was stored.
        report.registered.push_back(RegisteredBronzeDataset{dataset_id, table.name, input.sink_uri});
    }
    return records::encode(report);
}

// --- Workspace MCP allowlist ------------------------------------------------------

Result<Json> list_workspace_mcp_allowlist_cmd(Context& ctx, const Args& args) {
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // An absent workspaceId means the active workspace, as in the preference commands; the two
    // commands below resolve it the same way, so listing and changing act on the same allowlist.
    const auto ws = KORVU_TRY(workspace_or_active(kb, workspace));
    return row_array(KORVU_TRY(list_workspace_mcp_allowlist(kb, ws, limit.value_or(200))));
}

Result<Json> upsert_workspace_mcp_allowlist_cmd(Context& ctx, const Args& args) {
    auto pattern = KORVU_TRY(args.required<std::string>("hostPattern"));
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    const auto ws = KORVU_TRY(workspace_or_active(kb, workspace));
    // The pattern is passed on as typed, and the page gets back the encoded result of the store's
    // call.
    return records::encode(KORVU_TRY(upsert_workspace_mcp_allowlist(kb, ws, pattern)));
}

Result<Json> delete_workspace_mcp_allowlist_cmd(Context& ctx, const Args& args) {
    auto entry = KORVU_TRY(args.required<std::int64_t>("entryId"));
    auto workspace = KORVU_TRY(args.optional<std::string>("workspaceId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    const auto ws = KORVU_TRY(workspace_or_active(kb, workspace));
    // Answers with the store's own result, where delete_workspace_preference answers null.
    return Json(KORVU_TRY(delete_workspace_mcp_allowlist(kb, ws, entry)));
}

}  // namespace

// The handlers have internal linkage, so this table is their only way out: one that is not added
// here cannot be called. The strings are the names callers use and may differ from the function,
// as auto_register_bronze_from_active_engine does, so renaming a function is local while changing
// a string breaks its callers.
void register_kb_commands(CommandTable& table) {
    table.add_async("get_app_preferences", get_app_preferences_cmd);
    table.add_async("update_app_preferences", update_app_preferences_cmd);
    table.add_async("save_workspace_preference", save_workspace_preference_cmd);
    table.add_async("list_workspace_preferences", list_workspace_preferences_cmd);
    table.add_async("delete_workspace_preference", delete_workspace_preference_cmd);
    table.add_async("set_active_workspace_preference", set_active_workspace_preference_cmd);
    table.add_async("list_style_profiles", list_style_profiles_cmd);
    table.add_async("save_style_profile", save_style_profile_cmd);
    table.add_async("delete_style_profile", delete_style_profile_cmd);
    table.add_async("set_active_style_profile", set_active_style_profile_cmd);
    table.add_async("profile_data_source", profile_data_source_cmd);
    table.add_async("get_data_profile", get_data_profile_cmd);
    table.add_async("build_insight_catalog", build_insight_catalog_cmd);
    table.add_async("get_insight_catalog", get_insight_catalog_cmd);
    table.add_async("get_semantic_model_for_signature", get_semantic_model_for_signature_cmd);
    table.add_async("list_catalog_datasets", list_catalog_datasets_cmd);
    table.add_async("upsert_catalog_dataset", upsert_catalog_dataset_cmd);
    table.add_async("delete_catalog_dataset", delete_catalog_dataset_cmd);
    table.add_async("set_catalog_engine_binding", set_catalog_engine_binding_cmd);
    table.add_async("list_published_assets", list_published_assets_cmd);
    table.add_async("upsert_published_asset", upsert_published_asset_cmd);
    table.add_async("upsert_ingest_registration", upsert_ingest_registration_cmd);
    table.add_async("list_ingest_registrations", list_ingest_registrations_cmd);
    table.add_async("auto_register_bronze_from_active_engine", auto_register_bronze_cmd);
    table.add_async("list_workspace_mcp_allowlist", list_workspace_mcp_allowlist_cmd);
    table.add_async("upsert_workspace_mcp_allowlist", upsert_workspace_mcp_allowlist_cmd);
    table.add_async("delete_workspace_mcp_allowlist", delete_workspace_mcp_allowlist_cmd);
}

}  // namespace korvu
