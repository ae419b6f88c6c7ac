#pragma once
// The two model steps of the reasoning loop and the driver that runs it for
// one conversation. Each step goes through `call_llm`, so the budget guard
// and the usage log see every request; the prompt cache is off for them,
// since a repeated attempt must reach the model again.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reasoning/reasoning_loop.hpp"
#include "app/llm/sql_generation.hpp"
#include "app/records/llm_forms.hpp"
#include "app/reasoning/reasoning.hpp"
#include "common/result.hpp"

namespace korvu::llm {

//! Writes one candidate answer for the held conversation plus the loop's
//! repair messages; the answer comes back unchecked.
struct SqlGenerateStep {
    std::vector<ChatMessage> messages;
    std::optional<std::string> decomposition_plan;
    std::optional<std::string> analysis_mode;
    std::shared_ptr<AppState> app;
    std::shared_ptr<LlmState> state;
    bool compact_schema = false;
    SqlGenerationSeams seams;

    Result<std::string> operator()(const SharedSchema& schema, const std::vector<ChatMessage>& extra) const;
};

//! Reviews one candidate that passed the guard. The configuration is the one
//! of the run's start.
struct SqlCriticStep {
    LlmConfig config;
    std::shared_ptr<LlmState> state;
    std::shared_ptr<KnowledgeBase> kb;  //!< for the budget's daily spend and the usage row

    Result<std::optional<CriticVerdict>> operator()(std::string_view question, std::string_view schema_json,
                                                    std::string_view sql) const;
};

//! The reviewer's system text.
extern const std::string_view kCriticSystemPrompt;

struct ReasoningRequest {
    std::vector<ChatMessage> messages;
    SharedSchema schema;  //!< read once where the request arrived
    std::optional<std::string> decomposition_plan;
    bool compact_schema = false;
    std::optional<std::string> analysis_mode;
    std::optional<std::uint32_t> max_iterations;  //!< 3 when absent
    bool enable_critic = false;
    std::optional<std::string> request_id;  //!< 16 random hex digits when absent
};

//! Runs the loop for one conversation. Fails only with "Knowledge base not
//! initialized" or the loop's own start errors.
Result<ReasoningSqlResult> reasoning_generate_sql(const std::shared_ptr<AppState>& app,
                                                  const std::shared_ptr<LlmState>& state,
                                                  const ReasoningRequest& request,
                                                  const SqlGenerationSeams& seams = {});

}  // namespace korvu::llm
