// NL-to-SQL evaluation: cases are stored, listed and run through the
// reasoning loop; each run is scored against the expected SQL and kept.
#include <algorithm>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/commands/handlers_sql_generation.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/llm/reasoning_steps.hpp"
#include "app/memory/agents/eval_cases.hpp"
#include "app/records/llm_forms.hpp"
#include "app/records/record.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "app/util/random.hpp"
#include "app/reasoning/reasoning.hpp"
#include "app/util/redaction.hpp"

namespace korvu {

namespace {

// Keeps questions with their expected SQL and measures the SQL generator against them. A run
// copies its case and the matching semantic model out under the knowledge base lock, releases the
// lock during the reasoning loop, and takes it again to store the score. One random id serves as
// both the request id and the result id, so the two can be matched. The seams given at
// registration are passed through to the generator, so a caller can supply a different set without
// changing the handlers.
Json case_json(const NlSqlEvalCaseRow& r) {
    return NlSqlEvalCase{r.case_id, r.question, r.schema_signature, r.expected_sql, r.category, r.created_at}
        .to_json();
}

Result<Json> list_eval_cases(Context& ctx, const Args&) {
    auto guard = KORVU_TRY(lock_kb(*ctx.app));
    auto rows = KORVU_TRY(list_nl_sql_eval_cases(**guard));
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(case_json(r));
    return out;
}

Result<Json> upsert_eval_case(Context& ctx, const Args& args) {
    auto input = KORVU_TRY(args.required<EvalCaseInput>("case"));
    auto guard = KORVU_TRY(lock_kb(*ctx.app));
    // The creation time comes from the caller's input and is not set here.
    KORVU_TRY_VOID(upsert_nl_sql_eval_case(**guard, NlSqlEvalCase{input.case_id, input.question,
                                                                   input.schema_signature, input.expected_sql,
                                                                   input.category, input.created_at}));
    return Json(nullptr);
}

Result<Json> run_eval_case(Context& ctx, const Args& args, const llm::SqlGenerationSeams& seams) {
    auto case_id = KORVU_TRY(args.required<std::string>("caseId"));
    auto run_tag = KORVU_TRY(args.required<std::string>("runTag"));
    if (!ctx.llm) return fail("LLM state not initialized");
    const std::string result_id = random_hex(8);

    NlSqlEvalCaseRow found;
    // An empty JSON object stands in when no semantic model is stored for the case's signature,
    // and also when that lookup fails, so neither stops the run.
    std::string schema = "{}";
    {
        auto guard = KORVU_TRY(lock_kb(*ctx.app));
        auto rows = KORVU_TRY(list_nl_sql_eval_cases(**guard));
        auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.case_id == case_id; });
        if (it == rows.end()) return fail(fmt::format("Eval case {} not found", case_id));
        // The case is copied because rows and the lock both end with this block, while the
        // question and the expected SQL are needed after it.
        found = *it;
        if (auto model = (*guard)->get_semantic_model_for_signature(found.schema_signature); model && *model)
            schema = **model;
    }

    llm::ReasoningRequest req;
    req.messages = {{"user", found.question}};
    req.schema = share_schema(std::move(schema));
    req.request_id = result_id;
    // These settings are fixed here, so runs stored under different tags all have the same
    // iteration cap and no critic.
    req.max_iterations = 3;
    req.compact_schema = true;
    req.enable_critic = false;
    auto run = llm::reasoning_generate_sql(ctx.app, ctx.llm, req, seams);
    // The message is redacted before it goes to the page. A run that fails this way leaves no
    // result row.
    if (!run) return fail(redact_error_message(run.error()));

    NlSqlEvalResultRow result;
    result.result_id = result_id;
    result.case_id = case_id;
    result.run_tag = run_tag;
    // A run that ends without final SQL is scored as empty text and still stored, so it is
    // recorded instead of vanishing.
    result.generated_sql = extract_eval_sql(run->final_sql.value_or(""));
    result.pass = eval_sql_matches(result.generated_sql, found.expected_sql);
    result.trace_id = run->trace_id;
    result.iterations = static_cast<std::int64_t>(run->iterations);
    {
        // The lock is taken directly, not through lock_kb, because a missing knowledge base must
        // not fail the call now. The score is returned even when it cannot be saved, and an insert
        // error is ignored.
        auto guard = ctx.app->kb->lock();
        if (*guard) (void)insert_nl_sql_eval_result(**guard, result);
    }

    return records::encode(result);
}

}  // namespace

void register_eval_commands_with(CommandTable& table, const llm::SqlGenerationSeams& seams) {
    table.add_async("list_eval_cases", list_eval_cases);
    table.add_async("upsert_eval_case", upsert_eval_case);
    // The seams are captured by value, since the command runs long after the reference passed to
    // this function may have ended.
    table.add_async("run_eval_case",
                    [seams](Context& ctx, const Args& args) { return run_eval_case(ctx, args, seams); });
}

void register_eval_commands(CommandTable& table) { register_eval_commands_with(table, schema_evidence_seams()); }

}  // namespace korvu
