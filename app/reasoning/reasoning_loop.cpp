// The reasoning loop: attempts, their trace rows and the repair prompts.
#include "app/reasoning/reasoning_loop.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/agents/reasoning.hpp"
#include "app/response_validation/sql_guard.hpp"
#include "app/util/random.hpp"
#include "app/util/redaction.hpp"

namespace korvu {

namespace {

// Goes out as the hint of the empty_sql class, so the model reads that class's instruction
// followed by "Validator hint: " and this text.
constexpr std::string_view kNoBlockHint = "Response contained no fenced sql block.";

// Writes the parent row before any iteration is recorded. The question's size is checked before a
// connection is taken. If the trace id already exists, its row is reset to in_progress with 0
// iterations.
Result<void> start_trace(const KnowledgeBase& kb, const std::string& trace_id, const ReasoningLoopInput& in) {
    KORVU_TRY_VOID(check_kb_payload_size("reasoning_trace.question", in.question.size()));
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO reasoning_trace (trace_id, request_id, question, schema_signature, outcome, iterations) "
        "VALUES (?1, ?2, ?3, ?4, 'in_progress', 0) ON CONFLICT(trace_id) DO UPDATE SET "
        "request_id = excluded.request_id, question = excluded.question, "
        "schema_signature = excluded.schema_signature, outcome = 'in_progress', iterations = 0, "
        "updated_at = datetime('now')",
        trace_id, in.request_id, in.question, in.schema_signature));
    return {};
}

// {"a", "b"} becomes "a; b"; no reasons give an empty string, which the caller tests for.
std::string join_reasons(const std::vector<std::string>& reasons) { return fmt::format("{}", fmt::join(reasons, "; ")); }

}  // namespace

// Runs generate, validate and review until an attempt passes, a terminal class appears or the
// attempts run out. Only a failure to start the trace is returned as an error; a run that yields
// no SQL is still a value, told apart by its status: "success", "terminal" or "exhausted".
Result<ReasoningSqlResult> run_reasoning_loop(const KnowledgeBase& kb, const ReasoningLoopInput& input,
                                              const ReasoningGenerator& generate, const ReasoningCritic& critic) {
    ReasoningSqlResult result;
    result.trace_id = random_uuid_v4();
    // A limit of 0 becomes 1 and 9 becomes 5, so at least one attempt is made.
    const std::uint32_t max_iterations = std::clamp<std::uint32_t>(input.max_iterations, 1, 5);
    KORVU_TRY_VOID(start_trace(kb, result.trace_id, input));

    // Recording is best effort: a row that cannot be written is logged and the run goes on.
    auto record = [&](std::uint32_t n, std::string_view phase, const ReasoningIterationInput& texts) {
        auto written = record_reasoning_iteration(kb, random_uuid_v4(), result.trace_id, phase, n, texts);
        if (!written)
            spdlog::warn("reasoning trace {}: iteration {} ({}) not recorded: {}", result.trace_id, n, phase,
                         redact_error_message(written.error()));
    };

    // The schema is read once for every check of every iteration.
    const SharedSchema schema = input.schema ? input.schema : share_schema({});
    // The shared pointer is held for the whole run because `facts` refers into it.
    const std::shared_ptr<const SchemaFacts> kept_facts = schema_facts_of(*schema);
    const SchemaFacts& facts = *kept_facts;
    // Grows by one user message for each rejected attempt that may be retried, so the generator
    // sees the earlier complaints too and not just the latest.
    std::vector<ChatMessage> repairs;
    std::optional<std::string> outcome;
    for (std::uint32_t n = 1; n <= max_iterations && !outcome; ++n) {
        // Set before generating, so attempts whose generation fails count as well.
        result.iterations = n;
        auto answer = generate(schema, repairs);
        if (!answer) {
            // Provider texts may carry a key; the trace keeps the redacted text.
            const std::string error = redact_error_message(answer.error());
            record(n, "generate_error",
                   {.validator_code = "generate_failed", .validator_hint = error, .repair_class = "unclassified"});
            result.last_error = error;
            result.last_repair_class = "unclassified";
            // No repair message is added, as there was no answer to correct; the next attempt
            // sends the same repairs again.
            continue;
        }

        const auto blocks = extract_sql_blocks(*answer);
        // Only the first block is guarded, reviewed and returned as SQL, while
        // validate_sql_response is given the whole answer.
        const std::string candidate = blocks.empty() ? std::string() : blocks.front();
        const auto answer_check = validate_sql_response(*answer, facts);
        SqlPlanValidation verdict;
        // Covers both an answer without a block and one whose first block is empty. The verdict is
        // filled in by hand, as there is no SQL to guard.
        if (candidate.empty()) {
            verdict.valid = false;
            verdict.error_code = "empty_sql";
            verdict.user_hint = std::string(kNoBlockHint);
            verdict.retryable = true;
        } else {
            verdict = guard_destructive_sql(candidate, facts);
        }

        // Either check can reject the attempt. When only the answer check failed, the guard has no
        // code to offer and the class becomes unclassified.
        if (!verdict.valid || !answer_check) {
            const RepairClass cls = parse_validator_failure_class(verdict.valid ? std::nullopt : verdict.error_code);
            const std::optional<std::string> hint = verdict.valid ? std::nullopt : verdict.user_hint;
            const std::string prompt = format_validator_feedback(cls, hint);
            std::optional<std::string> detail = hint;
            // The guard's hint comes first; the answer check's error fills in when there is none,
            // so the trace row and last_error still hold a reason.
            if (!detail && !answer_check) detail = answer_check.error();
            record(n, "validator_failed",
                   {.sql = candidate,
                    .validator_code = verdict.valid ? std::nullopt : verdict.error_code,
                    .validator_hint = detail,
                    .repair_class = std::string(repair_class_name(cls)),
                    .repair_prompt = prompt});
            result.last_error = detail;
            result.last_repair_class = std::string(repair_class_name(cls));
            // These two classes end the run at once, even with attempts left. The raw answer is
            // handed back, but final_sql is not set.
            if (cls == RepairClass::UnsafeWriteQuery || cls == RepairClass::QueryTooLarge) {
                outcome = "terminal";
                result.final_response = *answer;
                break;
            }
            repairs.push_back({"user", prompt});
            continue;
        }

        // The critic can only hold back SQL that already passed validation. A critic that fails is
        // recorded and does not block the candidate, and a review without a value lets it through
        // as well.
        if (input.enable_critic && critic) {
            auto review = critic(input.question, schema->text, candidate);
            if (!review) {
                record(n, "critic_error",
                       {.sql = candidate, .critic_verdict = "error",
                        .critic_reasons = redact_error_message(review.error())});
            } else if (*review && !(*review)->is_pass()) {
                const std::string reasons = join_reasons((*review)->reasons);
                // Reasons "a" and "b" give the critic_revise instruction, a new line and
                // "Validator hint: a; b"; with no reasons the instruction stands alone.
                const std::string prompt = format_validator_feedback(
                    RepairClass::CriticRevise, reasons.empty() ? std::nullopt : std::optional<std::string>(reasons));
                record(n, "critic_rejected",
                       {.sql = candidate,
                        .critic_verdict = (*review)->verdict,
                        .critic_reasons = reasons,
                        .repair_class = "critic_revise",
                        .repair_prompt = prompt});
                result.last_error = reasons;
                result.last_repair_class = "critic_revise";
                repairs.push_back({"user", prompt});
                continue;
            }
        }

        record(n, "success", {.sql = candidate, .critic_verdict = "pass"});
        outcome = "success";
        result.final_sql = candidate;
        result.final_response = *answer;
        // Clears what earlier attempts left: a parse error in attempt 1 and a pass in attempt 2
        // end with iterations = 2 and no last_error.
        result.last_error.reset();
        result.last_repair_class.reset();
    }

    // No outcome here means that each attempt was used up by a failure or a rejection; last_error
    // then describes the last one.
    result.status = outcome.value_or("exhausted");
    // The caller still gets its result when this update fails; the failure is only logged.
    if (auto finished = finish_reasoning_trace(kb, result.trace_id, result.status, result.final_sql); !finished)
        spdlog::warn("reasoning trace {}: outcome not recorded: {}", result.trace_id,
                     redact_error_message(finished.error()));
    return result;
}

}  // namespace korvu
