#pragma once
// The trace of one question-to-SQL reasoning loop: its recorded phases and its
// outcome. The loop creates the trace row itself ("in_progress", 0 iterations).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/agents/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The texts of one recorded phase; absent values are stored as NULL.
struct ReasoningIterationInput {
    std::optional<std::string> sql;
    std::optional<std::string> validator_code;
    std::optional<std::string> validator_hint;
    std::optional<std::string> critic_verdict;
    std::optional<std::string> critic_reasons;
    std::optional<std::string> repair_class;
    std::optional<std::string> repair_prompt;
};

//! Inserts one iteration row, then raises the trace's `iterations` to at least
//! `iteration` (never lowers it). `sql` and `validator_hint` pass the payload
//! guard first; an oversized one writes nothing. A failing insert (repeated
//! identifier, unknown trace) leaves the trace untouched.
Result<void> record_reasoning_iteration(const KnowledgeBase& kb, std::string_view iteration_id,
                                        std::string_view trace_id, std::string_view phase, std::int64_t iteration,
                                        const ReasoningIterationInput& texts);

//! Sets the trace's final outcome and SQL. The SQL comes from a model, so it
//! passes the payload guard like every other long text. An unknown trace
//! changes nothing and is not an error.
Result<void> finish_reasoning_trace(const KnowledgeBase& kb, std::string_view trace_id, std::string_view outcome,
                                    const std::optional<std::string>& final_sql);

//! Adds one rating ("up" or "down", exactly) of a trace with an optional
//! comment, under a new "fb_{ms}_{random}" id; an unknown trace is refused by
//! the foreign key and nothing is stored.
Result<void> record_reasoning_feedback(const KnowledgeBase& kb, std::string_view trace_id, std::string_view rating,
                                       const std::optional<std::string>& comment);

//! The trace with its iterations by iteration number, then creation time; none
//! when no trace has that identifier.
Result<std::optional<std::pair<ReasoningTraceRow, std::vector<ReasoningIterationRow>>>> get_reasoning_trace(
    const KnowledgeBase& kb, std::string_view trace_id);

//! The newest trace row of one request, or none.
Result<std::optional<ReasoningTraceRow>> get_latest_reasoning_trace_row(const KnowledgeBase& kb,
                                                                        std::string_view request_id);

}  // namespace korvu
