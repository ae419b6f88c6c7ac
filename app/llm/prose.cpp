/*
 * Assembles prompts for prose answers and passes them to call_llm, whose result goes back to the
 * caller as it is. For a descriptive question the schema is first pruned to the question and then
 * cut to a byte limit. A narrative brings its own system text and messages, with
 * narrative_user_message there to build the user part. The SQL plan check stands apart and calls
 * no model.
 */
#include "app/llm/prose.hpp"

#include <fmt/format.h>

#include "app/llm/call.hpp"
#include "app/llm/prompt_notes.hpp"
#include "app/records/schema_value.hpp"
#include "app/response_validation/sql_guard.hpp"
#include "common/text.hpp"

namespace korvu::llm {

// A const at namespace scope is local to its source file by default; the extern declaration in the
// included header is what makes this one visible elsewhere.
const std::string_view kConversationalSystemPrompt =
    "You are Korvudb's data assistant. The user has a data connection open and is asking a descriptive question about "
    "their dataset or schema \u2014 not requesting SQL or data retrieval. Answer naturally and helpfully using the schema "
    "JSON provided. Be concise (3-6 sentences): describe what tables/columns exist, what domain or subject area the "
    "data covers, and any interesting relationships you notice. Do not generate SQL. Do not say you cannot query. Just "
    "answer as a knowledgeable data companion.";

// narrative_generate does not add this text itself; its caller passes the system prompt.
const std::string_view kNarrativeSystemPrompt =
    "You are a data storytelling assistant. You write clear, insightful narratives that explain dashboard data to "
    "business audiences. Write in plain prose (2-4 paragraphs). Lead with the most important finding. Reference "
    "specific metrics and trends from the widgets. Avoid generic filler. Do not use markdown headers or bullet lists "
    "\u2014 write flowing paragraphs. When the user gives a direction, follow it closely while staying grounded in the "
    "data context.";

namespace {
// Counts bytes, not characters, and applies after pruning. The cut may fall in the middle of the
// JSON, so the result is for reading, not for parsing.
constexpr std::size_t kSchemaBytes = 3000;
}

std::string conversational_user_message(std::string_view question, std::string_view schema_json) {
    // A cut inside a character ends before it: the prompt stays valid UTF-8.
    return fmt::format("Schema:\n{}\n\nQuestion: {}", take_bytes_on_boundary(schema_json, kSchemaBytes), question);
}

Result<std::string> answer_conversationally(LlmState& state, const LlmConfig& config, std::string_view question,
                                            std::string_view schema_json, const KnowledgeBase* kb) {
    // The question is used twice, as the goal that selects tables and as the text the model
    // answers.
    LlmCall call{config, std::string(kConversationalSystemPrompt),
                 {{"user", conversational_user_message(
                               question, pruned_prompt_schema(read_schema_value(std::string(schema_json)), question, kb))}},
                 "conversational_answer"};
    call.max_tokens = 512;
    return call_llm(state, call, kb);
}

Result<std::string> narrative_generate(LlmState& state, const LlmConfig& config, std::string system,
                                       std::vector<ChatMessage> messages, const KnowledgeBase* kb) {
    LlmCall call{config, std::move(system), std::move(messages), "narrative_generate"};
    call.max_tokens = 1024;
    return call_llm(state, call, kb);
}

// A blank context becomes a fixed sentence, so the model is told that there are no widgets instead
// of seeing an empty heading. Other context goes in untrimmed, while the direction is trimmed.
std::string narrative_user_message(std::string_view widgets_context, std::string_view narrative_prompt) {
    std::string widgets = trim_unicode_ws(widgets_context).empty()
                              ? std::string("No dashboard widgets loaded.")
                              : fmt::format("Dashboard widgets:\n{}", widgets_context);
    std::string_view direction = trim_unicode_ws(narrative_prompt);
    return fmt::format("{}\n\nDirection: {}", widgets,
                       direction.empty() ? std::string_view("Write a concise data narrative that highlights the key "
                                                            "findings and trends across these charts.")
                                         : direction);
}

// The verdict comes from guard_destructive_sql alone; there is no state or configuration here with
// which a model could be asked.
SqlPlanValidation llm_validate_sql_plan(std::string sql, std::string schema_json) {
    return guard_destructive_sql(sql, schema_json);
}

}  // namespace korvu::llm
