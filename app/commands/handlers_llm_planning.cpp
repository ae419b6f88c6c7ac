// Commands that plan with the model: descriptive answers, decomposition and
// its read-only execution, routing, structured drafts, transform proposals
// and semantic models. Each copies the handles it needs under their locks and
// holds none while a model answers.
#include <algorithm>
#include <cctype>

#include "app/commands/evidence_seams.hpp"
#include "app/execution/active_engine.hpp"
#include "app/util/query_limits.hpp"
#include "common/text.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/llm/decomposition.hpp"
#include "app/llm/director.hpp"
#include "app/llm/drafts.hpp"
#include "app/llm/pipeline_drafts.hpp"
#include "app/llm/prose.hpp"
#include "app/llm/semantic_model.hpp"
#include "app/llm/transforms.hpp"
#include "app/records/record.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"

namespace korvu {

namespace {

// Turns a request in plain language into a model call and its answer into JSON. A handler decodes
// its arguments, copies what it needs from the shared state and calls into the llm namespace; rule
// drafts first gain column names from the active engine's schema, found by matching table and
// column names against the intent. The helper below copies the shared pointer and drops the lock
// at the end of the statement, so the knowledge base stays alive during a slow request without
// blocking others. The copy is null when no knowledge base is open.
std::shared_ptr<KnowledgeBase> kb_copy(Context& ctx) { return *ctx.app->kb->lock(); }

Result<Json> answer_conversationally_cmd(Context& ctx, const Args& args) {
    auto question = KORVU_TRY(args.required<std::string>("userQuery"));
    auto schema = KORVU_TRY(args.required<std::string>("schemaJson"));
    auto kb = kb_copy(ctx);
    const LlmConfig config = ctx.llm->config->snapshot();
    return Json(KORVU_TRY(llm::answer_conversationally(*ctx.llm, config, question, schema, kb.get())));
}

Result<Json> decompose_analysis(Context& ctx, const Args& args) {
    auto goal = KORVU_TRY(args.required<std::string>("goal"));
    auto schema = KORVU_TRY(args.required<std::string>("schema"));
    return Json(KORVU_TRY(llm::llm_decompose_analysis(goal, schema, *ctx.app, *ctx.llm)));
}

// Takes the goal and the schema again, not the plan that decompose_analysis answered, so a caller
// cannot hand in an edited plan here.
Result<Json> execute_decomposed_analysis(Context& ctx, const Args& args) {
    auto goal = KORVU_TRY(args.required<std::string>("goal"));
    auto schema = KORVU_TRY(args.required<std::string>("schema"));
    return records::encode(KORVU_TRY(llm::execute_decomposition_plan(goal, schema, *ctx.app, *ctx.llm)));
}

Result<Json> plan_analysis_execution(Context& ctx, const Args& args) {
    auto question = KORVU_TRY(args.required<std::string>("userQuery"));
    auto schema = KORVU_TRY(args.required<std::string>("schema"));
    auto mode = KORVU_TRY(args.optional<std::string>("analysisMode"));
    auto kb = kb_copy(ctx);
    std::optional<std::string_view> mode_text;
    // A view into the local string, which outlives the call below. Building it from a temporary
    // would leave it dangling.
    if (mode) mode_text = *mode;
    // Routing yields a route rather than a result that can fail, so there is no error to pass on.
    auto route = llm::plan_analysis_route(question, schema, mode_text, llm::registry_director_tools(), kb.get(), *ctx.llm);
    return route.to_json();
}

// The cast matters: passing a negative char to std::isalnum is undefined, and bytes of UTF-8 text
// can be negative. The underscore counts as part of a word, so "order" is not found inside
// "order_lines".
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Lowers byte by byte, so the length and all positions stay the same. Both sides of a comparison
// must pass through here, since names_word itself compares exactly.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Whether `word` stands in the lower-cased text as a whole word.
bool names_word(std::string_view lowered, std::string_view word) {
    // An empty word is found at every position and could match between two separators, so a
    // nameless column would count as a hit.
    if (word.empty()) return false;
    // The search resumes one byte after a rejected hit, so an embedded match does not hide a later
    // whole one. In "reorder order" the word "order" is first found at 2 and refused because an
    // "e" precedes it, then found at 8 and accepted.
    for (auto at = lowered.find(word); at != std::string_view::npos; at = lowered.find(word, at + 1)) {
        const bool starts = at == 0 || !ident_char(lowered[at - 1]);
        // The comparison with the text's size comes first and keeps the index in range when the
        // word ends the text.
        const bool ends = at + word.size() == lowered.size() || !ident_char(lowered[at + word.size()]);
        if (starts && ends) return true;
    }
    return false;
}

// The table the text names as a whole word (case ignored), the longest name
// first so "order_lines" is not taken for "order".
const TableInfo* table_named_in(std::string_view text, const SchemaInfo& schema) {
    const std::string lowered = ascii_lower(text);
    const TableInfo* best = nullptr;
    for (const auto& t : schema.tables) {
        const std::string name = ascii_lower(t.name);
        // A name no longer than the best so far cannot win, so it is skipped before the search; of
        // two equally long names the first in schema order stays. With both "order" and
        // "order_lines" in the text, the second wins whichever comes first in the schema.
        if (name.empty() || (best && best->name.size() >= t.name.size())) continue;
        if (names_word(lowered, name)) best = &t;
    }
    return best;
}

// The one table with the most columns the text names; none on a tie or when
// no column is named.
const TableInfo* table_by_columns_in(std::string_view text, const SchemaInfo& schema) {
    const std::string lowered = ascii_lower(text);
    const TableInfo* best = nullptr;
    std::size_t best_hits = 0;
    bool tie = false;
    for (const auto& t : schema.tables) {
        std::size_t hits = 0;
        // Each column counts at most once, however often the text repeats it.
        for (const auto& c : t.columns) hits += names_word(lowered, ascii_lower(c.name)) ? 1 : 0;
        if (hits == 0) continue;
        // A higher count also clears an earlier tie. Counts of 2, 2, 3 pick the third table, while
        // 3, 2, 3 end in a tie and pick none.
        if (hits > best_hits) {
            best = &t;
            best_hits = hits;
            tie = false;
        } else if (hits == best_hits) {
            tie = true;
        }
    }
    return tie ? nullptr : best;
}

// A rule is drafted against the columns it can name: when the context lists
// none, the table it names (else the one the intent names, else the one
// whose columns the intent names) is looked up in the active engine's schema
// and its columns go into the prompt. Without an engine, or a table the
// schema has, the context stays as it came.
std::optional<DqRuleDraftContext> with_schema_columns(Context& ctx, std::string_view intent,
                                                      std::optional<DqRuleDraftContext> context) {
    // Columns sent by the caller win, and the engine is not asked for its schema at all.
    if (context && !context->columns.empty()) return context;
    std::shared_ptr<QueryEngine> engine = ctx.app->engine->snapshot();
    if (!engine) return context;
    // The fetch is bounded by the query timeout. Its error is dropped on purpose of the fallback:
    // the draft goes on with the context as it came.
    auto schema = fetch_schema_bounded(engine, query_limits_from_env().timeout_ms);
    if (!schema) return context;
    const TableInfo* table = nullptr;
    if (context && context->table && !trim_unicode_ws(*context->table).empty()) {
        // The caller's table must match a whole schema name, apart from case and surrounding white
        // space. If it matches none, the search falls through to the intent, and the table found
        // there replaces the caller's below.
        const std::string wanted = ascii_lower(trim_unicode_ws(*context->table));
        auto it = std::find_if(schema->tables.begin(), schema->tables.end(),
                               [&](const TableInfo& t) { return ascii_lower(t.name) == wanted; });
        if (it != schema->tables.end()) table = &*it;
    }
    if (!table) table = table_named_in(intent, *schema);
    if (!table) table = table_by_columns_in(intent, *schema);
    if (!table) return context;
    // Starts from a copy so that the other fields of the context survive. Its column list is empty
    // at this point, because a filled one returned at the top, so the loop below adds no
    // duplicates.
    DqRuleDraftContext filled = context.value_or(DqRuleDraftContext{});
    filled.table = table->name;
    for (const auto& c : table->columns) filled.columns.push_back(c.name);
    return filled;
}

Result<Json> draft_dq_rule_from_nl(Context& ctx, const Args& args) {
    auto intent = KORVU_TRY(args.required<std::string>("intent"));
    // The schema lookup may wait on the engine, so it runs before the knowledge base and the
    // configuration are copied.
    auto context = with_schema_columns(ctx, intent, KORVU_TRY(args.optional<DqRuleDraftContext>("context")));
    auto kb = kb_copy(ctx);
    // One snapshot serves the whole request; settings saved in the meantime apply from the next
    // one.
    const LlmConfig config = ctx.llm->config->snapshot();
    return llm::draft_result_json(KORVU_TRY(llm::draft_dq_rule(*ctx.llm, config, intent, context, kb.get())));
}

Result<Json> draft_wrangle_patch_from_nl(Context& ctx, const Args& args) {
    auto intent = KORVU_TRY(args.required<std::string>("intent"));
    auto context = KORVU_TRY(args.required<WrangleDraftContext>("context"));
    auto kb = kb_copy(ctx);
    const LlmConfig config = ctx.llm->config->snapshot();
    return llm::draft_result_json(KORVU_TRY(llm::draft_wrangle_patch(*ctx.llm, config, intent, context, kb.get())));
}

Result<Json> propose_transforms(Context& ctx, const Args& args) {
    llm::ProposeTransformsRequest request;
    request.source_dataset_ids = KORVU_TRY(args.required<std::vector<std::string>>("sourceDatasetIds"));
    request.target_dataset_id = KORVU_TRY(args.required<std::string>("targetDatasetId"));
    request.user_hint = KORVU_TRY(args.optional<std::string>("userHint"));
    request.run_target_kind = KORVU_TRY(args.optional<std::string>("runTargetKind"));
    auto proposals = KORVU_TRY(llm::propose_transforms(request, kb_copy(ctx), *ctx.llm));
    // Starts as an array so that no proposals are answered as [] and not as null.
    Json out = Json::array();
    for (const auto& p : proposals) out.push_back(records::encode(p));
    return out;
}

Result<Json> build_semantic_model(Context& ctx, const Args&) {
    return Json(KORVU_TRY(llm::build_semantic_model(*ctx.app, *ctx.llm)));
}

// The schema evidence builder the drafts use; the stand-in keeps every table.
const llm::SchemaEvidenceBuilder& evidence_builder() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for each draft.
    static const llm::SchemaEvidenceBuilder builder = draft_schema_evidence;
    return builder;
}

Result<Json> draft_pipeline_from_nl(Context& ctx, const Args& args) {
    auto goal = KORVU_TRY(args.required<std::string>("goal"));
    auto context = KORVU_TRY(args.optional<llm::PipelineDraftContext>("context"));
    auto kb = kb_copy(ctx);
    return llm::draft_result_json(
        KORVU_TRY(llm::draft_pipeline(*ctx.llm, goal, std::move(context), kb, evidence_builder())));
}

// The spec is passed on as the text that arrived, without parsing it here. Unlike drafting,
// refining is given no schema evidence builder.
Result<Json> refine_pipeline_from_nl(Context& ctx, const Args& args) {
    auto instruction = KORVU_TRY(args.required<std::string>("instruction"));
    auto spec = KORVU_TRY(args.required<std::string>("specJson"));
    auto context = KORVU_TRY(args.optional<llm::PipelineDraftContext>("context"));
    auto kb = kb_copy(ctx);
    return llm::draft_result_json(KORVU_TRY(llm::refine_pipeline(*ctx.llm, instruction, spec, std::move(context), kb)));
}

}  // namespace

void register_llm_planning_commands(CommandTable& table) {
    // This command's public name includes the "_cmd" suffix, unlike the others in the table;
    // callers must send it that way.
    table.add_async("answer_conversationally_cmd", answer_conversationally_cmd);
    table.add_async("decompose_analysis", decompose_analysis);
    table.add_async("execute_decomposed_analysis", execute_decomposed_analysis);
    table.add_async("plan_analysis_execution", plan_analysis_execution);
    table.add_async("draft_dq_rule_from_nl", draft_dq_rule_from_nl);
    table.add_async("draft_wrangle_patch_from_nl", draft_wrangle_patch_from_nl);
    table.add_async("propose_transforms", propose_transforms);
    table.add_async("build_semantic_model", build_semantic_model);
    table.add_async("draft_pipeline_from_nl", draft_pipeline_from_nl);
    table.add_async("refine_pipeline_from_nl", refine_pipeline_from_nl);
}

}  // namespace korvu
