// How many of a list of columns would be embedded locally or in the cloud:
// PII-tagged columns never leave the machine. Nothing is sent here.
#include <set>
#include <utility>

#include "app/memory/workspaces/workspaces.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/documents/pii.hpp"
#include "app/records/answer_forms.hpp"
#include "app/records/routing_forms.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

// Sorts each given column into a local or a cloud count, using the stored preference and the
// profile's PII tags. Both are read from the knowledge base before the counting starts. A column
// listed twice is counted twice.
Result<Json> preview_routing_for_columns(Context& ctx, const Args& args) {
    auto profile = KORVU_TRY(args.required<std::string>("profileKey"));
    auto columns = KORVU_TRY(args.required<std::vector<PiiTagInput>>("columns"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    auto stored = KORVU_TRY(get_schema_meta(**kb, "embed.provider_preference"));
    RoutingPreview preview;
    preview.preference = stored.value_or("local_only");
    // Only this exact word opens the cloud; a missing preference or any other text counts
    // everything as local.
    const bool cloud_mode = preview.preference == "prefer_cloud";
    auto tags = KORVU_TRY(list_pii_tags(**kb, profile));
    std::set<std::pair<std::string, std::string>> tagged;
    for (auto& t : tags) tagged.emplace(std::move(t.table_name), std::move(t.column_name));
    for (const auto& c : columns) {
        // Table and column must both match a tag exactly, including case.
        const bool pii = tagged.contains({c.table_name, c.column_name});
        if (!cloud_mode) {
            ++preview.local;
        } else if (pii) {
            ++preview.local;
            // Counts a part of local, not a third group: of 5 columns with 2 tagged, cloud mode
            // gives local 2, cloud 3, forced 2; otherwise local is 5 and forced 0.
            ++preview.pii_forced_local;
        } else {
            ++preview.cloud;
        }
    }
    return records::encode(preview);
}

}  // namespace

void register_routing_commands(CommandTable& table) {
    table.add_async("preview_routing_for_columns", preview_routing_for_columns);
}

}  // namespace korvu
