// PII tags: the name scan of a profile's schema, and the tags kept from it.
// The scan stores nothing and needs no knowledge base; the page hands its
// answer back to save it.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/governance/pii_classify.hpp"
#include "app/memory/documents/pii.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/records/workspace_forms.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {


// The context goes unused because the answer depends on the two arguments alone. The schema
// arrives as JSON text and is passed to the classifier as sent.
Result<Json> scan_pii(Context&, const Args& args) {
    auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
    auto schema_json = KORVU_TRY(args.required<std::string>("schemaJson"));
    return records::encode(governance::classify_pii_columns(profile_key, schema_json));
}

Result<Json> save_pii_scan_command(Context& ctx, const Args& args) {
    // The scan is decoded whole, so one that doesn't decode is refused before the knowledge base
    // is locked. The profile key is taken from the scan itself, not from an argument of its own.
    auto scan = KORVU_TRY(args.required<PiiScanResult>("scan"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    return records::encode(KORVU_TRY(save_pii_scan(**kb, scan.profile_key, scan.tagged_columns)));
}

Result<Json> list_pii_tags_command(Context& ctx, const Args& args) {
    // A missing profileKey is not an error: it goes on to the query as an empty optional.
    auto profile_key = KORVU_TRY(args.optional<std::string>("profileKey"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    return records::encode(KORVU_TRY(list_pii_tags(**kb, profile_key)));
}

Result<Json> delete_pii_tag_command(Context& ctx, const Args& args) {
    // A tag is named by profile, table and column together. If one of the three is missing, the
    // command ends before anything is locked or deleted.
    auto profile_key = KORVU_TRY(args.required<std::string>("profileKey"));
    auto table_name = KORVU_TRY(args.required<std::string>("tableName"));
    auto column_name = KORVU_TRY(args.required<std::string>("columnName"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    KORVU_TRY_VOID(delete_pii_tag(**kb, profile_key, table_name, column_name));
    // Success is a plain null, so the page learns of a failed delete only through the error.
    return Json(nullptr);
}

}  // namespace

void register_pii_commands(CommandTable& table) {
    table.add_async("scan_pii", scan_pii);
    table.add_async("save_pii_scan", save_pii_scan_command);
    table.add_async("list_pii_tags", list_pii_tags_command);
    table.add_async("delete_pii_tag", delete_pii_tag_command);
}

}  // namespace korvu
