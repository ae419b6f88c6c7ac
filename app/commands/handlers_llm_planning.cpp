// Commands that plan with the model: descriptive answers, decomposition and
// its read-only execution, routing, structured drafts, transform proposals
// and semantic models. Each copies the handles it needs under their locks and
// holds none while a model answers.
#include "app/commands/evidence_seams.hpp"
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
    if (mode) mode_text = *mode;
    auto route = llm::plan_analysis_route(question, schema, mode_text, llm::registry_director_tools(), kb.get(), *ctx.llm);
    return route.to_json();
}

Result<Json> draft_dq_rule_from_nl(Context& ctx, const Args& args) {
    auto intent = KORVU_TRY(args.required<std::string>("intent"));
    auto context = KORVU_TRY(args.optional<DqRuleDraftContext>("context"));
    auto kb = kb_copy(ctx);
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
    Json out = Json::array();
    for (const auto& p : proposals) out.push_back(records::encode(p));
    return out;
}

Result<Json> build_semantic_model(Context& ctx, const Args&) {
    return Json(KORVU_TRY(llm::build_semantic_model(*ctx.app, *ctx.llm)));
}

// The schema evidence builder the drafts use; the stand-in keeps every table.
const llm::SchemaEvidenceBuilder& evidence_builder() {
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

Result<Json> refine_pipeline_from_nl(Context& ctx, const Args& args) {
    auto instruction = KORVU_TRY(args.required<std::string>("instruction"));
    auto spec = KORVU_TRY(args.required<std::string>("specJson"));
    auto context = KORVU_TRY(args.optional<llm::PipelineDraftContext>("context"));
    auto kb = kb_copy(ctx);
    return llm::draft_result_json(KORVU_TRY(llm::refine_pipeline(*ctx.llm, instruction, spec, std::move(context), kb)));
}

}  // namespace

void register_llm_planning_commands(CommandTable& table) {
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
