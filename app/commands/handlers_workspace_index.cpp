// Workspace-index commands: the one-time export of the legacy semantic layer
// (the tables semantic_entity, semantic_metric and semantic_join) into the
// workspace's YAML files.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/semantic/export.hpp"
#include "app/platform/paths.hpp"
#include "app/records/semantic_model.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {


// The knowledge-base lock is held for the whole export, file writing included:
// the export reads the layer and then writes its done-marker, and no other
// command may change the layer in between. The directory comes from the page:
// it must name a folder inside the application's data folder, reached without
// a link out of it, before anything is written; the export keeps every write
// under it.
Result<Json> run_legacy_semantic_export(Context& ctx, const Args& args) {
    auto output_dir = KORVU_TRY(args.required<std::string>("outputDir"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    auto data_dir = application_data_dir();
    if (!data_dir) return fail("outputDir cannot be checked: the application data folder is not known");
    auto folder = KORVU_TRY(folder_under_root(output_dir, *data_dir, "outputDir"));
    auto report = KORVU_TRY(export_legacy_semantic_yaml(**kb_slot, folder));
    return records::to_value_semantic_migration_report(report);
}

}  // namespace

void register_workspace_index_commands(CommandTable& table) {
    table.add_async("run_legacy_semantic_export", run_legacy_semantic_export);
}

}  // namespace korvu
