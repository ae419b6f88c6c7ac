// Browsing an AWS Glue Data Catalog with the settings the page sends in each
// call: nothing is kept, and no credentials other than `cfg` are used.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/records/record.hpp"
#include "app/run_targets/glue_catalog.hpp"

namespace korvu {

namespace {

Result<Json> list_databases(Context&, const Args& args) {
    auto cfg = KORVU_TRY(args.required<GlueCatalogConfigInput>("cfg"));
    return records::to_value_glue_databases(KORVU_TRY(list_glue_databases(cfg)));
}

Result<Json> list_tables(Context&, const Args& args) {
    auto cfg = KORVU_TRY(args.required<GlueCatalogConfigInput>("cfg"));
    auto database = KORVU_TRY(args.required<std::string>("database"));
    return records::to_value_glue_table_summaries(KORVU_TRY(list_glue_tables(cfg, database)));
}

Result<Json> describe_table(Context&, const Args& args) {
    auto cfg = KORVU_TRY(args.required<GlueCatalogConfigInput>("cfg"));
    auto database = KORVU_TRY(args.required<std::string>("database"));
    auto table = KORVU_TRY(args.required<std::string>("table"));
    return records::encode(KORVU_TRY(describe_glue_table(cfg, database, table)));
}

}  // namespace

void register_glue_catalog_commands(CommandTable& table) {
    table.add_async("list_glue_databases", list_databases);
    table.add_async("list_glue_tables", list_tables);
    table.add_async("describe_glue_table", describe_table);
}

}  // namespace korvu
