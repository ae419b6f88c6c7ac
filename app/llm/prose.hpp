#pragma once
// Answers in prose: a descriptive answer about the open data set, the
// narrative of a dashboard, and the SQL-plan verdict the agent tools use.
#include <string>
#include <string_view>
#include <vector>

#include "app/records/answer_forms.hpp"
#include "app/records/llm_forms.hpp"
#include "common/result.hpp"

namespace korvu {
struct LlmState;
class KnowledgeBase;
}  // namespace korvu

namespace korvu::llm {

extern const std::string_view kConversationalSystemPrompt;
extern const std::string_view kNarrativeSystemPrompt;

//! "Schema:\n{schema cut to 3000 bytes}\n\nQuestion: {question}".
std::string conversational_user_message(std::string_view question, std::string_view schema_json);
//! The model's answer, untrimmed ("conversational_answer", 512 tokens).
Result<std::string> answer_conversationally(LlmState& state, const LlmConfig& config, std::string_view question,
                                            std::string_view schema_json, const KnowledgeBase* kb);

//! One call under "narrative_generate" with 1,024 answer tokens.
Result<std::string> narrative_generate(LlmState& state, const LlmConfig& config, std::string system,
                                       std::vector<ChatMessage> messages, const KnowledgeBase* kb);

//! The dashboard narrative's user message.
std::string narrative_user_message(std::string_view widgets_context, std::string_view narrative_prompt);

//! The generated-SQL guard's verdict; never fails.
SqlPlanValidation llm_validate_sql_plan(std::string sql, std::string schema_json);

}  // namespace korvu::llm
