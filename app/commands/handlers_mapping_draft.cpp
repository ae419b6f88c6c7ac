// A natural-language intent becomes a source-to-target mapping spec that
// satisfies the "mapping_spec_v1" contract, with one repair request when the
// first answer does not.
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/llm/schema_repair.hpp"
#include "app/llm/structured_output.hpp"
#include "app/records/draft_forms.hpp"
#include "app/records/record.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"

namespace korvu {

namespace {

// Drafts a column mapping between two datasets from a user's description. The handler copies the
// knowledge base pointer and the configuration, builds a system text around the contract's schema
// and a prompt around the datasets, and leaves the model call, the check and the repair to
// call_llm_with_schema_repair. The name below selects both the schema shown to the model and the
// contract of the call, so the two cannot drift apart.
constexpr const char* kContract = "mapping_spec_v1";

Result<Json> draft_mapping_from_nl(Context& ctx, const Args& args) {
    auto intent = KORVU_TRY(args.required<std::string>("intent"));
    auto context = KORVU_TRY(args.required<MappingDraftContext>("context"));
    // Must come before the configuration is read through this pointer.
    if (!ctx.llm) return fail("LLM state not initialized");
    // The shared copy keeps the knowledge base alive for the plain pointer passed below, with no
    // lock held while the model answers.
    const std::shared_ptr<KnowledgeBase> kb = ctx.app->kb->snapshot();
    const LlmConfig config = ctx.llm->config->snapshot();

    const auto schema = llm::nl_contract_document(kContract);
    if (!schema) return fail(fmt::format("unknown nl contract: {}", kContract));
    llm::SchemaRepairCall call;
    // The schema goes in as an argument, so its braces are not read as format fields; braces added
    // to the text itself would have to be doubled.
    call.system = fmt::format(
        "You design source-to-target mapping specs for Korvudb. Reply ONLY with a single JSON object satisfying this "
        "schema:\n{}\n\nUse op values: cast, rename, drop, fill_nulls, derive_sql. For derive_sql, set expression_sql "
        "to a single SQL expression (no SELECT, no FROM). Set merge.strategy to one of: append, upsert, scd2 \u2014 "
        "pick append unless the user describes a key or history. Always set version=1. Use the provided "
        "source/target dataset ids and layers verbatim.",
        *schema);
    // Columns are joined with commas; an empty list leaves its label with nothing after it.
    call.prompt = fmt::format("Intent:\n{}\n\nSource: {} (layer={})\nSource columns: {}\nTarget: {} (layer={})\n"
                              "Target columns: {}",
                              intent, context.source_dataset_id, context.source_layer,
                              fmt::join(context.source_columns, ", "), context.target_dataset_id,
                              context.target_layer, fmt::join(context.target_columns, ", "));
    call.operation = "draft_mapping_from_nl";
    call.contract = kContract;
    call.config = config;
    auto drafted = KORVU_TRY(llm::call_llm_with_schema_repair(*ctx.llm, std::move(call), kb.get()));
    return llm::draft_result_json(drafted);
}

}  // namespace

void register_mapping_draft_commands(CommandTable& table) {
    table.add_async("draft_mapping_from_nl", draft_mapping_from_nl);
}

}  // namespace korvu
