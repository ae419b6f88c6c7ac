/*
 * Splits an analysis goal into steps with one model call, then has the model write a query for
 * each step and runs it. plan_decomposition does the first half for both entry points and returns,
 * beside the plan, the notes, pruned schema, semantic section and config that the step prompts
 * reuse. The full schema text serves for the signature and the query checks, the pruned one only
 * for prompts. Errors are fed back to the model within a step, and a step that still fails is
 * recorded while the others go on.
 */
#include "app/llm/decomposition.hpp"

#include <fmt/format.h>

#include "app/execution/active_engine.hpp"
#include "app/llm/answers.hpp"
#include "app/llm/cache_keys.hpp"
#include "app/llm/call.hpp"
#include "app/llm/prompt_notes.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/llm/settings.hpp"
#include "app/records/record.hpp"
#include "app/records/schema_value.hpp"
#include "app/response_validation/sql_guard.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "common/digest.hpp"
#include "app/util/redaction.hpp"
#include "common/text.hpp"

namespace korvu::llm {

// The doubled braces are fmt escapes and reach the model as single ones. The number of steps is
// only asked for here; the parser refuses just an empty list.
std::string planner_system_prompt(std::string_view engine_notes) {
    return fmt::format(
        "You are an analytical planner for Korvudb. {}\n"
        "Output a single JSON object ONLY (no markdown), shape:\n"
        "{{\n"
        "  \"assumptions\": [string],\n"
        "  \"steps\": [{{ \"id\": number, \"title\": string, \"intent\": string, \"query_hint\": string }}],\n"
        "  \"merge_strategy\": string\n"
        "}}\n"
        "Each step is a sub-question or slice of work; query_hint should say what the final ```sql``` (or Mongo "
        "SELECT) should retrieve. Keep 2\u20136 steps unless trivial.",
        engine_notes);
}

// The semantic section brings its own line breaks and is empty when there is no model, so nothing
// is put before it here.
std::string planner_user_message(std::string_view goal, std::string_view schema_json, std::string_view semantic_section) {
    return fmt::format("User goal:\n{}\n\nSchema JSON:\n{}\n{}", goal, schema_json, semantic_section);
}

std::string decomposition_plan_json(const DecompositionPlan& plan) {
    return serialize_decomposition_plan_pretty(plan);
}

Result<PlannedDecomposition> plan_decomposition(std::string_view goal, std::string_view schema_json, AppState& app,
                                                LlmState& state, std::string_view operation) {
    PlannedDecomposition out;
    // The signature covers the whole schema text as given, so any change in it, even in spacing,
    // leads to a new plan.
    const std::string signature = sha256_hex(schema_json);
    // The lock lasts only for this statement; the copied handle keeps the knowledge base alive
    // during the model call.
    std::shared_ptr<KnowledgeBase> kb = *app.kb->lock();

    // Having no semantic model gets a hash of its own, so a plan made without one is not reused
    // once a model exists, and a changed model also gives a new goal hash.
    std::string model_hash = sha256_hex("__none__");
    if (kb) {
        // A read failure only leaves the semantic model out of the prompt.
        auto payload = kb->get_semantic_model_for_signature(signature);
        if (payload && *payload) {
            out.semantic_section = fmt::format("\nSemantic model JSON:\n{}\n", **payload);
            model_hash = sha256_hex(trim_unicode_ws(**payload));
        }
    }
    const std::string goal_hash = decomposition_cache_key(goal, model_hash);
    const SchemaValue schema = read_schema_value(std::string(schema_json));
    // The notes, schema and config are filled in before the cache is asked, because the caller
    // needs them for the step prompts even when the plan itself comes from the cache.
    out.engine_notes = engine_prompt_notes(schema);
    out.prompt_schema = pruned_prompt_schema(schema, goal, kb.get());
    out.config = state.config->snapshot();

    if (kb) {
        auto cached = get_cached_decomposition_plan(*kb, goal_hash, signature);
        if (cached && *cached) {
            // A stored plan that neither parser accepts is passed over, and a new one is asked for
            // below.
            auto plan = parse_decomposition_plan_strict(**cached);
            if (!plan) plan = parse_decomposition_plan(**cached);
            if (plan) {
                out.plan = std::move(*plan);
                out.plan_json = decomposition_plan_json(out.plan);
                return out;
            }
        }
    }

    LlmCall call{out.config, planner_system_prompt(out.engine_notes),
                 {{"user", planner_user_message(goal, out.prompt_schema, out.semantic_section)}}, std::string(operation)};
    call.max_tokens = 4096;
    call.json_mode = true;
    std::optional<DecompositionPlan> plan;
    std::string remembered;
    // The first answer must be pure JSON. If it is not, the same prompt is sent once more, and
    // only then is a plan inside prose accepted. Setting call.attempt to 1 also makes call_llm
    // skip its cache, which could return the same unusable text. An error from call_llm itself
    // ends the function at once.
    for (std::uint32_t attempt = 0; attempt <= 1 && !plan; ++attempt) {
        call.attempt = attempt;
        auto answer = KORVU_TRY(call_llm(state, call, kb.get()));
        auto strict = parse_decomposition_plan_strict(answer);
        if (strict) {
            plan = std::move(*strict);
        } else if (attempt == 0) {
            remembered = strict.error().message();
        } else {
            auto lenient = parse_decomposition_plan(answer);
            if (lenient)
                plan = std::move(*lenient);
            else
                remembered = fmt::format("{}; fallback parse failed: {}", strict.error().message(),
                                         lenient.error().message());
        }
    }
    if (!plan) return fail(remembered.empty() ? std::string("Failed to parse decomposition plan") : remembered);
    out.plan = std::move(*plan);
    // The plan is written out again from the parsed form, so the cache and the caller get the
    // numbered, filled-in steps and not the model's raw text.
    out.plan_json = decomposition_plan_json(out.plan);
    // The cache only saves a later call; its failure does not fail this one.
    if (kb) (void)put_cached_decomposition_plan(*kb, goal_hash, signature, out.plan_json);
    return out;
}

Result<std::string> llm_decompose_analysis(std::string_view goal, std::string_view schema_json, AppState& app,
                                           LlmState& state) {
    auto planned = KORVU_TRY(plan_decomposition(goal, schema_json, app, state, "decompose_analysis"));
    return std::move(planned.plan_json);
}

std::string query_writer_system_prompt(std::string_view engine_notes) {
    return fmt::format(
        "You are a query-writer for Korvudb. Output exactly one executable query in one ```sql ...``` block only. No "
        "prose.\n{}\nUse only the provided schema and hint.",
        engine_notes);
}

std::string step_user_message(std::string_view goal, std::string_view schema_json, std::string_view semantic_section,
                              const DecompositionStep& step, std::string_view feedback) {
    std::string out = fmt::format("Goal:\n{}\n\nSchema:\n{}\n{}\nStep {} - {}\nIntent: {}\nQuery hint: {}", goal,
                                  schema_json, semantic_section, step.id, step.title, step.intent, step.query_hint);
    // On a first attempt there is no feedback and the message depends only on the plan's inputs,
    // so the prompt cache can match it in a later run.
    if (!feedback.empty())
        out += fmt::format(
            "\n\nPrevious attempt failed with this validator feedback:\n{}\nReturn corrected SQL only in one fenced sql "
            "block.",
            feedback);
    return out;
}

namespace {

// Why a step's query may not run, or nothing. The guard's word list is
// backed by the parser's check: only one read-only statement reaches the engine.
std::optional<std::string> refuse_step_query(std::string_view sql, std::string_view schema_json) {
    auto verdict = guard_destructive_sql(sql, schema_json);
    // The default text matters: an empty optional means the query may run, so a verdict without a
    // hint must still return something.
    if (!verdict.valid) return verdict.user_hint.value_or("SQL guardrail validation failed");
    return check_single_read_only_statement(sql, schema_json);
}

}  // namespace

// Each step gets up to three attempts. The steps are independent: no prompt carries another step's
// query or result, and only the row count is kept from a run.
Result<DecomposedAnalysisResult> execute_decomposition_plan(std::string_view goal, std::string_view schema_json,
                                                            AppState& app, LlmState& state) {
    auto planned = KORVU_TRY(plan_decomposition(goal, schema_json, app, state, "execute_decomposition_plan"));
    std::shared_ptr<KnowledgeBase> kb = *app.kb->lock();
    DecomposedAnalysisResult result;
    result.steps.reserve(planned.plan.steps.size());
    const std::string system = query_writer_system_prompt(planned.engine_notes);

    for (const auto& step : planned.plan.steps) {
        DecompositionStepResult record;
        record.id = step.id;
        record.title = step.title;
        record.query_hint = step.query_hint;
        record.status = "pending";
        std::string feedback;
        for (std::uint32_t attempt = 0; attempt <= 2; ++attempt) {
            // This ends as 0 when the first query worked and as 2 when the third attempt was
            // reached.
            record.retries = attempt;
            LlmCall call{planned.config, system,
                         {{"user", step_user_message(goal, planned.prompt_schema, planned.semantic_section, step, feedback)}},
                         "execute_decomposition_step"};
            call.max_tokens = 4096;
            // From the second attempt on, this keeps call_llm off the prompt cache.
            call.attempt = attempt;
            std::string failure;
            // Every branch that fails sets failure, which goes both into the result and into the
            // next prompt; that is why error texts from the model call and the engine pass through
            // redaction first.
            if (auto answer = call_llm(state, call, kb.get()); !answer) {
                failure = fmt::format("LLM call failed: {}. Return valid read-only SQL for this step.",
                                      redact_error_message(answer.error()));
            } else if (auto blocks = extract_sql_blocks(*answer); blocks.empty()) {
                failure = "No SQL block returned. Return exactly one ```sql ...``` block and no prose.";
            } else if (auto refusal = refuse_step_query(blocks.front(), schema_json)) {
                // The check uses the full schema, not the pruned one the model saw. Only the first
                // block is checked, and that same block is the one run below.
                failure = std::move(*refusal);
            } else {
                // The query is stored only after it has passed the checks, so a refused one does
                // not appear in the record.
                record.query = blocks.front();
                // The handle is copied under the lock and the query runs without
                // it, so one long step does not hold up every other engine user.
                std::shared_ptr<QueryEngine> engine = *app.engine->lock();
                // Without an engine no step can run, so the whole call fails instead of spending
                // retries.
                if (!engine) return fail("No engine configured");
                auto outcome = run_checked_system_query(engine, *record.query);
                if (outcome) {
                    record.status = "ok";
                    record.row_count = outcome->row_count;
                    // An earlier attempt may have left its error here, and a step that is "ok"
                    // must not show it.
                    record.error.reset();
                    break;
                }
                failure = fmt::format(
                    "Execution failed: {}. Keep intent the same, but fix table/column names and SQL syntax for this "
                    "schema.",
                    redact_secrets(outcome.error().message));
            }
            record.status = "retrying";
            record.error = failure;
            // The text is moved only after record.error has taken its copy.
            feedback = std::move(failure);
        }
        // The third failure also leaves "retrying" behind, which becomes the final status here;
        // record.error keeps the last reason.
        if (record.status != "ok") record.status = "failed";
        result.steps.push_back(std::move(record));
    }
    // The plan may be moved out only now, since the loop above holds references into its steps.
    result.plan = std::move(planned.plan);
    result.plan_json = std::move(planned.plan_json);
    return result;
}

}  // namespace korvu::llm
