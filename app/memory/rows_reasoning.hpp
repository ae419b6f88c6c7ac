/*
 * Two plain value types hold what is read from the reasoning-trace tables, one for a whole trace
 * and one for a single iteration within it. Each type lists its members once in fields(), and
 * from_row hands the database row to sqlite::read_fields together with the type. Rows of both
 * kinds carry a trace_id, which is what ties iterations back to their trace.
 */
#pragma once
// Rows of the reasoning-trace tables.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"
#include "app/util/result.hpp"

namespace korvu {

//! A row of `reasoning_trace`.
struct ReasoningTraceRow {
    std::string trace_id{};
    std::string request_id{};
    std::string question{};
    std::string schema_signature{};
    // Optional, so a trace with no final SQL stays distinct from one whose text is empty.
    std::optional<std::string> final_sql{};
    std::string outcome{};
    std::int64_t iterations{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        // Listed in declaration order; a member added to the struct needs its entry here as well.
        return std::tuple{
            KORVU_FIELD(ReasoningTraceRow, trace_id),
            KORVU_FIELD(ReasoningTraceRow, request_id),
            KORVU_FIELD(ReasoningTraceRow, question),
            KORVU_FIELD(ReasoningTraceRow, schema_signature),
            KORVU_FIELD(ReasoningTraceRow, final_sql),
            KORVU_FIELD(ReasoningTraceRow, outcome),
            KORVU_FIELD(ReasoningTraceRow, iterations),
            KORVU_FIELD(ReasoningTraceRow, created_at),
            KORVU_FIELD(ReasoningTraceRow, updated_at)
        };
    }
    static Result<ReasoningTraceRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<ReasoningTraceRow>(row); }
};

//! A row of `reasoning_trace_iteration`.
struct ReasoningIterationRow {
    std::string iteration_id{};
    // Matches ReasoningTraceRow::trace_id by value; the structs do not enforce the link.
    std::string trace_id{};
    std::int64_t iteration{};
    std::string phase{};
    std::optional<std::string> sql{};
    // This column and the five after it are each optional on their own, so an iteration can hold a
    // validator code and no critic verdict.
    std::optional<std::string> validator_code{};
    std::optional<std::string> validator_hint{};
    std::optional<std::string> critic_verdict{};
    std::optional<std::string> critic_reasons{};
    std::optional<std::string> repair_class{};
    std::optional<std::string> repair_prompt{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(ReasoningIterationRow, iteration_id),
            KORVU_FIELD(ReasoningIterationRow, trace_id),
            KORVU_FIELD(ReasoningIterationRow, iteration),
            KORVU_FIELD(ReasoningIterationRow, phase),
            KORVU_FIELD(ReasoningIterationRow, sql),
            KORVU_FIELD(ReasoningIterationRow, validator_code),
            KORVU_FIELD(ReasoningIterationRow, validator_hint),
            KORVU_FIELD(ReasoningIterationRow, critic_verdict),
            KORVU_FIELD(ReasoningIterationRow, critic_reasons),
            KORVU_FIELD(ReasoningIterationRow, repair_class),
            KORVU_FIELD(ReasoningIterationRow, repair_prompt),
            KORVU_FIELD(ReasoningIterationRow, created_at)
        };
    }
    static Result<ReasoningIterationRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<ReasoningIterationRow>(row); }
};

}  // namespace korvu
