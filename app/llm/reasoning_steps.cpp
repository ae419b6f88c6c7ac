// The generate and critic steps of the reasoning loop, and its driver.
#include "app/llm/reasoning_steps.hpp"

#include <fmt/format.h>

#include "app/llm/call.hpp"
#include "app/llm/prompt_notes.hpp"
#include "app/records/json_text.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "common/digest.hpp"
#include "app/util/random.hpp"

namespace korvu::llm {

// The wording fixes the reply format that SqlCriticStep depends on: one bare JSON object, which
// the step hands to extract_json_object. The header's extern declaration gives this constant
// external linkage; without it a namespace-scope const would be local to this translation unit.
const std::string_view kCriticSystemPrompt =
    "You are a strict SQL reviewer. Given the user's question, the schema, and a candidate SQL query, decide whether "
    "the SQL correctly answers the question using ONLY the provided schema.\n\nRules:\n- Respond with a SINGLE JSON "
    "object, no prose, no markdown fences.\n- Schema: {\"verdict\": \"pass\" | \"revise\", \"reasons\": string[], "
    "\"repair_hint\": string}\n- Use \"pass\" ONLY when the SQL is syntactically valid, references ONLY schema "
    "tables/columns, joins on sensible keys, applies grouping consistent with aggregates, and addresses the user's "
    "intent.\n- Use \"revise\" for ANY concern: wrong table, missing filter, dropped dimension, ambiguous grain, "
    "unsafe write, hallucinated identifier, unclear time window.\n- \"reasons\" must be a short list of specific, "
    "actionable strings; never empty when verdict is \"revise\".\n- \"repair_hint\" is optional; include a concrete "
    "one-sentence fix when you can.\n";

namespace {

// A step of the loop asks again on purpose; a cached answer would repeat the
// rejected one.
LlmConfig uncached(LlmConfig config) {
    // The parameter is a copy, so the flag is cleared for this one call and the configuration held
    // by the caller keeps its setting.
    config.enable_prompt_cache = false;
    return config;
}

}  // namespace

// Members are read-only here, so every attempt starts from the same held conversation and differs
// by `extra`, the current settings and the current knowledge base. The system text is put together
// first, then one call is sent.
Result<std::string> SqlGenerateStep::operator()(const SharedSchema& shared,
                                                const std::vector<ChatMessage>& extra) const {
    const SchemaValue& schema = *shared;
    std::vector<ChatMessage> all = messages;
    all.insert(all.end(), extra.begin(), extra.end());
    // The question comes from the joined list, so the loop's repair messages are searched along
    // with the held conversation.
    const std::string question = last_user_question(all);
    const AnalysisMode mode = parse_analysis_mode(analysis_mode);
    const bool temporal = has_temporal_intent(question);
    const std::string contract = mode_contract_text(mode, temporal);
    // Settings are read anew on each attempt, so a change made during a run reaches the next
    // candidate. The critic, in contrast, keeps the configuration it was built with.
    const LlmConfig config = state->config->snapshot();
    const std::string& signature = schema.signature();
    // The knowledge base may be null here, hence the guards below. The local shared pointer also
    // keeps the object alive while call_llm works with the raw pointer.
    const std::shared_ptr<KnowledgeBase> kb = app->kb->snapshot();

    SqlBusinessContext business;
    if (kb) business = build_sql_business_context(*kb, signature, ContextLayout::Reasoning);
    const std::string engine_notes = engine_prompt_notes(schema);

    std::string schema_text;
    if (!compact_schema) {
        schema_text = prompt_schema_text(schema);
    } else {
        EvidenceRequest ask;
        ask.query = question;
        // A schema without text is left out of the request, so the evidence builder must cope with
        // an unset schema.
        if (!schema.text.empty()) ask.schema = shared;
        if (kb) ask.catalog = catalog_for_evidence(*kb);
        SchemaPruneRequest hints = prompt_prune_request(schema, question, kb.get());
        ask.semantic_tables = std::move(hints.pinned_tables);
        ask.synonyms = std::move(hints.synonyms);
        // An injected evidence builder takes precedence over keep_every_table. The view points
        // into a temporary result that lives until the end of this statement, so it must not be
        // stored for later use.
        schema_text = prompt_schema_text(std::string_view(
            (seams.build_evidence ? seams.build_evidence(ask) : keep_every_table(ask)).pruned_schema_json));
    }
    std::string plan_section;
    // An absent plan and an empty one are treated alike, so the prompt never carries the heading
    // with nothing under it.
    if (decomposition_plan && !decomposition_plan->empty())
        plan_section = fmt::format("\n\n### Query decomposition plan ###\n{}\n", *decomposition_plan);

    std::string system = "You are an expert SQL generator. Return ONLY executable SQL inside a fenced ```sql block."
                         "\n\nSchema JSON:\n";
    // The schema must be appended first, since the text above ends with its heading.
    system += schema_text;
    system += business.text;
    system += engine_notes;
    system += contract;
    system += plan_section;
    system += "\n\nRules: use ONLY table/column names in the schema. Never invent identifiers.";

    // The system text and the messages are moved into the call, so neither may be read after this
    // line; the question and contract were derived earlier for that reason.
    LlmCall call{uncached(config), std::move(system), std::move(all), "generate_sql"};
    call.max_tokens = 8192;
    return call_llm(*state, call, kb.get());
}

Result<std::optional<CriticVerdict>> SqlCriticStep::operator()(std::string_view question,
                                                               std::string_view schema_json,
                                                               std::string_view sql) const {
    const std::string content = fmt::format(
        "Question:\n{}\n\nSchema JSON:\n{}\n\nCandidate SQL:\n```sql\n{}\n```\n\nReturn the JSON verdict now.", question,
        prompt_schema_text(schema_json), sql);
    LlmCall call{uncached(config), std::string(kCriticSystemPrompt), {{"user", content}}, "critic"};
    call.max_tokens = 2048;
    call.json_mode = true;
    // A failed call returns its error here, so only real answer text is searched for a verdict.
    auto answer = KORVU_TRY(call_llm(*state, call, kb.get()));
    return extract_json_object(answer);
}

Result<ReasoningSqlResult> reasoning_generate_sql(const std::shared_ptr<AppState>& app,
                                                  const std::shared_ptr<LlmState>& state,
                                                  const ReasoningRequest& request, const SqlGenerationSeams& seams) {
    ReasoningLoopInput input;
    input.question = last_user_question(request.messages);
    // An absent schema becomes a shared empty one, because the next line and the generate step
    // both dereference the pointer without a check.
    input.schema = request.schema ? request.schema : share_schema({});
    input.schema_signature = input.schema->signature();
    // The argument of value_or is evaluated even when the request brings its own id; the random
    // one is then dropped.
    input.request_id = request.request_id.value_or(random_hex(8));
    // A missing knowledge base ends the run before any model request. This pointer also keeps the
    // object alive for the loop, which receives a plain reference.
    const std::shared_ptr<KnowledgeBase> kb = KORVU_TRY(require_kb(*app));
    input.max_iterations = request.max_iterations.value_or(3);
    input.enable_critic = request.enable_critic;

    // The fields are filled by position. The plan and the analysis mode have the same type, so
    // swapping them would still compile.
    const SqlGenerateStep generate{request.messages, request.decomposition_plan, request.analysis_mode, app,
                                   state, request.compact_schema, seams};
    // Without the critic option this stays empty, and that is what the loop receives.
    ReasoningCritic critic;
    if (request.enable_critic) critic = SqlCriticStep{state->config->snapshot(), state, kb};
    return run_reasoning_loop(*kb, input, generate, critic);
}

}  // namespace korvu::llm
