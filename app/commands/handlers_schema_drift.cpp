// Schema drift of a connection profile: recording its schema as a snapshot,
// comparing the newest snapshot with the current schema, and a remediation
// guide for the drifts found.
#include <algorithm>
#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/governance/schema_drift.hpp"
#include "app/llm/drift_guide.hpp"
#include "app/memory/semantic/schema_snapshots.hpp"
#include "app/records/drift_forms.hpp"
#include "app/records/semantic_row_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "common/json.hpp"
#include "app/util/time.hpp"

namespace korvu {

namespace {

// Stores schema texts as snapshots, compares the newest one with a current schema, and asks the
// language model for advice on drifts. The caller carries data between the steps: a snapshot must
// exist before a comparison can find anything, and the drifts are handed back as text for the
// advice. The table count is only a figure beside the stored text, so JSON that does not parse, or
// has no tables array, counts as 0 and is stored all the same.
std::int64_t count_tables(std::string_view schema_json) {
    auto parsed = parse_outside_json(schema_json);
    if (!parsed || !parsed->is_object()) return 0;
    auto tables = parsed->find("tables");
    return tables != parsed->end() && tables->is_array() ? static_cast<std::int64_t>(tables->size()) : 0;
}

Result<Json> snapshot_schema(Context& ctx, const Args& args) {
    auto profile = KORVU_TRY(args.required<std::string>("profileKey"));
    auto schema = KORVU_TRY(args.required<std::string>("schemaJson"));
    const std::int64_t tables = count_tables(schema);
    auto slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **slot;
    // Spaces are replaced in the id only: "sales eu" gives an id starting with ss_sales_eu_,
    // followed by the time in milliseconds, while the row keeps the profile key as sent.
    std::string key = profile;
    std::replace(key.begin(), key.end(), ' ', '_');
    SchemaSnapshotRow row{fmt::format("ss_{}_{}", key, unix_millis_now()), profile, schema, tables, ""};
    KORVU_TRY_VOID(record_schema_snapshot(kb, row));
    // Filled in after the insert, for the answer alone; the row was handed to the store with this
    // field empty. The time is UTC, cut to whole seconds.
    row.created_at = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                                 std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    return records::encode(row);
}

Result<Json> detect_schema_drift(Context& ctx, const Args& args) {
    auto profile = KORVU_TRY(args.required<std::string>("profileKey"));
    auto current = KORVU_TRY(args.required<std::string>("currentSchemaJson"));
    std::optional<SchemaSnapshotRow> newest;
    {
        // The block ends the hold on the knowledge base before the comparison, which works on the
        // copied row.
        auto slot = KORVU_TRY(lock_kb(*ctx.app));
        newest = KORVU_TRY(newest_schema_snapshot(**slot, profile));
    }
    // With no snapshot to compare against, the answer is a report with an empty snapshot id and no
    // drifts, not an error.
    if (!newest) return records::encode(SchemaDriftReport{profile, "", false, {}});
    return records::encode(compute_schema_drift(profile, newest->snapshot_id, newest->schema_json, current));
}

Result<Json> suggest_drift_remediation(Context& ctx, const Args& args) {
    auto profile = KORVU_TRY(args.required<std::string>("profileKey"));
    auto drifts = KORVU_TRY(args.required<std::string>("driftsJson"));
    // The handle is copied and the slot released at once, so a slow model does not block other
    // commands. The copy keeps the knowledge base alive while the call uses the raw pointer, which
    // is null when none is open.
    std::shared_ptr<KnowledgeBase> kb = *ctx.app->kb->lock();
    const LlmConfig config = ctx.llm->config->snapshot();
    return Json(KORVU_TRY(llm::suggest_drift_remediation(*ctx.llm, config, profile, drifts, kb.get())));
}

}  // namespace

void register_schema_drift_commands(CommandTable& table) {
    table.add_async("snapshot_schema", snapshot_schema);
    table.add_async("detect_schema_drift", detect_schema_drift);
    table.add_async("suggest_drift_remediation", suggest_drift_remediation);
}

}  // namespace korvu
