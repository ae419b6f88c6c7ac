#pragma once
// One structured answer from the model: the caller's prompt in JSON answer
// mode, checked against a contract document, and at most one repair request
// that quotes the document, the complaint and the rejected answer.
#include <string>
#include <utility>
#include <vector>

#include "app/records/llm_forms.hpp"
#include "common/result.hpp"

namespace korvu {
struct LlmState;
class KnowledgeBase;
}  // namespace korvu

namespace korvu::llm {

//! The drafted object as pretty-printed JSON and the warnings: empty, or
//! "Initial response repaired: {first error}".
using DraftResult = std::pair<std::string, std::vector<std::string>>;

struct SchemaRepairCall {
    std::string prompt;     //!< the user message of the first attempt
    std::string operation;  //!< the usage label, the command's name
    std::string contract;   //!< one of the four contract names
    std::string system;     //!< the same on both attempts
    LlmConfig config;       //!< the caller's snapshot
};

//! Fails with "unknown nl contract: {}" before any model call, with the
//! central call's own text when a call fails, and with
//! "LLM did not return valid {contract}: {second error}" when the repair is
//! rejected too.
Result<DraftResult> call_llm_with_schema_repair(LlmState& state, SchemaRepairCall call, const KnowledgeBase* kb);

//! The draft pair as the page receives it: [text, [warnings...]].
Json draft_result_json(const DraftResult& result);

}  // namespace korvu::llm
