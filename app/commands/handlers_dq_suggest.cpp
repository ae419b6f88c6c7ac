// Data-quality rules suggested from the stored data profile: suggest, list,
// accept into the rule store, dismiss.
#include <fmt/format.h>

#include <algorithm>

#include "app/memory/semantic/signature.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/governance/dq_suggest.hpp"
#include "app/memory/documents/sketches.hpp"
#include "app/memory/pipelines/dq_suggestions.hpp"
#include "app/pipelines/dq_rules.hpp"
#include "app/records/json_text.hpp"
#include "app/records/semantic_row_forms.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

// Turns a stored data profile into rule suggestions and lets the page list, accept or dismiss
// them. Suggesting drafts rules for one table and stores each draft's full JSON text in its row.
// Accepting rebuilds the draft from that text, so it does not need the profile again. Each handler
// reads its arguments first, then takes the knowledge base lock and holds it until it returns,
// which keeps its reads and writes under one lock.
constexpr std::int64_t kDefaultListLimit = 200;
constexpr std::int64_t kMaxListLimit = 1000;

Result<Json> suggest_from_profile(Context& ctx, const Args& args) {
    auto dataset_id = KORVU_TRY(args.required<std::string>("datasetId"));
    auto table_name = KORVU_TRY(args.required<std::string>("tableName"));
    auto signature = KORVU_TRY(args.optional<std::string>("schemaSignature"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **kb_slot;

    std::optional<std::string> text;
    // A given signature picks the profile kept for that schema; without one, the general stored
    // profile is used. Either lookup may succeed and still find nothing, which the check on text
    // below turns into an error.
    if (signature) {
        text = KORVU_TRY(kb.get_data_profile_for_signature(*signature));
    } else {
        text = KORVU_TRY(get_stored_data_profile(kb));
    }
    if (!text) return fail("no data_profile found; run the profiler first");
    auto profile = records::decode_text<records::DataProfile>(*text);
    if (!profile) return fail(fmt::format("data_profile JSON could not be parsed: {}", profile.error()));
    // The name must match exactly, including case and any schema prefix: `Orders` does not find
    // `orders`.
    auto table = std::ranges::find_if(profile->tables, [&](const auto& t) { return t.name == table_name; });
    if (table == profile->tables.end()) return fail(fmt::format("table `{}` not found in the loaded profile", table_name));

    Json out = Json::array();
    for (const auto& draft : suggest_dq_rules(dataset_id, *table)) {
        // The draft travels twice: as separate columns, and as one JSON text that
        // accept_suggestion decodes later. A field left out of that text would be lost to the
        // accept step.
        KORVU_TRY_VOID(upsert_dq_rule_suggestion(
            kb, DqRuleSuggestionWrite{draft.id, draft.dataset_id, draft.table_name, draft.column_name, draft.expectation,
                                      to_json_text(to_value_dq_rule_suggestion(draft)), draft.confidence,
                                      draft.rationale}));
        // Reading the row back makes the answer show what the store holds, such as the status,
        // which the draft alone does not tell. A row that is not found is left out of the answer.
        if (auto row = KORVU_TRY(get_dq_rule_suggestion(kb, draft.id))) out.push_back(records::encode(*row));
    }
    return out;
}

Result<Json> list_suggestions(Context& ctx, const Args& args) {
    auto dataset_id = KORVU_TRY(args.optional<std::string>("datasetId"));
    auto status = KORVU_TRY(args.optional<std::string>("status"));
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    // A missing limit becomes 200, 0 or -5 becomes 1, and 5000 becomes 1000, so the store is never
    // asked for an unbounded or empty page.
    auto rows = KORVU_TRY(list_dq_rule_suggestions(**kb_slot, dataset_id, status,
                                                   std::clamp<std::int64_t>(limit.value_or(kDefaultListLimit), 1,
                                                                            kMaxListLimit)));
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(records::encode(row));
    return out;
}

Result<Json> accept_suggestion(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("id"));
    auto rule_id_override = KORVU_TRY(args.optional<std::string>("ruleIdOverride"));
    auto severity_override = KORVU_TRY(args.optional<std::string>("severityOverride"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **kb_slot;
    auto row = KORVU_TRY(get_dq_rule_suggestion(kb, id));
    if (!row) return fail(fmt::format("suggestion {} not found", id));
    // Only a pending suggestion goes further; the message names the status that stopped it.
    if (row->status != "pending") return fail(dq_suggestion_not_pending_message(id, row->status));
    auto draft = records::decode_text<DqRuleSuggestionDraft>(row->draft_json);
    if (!draft) return fail(draft.error());
    // The rule document is built before anything is written, so a draft that cannot be turned into
    // a rule leaves the store as it was.
    const std::string document = KORVU_TRY(dq_rule_document_for_suggestion(*draft));
    // The overrides replace only the rule id and the severity; the name and the document come from
    // the draft. The validator is handed over as a function, so the store call can check the
    // payload itself.
    auto rule = KORVU_TRY(accept_dq_rule_suggestion(kb, id, rule_id_override.value_or(draft->id),
                                                    draft->suggested_name, document,
                                                    severity_override.value_or(draft->suggested_severity),
                                                    validate_dq_rule_payload));
    return records::encode(rule);
}

Result<Json> dismiss_suggestion(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("id"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    // Unlike accepting, this handler does not look at the status first; the store call decides,
    // and its result is the answer.
    return Json(KORVU_TRY(dismiss_dq_rule_suggestion(**kb_slot, id)));
}

}  // namespace

void register_dq_suggest_commands(CommandTable& table) {
    table.add_async("dq_suggest_rules_from_profile", suggest_from_profile);
    table.add_async("dq_list_rule_suggestions", list_suggestions);
    table.add_async("dq_accept_suggestion", accept_suggestion);
    table.add_async("dq_dismiss_suggestion", dismiss_suggestion);
}

}  // namespace korvu
