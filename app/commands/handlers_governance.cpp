// The governance records as the page keeps them: policy tags and their
// dataset assignments, masking transforms and access grants (recorded, not
// enforced), the lineage coverage of published assets, the governance
// catalog export, and the catalog bindings of the semantic model.
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/commands/jobs_frame.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/kb_time.hpp"
#include "app/memory/operator/governance.hpp"
#include "app/records/operator_row_forms.hpp"
#include "app/records/store_forms.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

using jobs::limit_arg;

// Records governance data and reports on it. The tag, transform and grant commands read their
// arguments, then ask for the knowledge base and pass the values to one store call. The export
// gathers several kinds of record from one read and is refused while an asset lacks publish
// lineage. The binding merge hands the store a function that makes the new model text from the
// old, so the reading and writing of the model stay inside one store call.
constexpr std::int64_t kDefaultListLimit = 200;

// --- Policy tags and assignments ------------------------------------------------

Result<Json> upsert_policy_tag_cmd(Context& ctx, const Args& args) {
    auto tag_id = KORVU_TRY(args.required<std::string>("tagId"));
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto description = KORVU_TRY(args.optional<std::string>("description"));
    // The arguments are read first, so a call with a missing or wrong one fails before the
    // knowledge base is asked for.
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(upsert_policy_tag(*kb, tag_id, name, description)));
}

Result<Json> list_policy_tags_cmd(Context& ctx, const Args& args) {
    auto limit = KORVU_TRY(limit_arg(args, kDefaultListLimit));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(list_policy_tags(*kb, limit)));
}

Result<Json> assign_dataset_policy_tag_cmd(Context& ctx, const Args& args) {
    auto dataset_id = KORVU_TRY(args.required<std::string>("datasetId"));
    auto tag_id = KORVU_TRY(args.required<std::string>("tagId"));
    // The column is optional; when absent, the assignment is passed on with no column name.
    auto column_name = KORVU_TRY(args.optional<std::string>("columnName"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    KORVU_TRY_VOID(assign_dataset_policy_tag(*kb, dataset_id, tag_id, column_name));
    return Json(nullptr);
}

Result<Json> list_dataset_policy_tags_cmd(Context& ctx, const Args& args) {
    auto dataset_id = KORVU_TRY(args.required<std::string>("datasetId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(list_dataset_policy_tags(*kb, dataset_id)));
}

// --- Masking transforms and access grants ------------------------------------------

Result<Json> upsert_masking_transform_cmd(Context& ctx, const Args& args) {
    MaskingTransformWrite w;
    w.transform_id = KORVU_TRY(args.required<std::string>("transformId"));
    w.name = KORVU_TRY(args.required<std::string>("name"));
    w.technique = KORVU_TRY(args.required<std::string>("technique"));
    // The configuration is taken as text and is not parsed in this handler.
    w.config_json = KORVU_TRY(args.required<std::string>("configJson"));
    w.pipeline_id = KORVU_TRY(args.optional<std::string>("pipelineId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(upsert_masking_transform(*kb, w)));
}

Result<Json> list_masking_transforms_cmd(Context& ctx, const Args& args) {
    auto limit = KORVU_TRY(limit_arg(args, kDefaultListLimit));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(list_masking_transforms(*kb, limit)));
}

Result<Json> upsert_acl_grant_cmd(Context& ctx, const Args& args) {
    AclGrantRow g;
    g.grant_id = KORVU_TRY(args.required<std::string>("grantId"));
    g.scope = KORVU_TRY(args.required<std::string>("scope"));
    g.scope_id = KORVU_TRY(args.required<std::string>("scopeId"));
    g.principal = KORVU_TRY(args.required<std::string>("principal"));
    g.level = KORVU_TRY(args.required<std::string>("level"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(upsert_acl_grant(*kb, g)));
}

Result<Json> list_acl_grants_cmd(Context& ctx, const Args& args) {
    // The two filters are read separately, and either may be missing; the store call receives them
    // as they are.
    auto scope = KORVU_TRY(args.optional<std::string>("scope"));
    auto scope_id = KORVU_TRY(args.optional<std::string>("scopeId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(list_acl_grants(*kb, scope, scope_id)));
}

// --- Lineage coverage and the catalog export ------------------------------------------

Result<Json> check_lineage_coverage_cmd(Context& ctx, const Args&) {
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    return records::encode(KORVU_TRY(check_lineage_coverage(*kb)));
}

// The export documents a governed state: an asset published without a
// recorded publish step would be missing from it, so none is exported until
// every asset has one.
Result<void> every_asset_has_publish_lineage(const std::vector<LineageCoverageEntry>& coverage) {
    // All lacking assets are collected before failing, so one message names them all. With assets
    // a, b and c where only a has lineage, it reports 2 and lists b, c.
    std::vector<std::string> lacking;
    for (const auto& entry : coverage)
        if (!entry.has_publish_lineage) lacking.push_back(entry.asset_id);
    // An empty coverage list also passes, so a store without published assets can still be
    // exported.
    if (lacking.empty()) return {};
    return fail(fmt::format("{} asset(s) lack publish lineage \u2014 run pipelines first: {}", lacking.size(),
                            fmt::join(lacking, ", ")));
}

Result<Json> export_governance_catalog_cmd(Context& ctx, const Args&) {
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    // The check is handed to the read instead of being run on its outcome. Its error comes back
    // through this call, and then no document is built.
    auto rows = KORVU_TRY(read_governance_export(*kb, every_asset_has_publish_lineage));
    GovernanceCatalogExport doc;
    // The lists are moved out of rows, so rows must not be used for them after this point.
    doc.datasets = std::move(rows.datasets);
    doc.policy_tag_assignments = std::move(rows.assignments);
    doc.masking_transforms = std::move(rows.masking_transforms);
    doc.acl_grants = std::move(rows.acl_grants);
    doc.lineage_coverage = std::move(rows.coverage);
    // The time is taken after the read has finished and is written in UTC.
    doc.captured_at = rfc3339_utc(std::chrono::system_clock::now());
    return records::encode(doc);
}

// --- The semantic model ---------------------------------------------------------------

Result<Json> get_semantic_model_cmd(Context& ctx, const Args&) {
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    auto payload = KORVU_TRY(kb->get_semantic_model());
    // Having no stored model is a normal state and answers null, not an error.
    return payload ? Json(std::move(*payload)) : Json(nullptr);
}

constexpr std::string_view kDatasetIdsKey = "catalog_dataset_ids";

// The model to merge into. A stored text that is not JSON is dropped for a
// fresh model, as the semantic layer would rebuild it anyway; one nested too
// deep to read safely is refused rather than dropped, since it may well be
// a real model.
Result<Json> base_model(const std::optional<std::string>& stored) {
    const Json fresh = {{"version", 1}};
    if (!stored) return fresh;
    auto parsed = parse_outside_json(*stored);
    if (!parsed) {
        // Parsing fails both for broken text and for text nested too deep, so the depth is tested
        // separately to tell them apart. Returning fresh in the deep case would overwrite the
        // stored model with an almost empty one.
        if (json_nests_deeper_than(*stored, kMaxOutsideJsonDepth)) return fail(std::move(parsed).error());
        return fresh;
    }
    // A stored JSON null becomes an empty object, without the version key that a fresh model has.
    if (parsed->is_null()) return Json::object();
    // A stored array, number or string is valid JSON but has no keys to merge into. The error ends
    // the merge before a new text is made.
    if (!parsed->is_object()) return fail("semantic model payload is not a JSON object");
    return std::move(*parsed);
}

Result<std::string> merge_dataset_ids(const std::optional<std::string>& stored,
                                      const std::vector<std::string>& dataset_ids, bool replace) {
    // Only the dataset id list is rewritten; the other keys of an existing model are carried into
    // the new text. With stored ids [a, b] and incoming [" b ", "c", ""], the result is [a, b, c],
    // or [b, c] when replace is set.
    Json model = KORVU_TRY(base_model(stored));
    std::vector<std::string> merged;
    // A missing list, or one that is not an array, counts as empty, and entries that are not
    // strings are dropped. Stored ids are taken as they stand: they are neither trimmed nor
    // compared with each other.
    if (!replace)
        if (auto it = model.find(kDatasetIdsKey); it != model.end() && it->is_array())
            for (const auto& id : *it)
                if (id.is_string()) merged.push_back(id.get<std::string>());
    for (const auto& raw : dataset_ids) {
        // The view points into raw, which lives for this pass of the loop; emplace_back below
        // makes the copy that is kept.
        const std::string_view id = trim_unicode_ws(raw);
        // Ids that are blank after trimming are skipped, and so are ones already in the list,
        // including repeats within the incoming ids. The first occurrence keeps its place, so the
        // order stays stable.
        if (id.empty() || std::find(merged.begin(), merged.end(), id) != merged.end()) continue;
        merged.emplace_back(id);
    }
    // The key is written even when the list is empty, so replacing with no ids clears the bindings
    // and leaves an empty array.
    model[std::string(kDatasetIdsKey)] = merged;
    return to_json_text(model);
}

Result<Json> merge_semantic_catalog_bindings_cmd(Context& ctx, const Args& args) {
    auto signature = KORVU_TRY(args.required<std::string>("schemaSignature"));
    auto dataset_ids = KORVU_TRY(args.required<std::vector<std::string>>("datasetIds"));
    // Without this argument the new ids are added to the stored ones; dropping the old list has to
    // be asked for.
    auto replace = KORVU_TRY(args.optional<bool>("replace")).value_or(false);
    auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
    // The function captures local variables by reference, so it must be run before this handler
    // returns and must not be kept for later. An error from merge_dataset_ids is returned to the
    // store call in place of a new text.
    KORVU_TRY_VOID(kb->rewrite_semantic_model(signature, [&](const std::optional<std::string>& stored) {
        return merge_dataset_ids(stored, dataset_ids, replace);
    }));
    return Json(nullptr);
}

}  // namespace

// The strings are the command names callers use, so changing one breaks its callers, while the
// handler functions can be renamed freely.
void register_governance_commands(CommandTable& table) {
    table.add_async("upsert_policy_tag", upsert_policy_tag_cmd);
    table.add_async("list_policy_tags", list_policy_tags_cmd);
    table.add_async("assign_dataset_policy_tag", assign_dataset_policy_tag_cmd);
    table.add_async("list_dataset_policy_tags", list_dataset_policy_tags_cmd);
    table.add_async("upsert_masking_transform", upsert_masking_transform_cmd);
    table.add_async("list_masking_transforms", list_masking_transforms_cmd);
    table.add_async("upsert_acl_grant", upsert_acl_grant_cmd);
    table.add_async("list_acl_grants", list_acl_grants_cmd);
    table.add_async("check_lineage_coverage", check_lineage_coverage_cmd);
    table.add_async("export_governance_catalog", export_governance_catalog_cmd);
    table.add_async("get_semantic_model", get_semantic_model_cmd);
    table.add_async("merge_semantic_catalog_bindings", merge_semantic_catalog_bindings_cmd);
}

}  // namespace korvu
