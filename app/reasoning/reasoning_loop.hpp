#pragma once
// The traced generate-validate-critique loop that turns one question into one
// read-only SQL statement. Each attempt asks the generator, takes the first
// fenced block, runs the SQL guard over answer and block, optionally asks the
// critic, and turns a failure into a repair prompt for the next attempt. Every
// attempt is a row of the reasoning trace; the trace ends "success",
// "terminal" (a write or an oversized query: asking again will not help) or
// "exhausted".
//
// The generator and the critic are handed in, so the loop runs with any model
// road (or a scripted one in tests).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/answer_forms.hpp"
#include "app/records/llm_forms.hpp"
#include "app/records/schema_value.hpp"
#include "common/json.hpp"
#include "app/reasoning/reasoning.hpp"
#include "common/result.hpp"

namespace korvu {

class KnowledgeBase;

//! (schema, repair messages so far) -> the model's answer or its error.
using ReasoningGenerator =
    std::function<Result<std::string>(const SharedSchema& schema, const std::vector<ChatMessage>& repairs)>;
//! (question, schema text, candidate SQL) -> a verdict, none when the answer
//! held no readable verdict, or the call's error.
using ReasoningCritic = std::function<Result<std::optional<CriticVerdict>>(
    std::string_view question, std::string_view schema_json, std::string_view sql)>;

struct ReasoningLoopInput {
    std::string question;
    SharedSchema schema;  //!< read once by the caller; none is an empty schema
    std::string schema_signature;
    std::string request_id;
    std::uint32_t max_iterations = 3;  //!< clamped to 1..5
    bool enable_critic = false;
};

//! Runs the loop and answers its `ReasoningSqlResult` (status "success",
//! "terminal" or "exhausted"). Only starting the trace can fail (an oversized question, a
//! store error); iteration and finish writes that fail are logged and skipped.
Result<ReasoningSqlResult> run_reasoning_loop(const KnowledgeBase& kb, const ReasoningLoopInput& input,
                                              const ReasoningGenerator& generate, const ReasoningCritic& critic);

}  // namespace korvu
