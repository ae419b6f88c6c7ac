#pragma once
// Changes an agent proposes are queued for a person, once per request
// identifier and kind, so a retried step finds its first proposal.
#include <optional>
#include <string>
#include <string_view>

#include "app/agent_tools/tool_frame.hpp"
#include "app/memory/knowledge_base.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu::tools {

struct ToolProposal {
    std::string kind;
    std::string title;
    std::string risk_tier;
    std::int64_t priority = 0;
    std::optional<std::string> owner;
    Json before;
    Json proposed;
    Json after_preview;
    Json critic_reasons;
    Json cost_preview;
};

//! The stored proposal (camelCase keys): the one already queued under this
//! step's request identifier and kind, else a new pending one with revision 1.
Result<Json> enqueue_tool_proposal(const KnowledgeBase& kb, std::string_view run_id, std::string_view tool_name,
                                   const Json& args, const ToolProposal& proposal);

//! How every proposing tool ends: the proposal queued for this step, and the
//! answer that names it under its kind (`extra` members added to the output).
Result<ToolOutput> queue_proposal(const ToolCall& call, const ToolProposal& proposal, double confidence,
                                  std::string_view rationale, const Json& extra = Json::object());

}  // namespace korvu::tools
