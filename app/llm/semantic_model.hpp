#pragma once
// A semantic model of the active engine's schema drafted by the model and
// kept as the knowledge base's single semantic-model row.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace korvu {
struct AppState;
struct LlmState;
}  // namespace korvu

namespace korvu::llm {

extern const std::string_view kSemanticModelSystemPrompt;

//! The stored payload text, pretty-printed; a failure leaves the stored row as it was.
Result<std::string> build_semantic_model(AppState& app, LlmState& state);

}  // namespace korvu::llm
