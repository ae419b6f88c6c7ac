/*
 * Builds the prompts for two kinds of structured draft and passes them to one shared call that
 * checks the reply against a named contract. Each draft function pairs a system prompt holding the
 * contract's schema with a user prompt holding the intent and the known columns. The contract name
 * appears both in the prompt builder and in the request, and the two must agree, or the model
 * would be shown one schema and checked against another.
 */
#include "app/llm/drafts.hpp"

#include <fmt/format.h>

#include "app/llm/structured_output.hpp"

namespace korvu::llm {

namespace {

// An empty list is spelled out as "(unknown)", so the prompt's Columns line is never left blank.
std::string column_list(const std::vector<std::string>& columns) {
    if (columns.empty()) return "(unknown)";
    std::string out;
    for (const auto& c : columns) {
        if (!out.empty()) out += ", ";
        out += c;
    }
    return out;
}

}  // namespace

std::string dq_rule_system_prompt(const std::optional<DqRuleDraftContext>& context) {
    // The lookup result is dereferenced without a test, so dq_rule_v1 must remain a registered
    // contract name. Without a context the dialect note is simply empty.
    return fmt::format(
        "You design data-quality rules for Korvudb. {}\nReply ONLY with a single JSON object satisfying this schema:\n{}"
        "\n\nPick the simplest expectation that matches the user intent. Use one of: not_null, unique, row_count_min, "
        "row_count_max, accepted_values, between, regex, freshness, sql. Set scope to a pipeline id, dataset id, tag, "
        "or 'global'. Set severity_default to 'block' only when the user explicitly says it should fail the run; "
        "default to 'warn'. Set name_suggestion to a short human label.",
        context ? std::string_view(context->dialect_note) : std::string_view(), *nl_contract_document("dq_rule_v1"));
}

std::string dq_rule_user_prompt(std::string_view intent, const std::optional<DqRuleDraftContext>& context) {
    // The view borrows the context's own text, which outlives the formatting below. A missing
    // context and a context without a table both leave the placeholder.
    std::string_view table = "(unspecified)";
    if (context && context->table) table = *context->table;
    return fmt::format("Intent:\n{}\n\nTable: {}\nColumns: {}", intent, table,
                       column_list(context ? context->columns : std::vector<std::string>{}));
}

std::string wrangle_patch_system_prompt() {
    // Doubled braces are fmt escapes: the model reads `{column, to_type}`. Single ones would be
    // taken for a format argument.
    return fmt::format(
        "You design wrangle patches (cleanup actions on a dataset) for Korvudb. Reply ONLY with a single JSON object "
        "satisfying this schema:\n{}\n\nUse `casts` for type changes (`{{column, to_type}}`). Use `reshapes` with "
        "op=rename / drop / fill_nulls (rename needs new_name; fill_nulls needs fill_value). You may include both "
        "`casts` and `reshapes`. Reference only columns from the supplied list.",
        *nl_contract_document("wrangle_patch_v1"));
}

std::string wrangle_patch_user_prompt(std::string_view intent, const WrangleDraftContext& context) {
    return fmt::format("Intent:\n{}\n\nDataset: {}\nColumns: {}", intent, context.dataset_id,
                       column_list(context.columns));
}

Result<DraftResult> draft_dq_rule(LlmState& state, const LlmConfig& config, std::string_view intent,
                                  const std::optional<DqRuleDraftContext>& context, const KnowledgeBase* kb) {
    // The fields are positional: user prompt, operation name, contract name, system prompt,
    // configuration. Several are plain text, so swapping two could still compile.
    return call_llm_with_schema_repair(state,
                                       {dq_rule_user_prompt(intent, context), "draft_dq_rule_from_nl", "dq_rule_v1",
                                        dq_rule_system_prompt(context), config},
                                       kb);
}

Result<DraftResult> draft_wrangle_patch(LlmState& state, const LlmConfig& config, std::string_view intent,
                                        const WrangleDraftContext& context, const KnowledgeBase* kb) {
    return call_llm_with_schema_repair(state,
                                       {wrangle_patch_user_prompt(intent, context), "draft_wrangle_patch_from_nl",
                                        "wrangle_patch_v1", wrangle_patch_system_prompt(), config},
                                       kb);
}

}  // namespace korvu::llm
