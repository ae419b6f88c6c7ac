// Question runs and the insight specs (chart options) attached to them.
//
// The page and the agents record a run when a question is put, finalize it
// with its outcome, and read runs and charts back. Status and generated-by
// texts outside their vocabularies are stored as "failed" and "recommender",
// so the columns never hold another word.
#include <algorithm>

#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/catalog/insights.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/records/identifiers.hpp"
#include "app/records/workspace_forms.hpp"
#include "app/state/app_state.hpp"
#include "common/json.hpp"
#include "app/util/time.hpp"

namespace korvu {

namespace {

// Turns the calls of the page and the agents into reads and writes of question runs and their
// charts in the knowledge base. Each handler decodes its arguments before it calls lock_kb, so a
// malformed call ends without asking for the knowledge base. Recording a run answers a fresh id,
// and that id is what the caller passes on to finalize the run, to read it back or to hang charts
// on it. The first failing step ends a handler with that step's error. Handlers share no state but
// the knowledge base.
constexpr std::uint64_t kDefaultRunLimit = 50;
constexpr std::uint64_t kMaxRunLimit = 500;

// The id and the start time are made here rather than read from the caller, so a repeated call
// records a second run under a new id instead of touching the first.
Result<Json> record_question_run_command(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<RecordQuestionRunArgs>("args"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    QuestionRunRow run;
    run.question_run_id = "qr_" + records::new_uuid_v4();
    run.workspace_id = std::move(in.workspace_id);
    run.agent_run_id = std::move(in.agent_run_id);
    run.question = std::move(in.question);
    run.sql_text = std::move(in.sql_text);
    run.evidence_pack_snapshot_id = std::move(in.evidence_pack_snapshot_id);
    run.estimated_bytes = in.estimated_bytes;
    // A run sent without a status starts as Planning. Only a status that was given goes through
    // the parser, so a missing one is not taken for an unknown word.
    run.status = in.status ? parse_question_run_status(*in.status) : QuestionRunStatus::Planning;
    run.started_at_ms = unix_millis_now();
    KORVU_TRY_VOID(record_question_run(**kb, run));
    // Reached only once the row is recorded, so an id that the caller holds stands for a stored
    // run.
    return Json(run.question_run_id);
}

Result<Json> finalize_question_run_command(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<FinalizeQuestionRunArgs>("args"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    // The status is required here, unlike when a run is recorded, and the time passed on is read
    // from the clock at this point, not taken from the caller.
    KORVU_TRY_VOID(finalize_question_run(**kb, in.question_run_id, parse_question_run_status(in.status),
                                                in.bytes_scanned, in.error, unix_millis_now()));
    return Json(nullptr);
}

Result<Json> list_question_runs_command(Context& ctx, const Args& args) {
    auto workspace_id = KORVU_TRY(args.required<std::string>("workspaceId"));
    const std::uint64_t asked = KORVU_TRY(args.optional<std::uint64_t>("limit")).value_or(kDefaultRunLimit);
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    // The cap is applied while the value is still unsigned, so the cast to a signed number cannot
    // overflow: 10000 asks for 500, a missing limit for 50, and 0 is passed on as 0.
    auto runs = KORVU_TRY(
        list_question_runs(**kb, workspace_id, static_cast<std::int64_t>(std::min(asked, kMaxRunLimit))));
    return records::encode(runs);
}

Result<Json> get_question_run_command(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("questionRunId"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    auto run = KORVU_TRY(get_question_run(**kb, id));
    // An unknown id answers null. Only a failing read is an error, so callers must tell the two
    // apart.
    return run ? records::encode(*run) : Json(nullptr);
}

Result<Json> attach_insight_spec_command(Context& ctx, const Args& args) {
    auto in = KORVU_TRY(args.required<AttachInsightSpecArgs>("args"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    // The option is checked, not kept: the stored text is the one received.
    if (auto parsed = parse_outside_json(in.echarts_option_json); !parsed)
        return fail(fmt::format("echarts_option_json must be valid JSON: {}", parsed.error().message()));
    // Built only after the option text has parsed, so a refused chart leaves no row behind. The
    // text is moved out of the arguments below, which is why the parse has to come first.
    InsightSpecRow spec;
    spec.insight_spec_id = "ins_" + records::new_uuid_v4();
    spec.question_run_id = std::move(in.question_run_id);
    spec.workspace_id = std::move(in.workspace_id);
    spec.chart_kind = std::move(in.chart_kind);
    spec.echarts_option_json = std::move(in.echarts_option_json);
    // A missing author is filed as Recommender, the same value that the parser gives an unknown
    // word.
    spec.generated_by =
        in.generated_by ? parse_insight_generated_by(*in.generated_by) : InsightGeneratedBy::Recommender;
    spec.created_at_ms = unix_millis_now();
    KORVU_TRY_VOID(attach_insight_spec(**kb, spec));
    return Json(spec.insight_spec_id);
}

Result<Json> get_insight_spec_command(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("insightSpecId"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    auto spec = KORVU_TRY(get_insight_spec(**kb, id));
    // As with a single run, a chart that is not there is answered as null and not as a failure.
    return spec ? records::encode(*spec) : Json(nullptr);
}

Result<Json> list_insight_specs_for_question_run_command(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("questionRunId"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app));
    auto specs = KORVU_TRY(list_insight_specs_for_question_run(**kb, id));
    return records::encode(specs);
}

}  // namespace

// The texts are the names callers use, so renaming one breaks its callers even though the code
// still compiles.
void register_question_run_commands(CommandTable& table) {
    table.add_async("record_question_run", record_question_run_command);
    table.add_async("finalize_question_run", finalize_question_run_command);
    table.add_async("list_question_runs", list_question_runs_command);
    table.add_async("get_question_run", get_question_run_command);
    table.add_async("attach_insight_spec", attach_insight_spec_command);
    table.add_async("get_insight_spec", get_insight_spec_command);
    table.add_async("list_insight_specs_for_question_run", list_insight_specs_for_question_run_command);
}

}  // namespace korvu
