// Verdicts on SQL before anyone runs it: a model's answer with its blocks and
// mode warnings, one SQL text's plan verdict, and the active engine's dry run.
// None of them fails on the SQL's account: every verdict is an answer.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/execution/dry_run.hpp"
#include "app/llm/routing.hpp"
#include "app/records/answer_forms.hpp"
#include "app/records/record.hpp"
#include "app/response_validation/sql_guard.hpp"
#include "app/response_validation/sql_lints.hpp"

namespace korvu {

namespace {

Result<Json> validate_generated_sql(Context&, const Args& args) {
    auto response = KORVU_TRY(args.required<std::string>("responseText"));
    auto schema = KORVU_TRY(args.required<std::string>("schema"));
    auto mode_text = KORVU_TRY(args.optional<std::string>("analysisMode"));
    GeneratedSqlValidation out;
    auto blocks = validate_sql_response(response, schema);
    if (!blocks) {
        out.error = std::move(blocks.error());
        return records::encode(out);
    }
    const AnalysisMode mode = parse_analysis_mode(mode_text);
    const bool advanced = mode == AnalysisMode::AdvancedSql || mode == AnalysisMode::MlAnalytics;
    // The answer itself is what shows temporal intent here: the question is
    // not part of this call.
    const bool temporal = mode == AnalysisMode::MlAnalytics && has_temporal_intent(response);
    out.valid = true;
    out.soft_warnings = collect_sql_mode_warnings(*blocks, advanced, temporal);
    out.blocks = std::move(*blocks);
    return records::encode(out);
}

Result<Json> validate_sql_plan(Context&, const Args& args) {
    auto sql = KORVU_TRY(args.required<std::string>("sql"));
    auto schema = KORVU_TRY(args.required<std::string>("schema"));
    return records::encode(guard_destructive_sql(sql, schema));
}

Result<Json> dry_run_sql(Context& ctx, const Args& args) {
    auto sql = KORVU_TRY(args.required<std::string>("sql"));
    auto schema = KORVU_TRY(args.required<std::string>("schema"));
    return records::encode(dry_run_with_lints(*ctx.app, sql, schema));
}

}  // namespace

void register_sql_check_commands(CommandTable& table) {
    table.add_async("validate_generated_sql", validate_generated_sql);
    table.add_async("validate_sql_plan", validate_sql_plan);
    table.add_async("dry_run_sql", dry_run_sql);
}

}  // namespace korvu
