// The script a run target would execute for a pipeline spec, compiled
// without running anything: the spec inline or stored, the target kind
// inline, from a stored run target, or the local default.
#include <fmt/format.h>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/pipelines/script_compile.hpp"
#include "app/records/input_forms.hpp"
#include "app/state/app_state.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

constexpr std::string_view kDefaultTargetKind = "local_stub";

// A blank text counts as not given; a given one is used as sent, untrimmed.
const std::string* given(const std::optional<std::string>& value) {
    return value && !trim_unicode_ws(*value).empty() ? &*value : nullptr;
}

Result<Json> compile_pipeline_script_for_target(Context& ctx, const Args& args) {
    const auto in = KORVU_TRY(args.required<CompilePipelineScriptArgs>("args"));
    auto kb = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    std::string spec_json;
    if (const auto* inline_spec = given(in.spec_json)) {
        spec_json = *inline_spec;
    } else if (const auto* pipeline_id = given(in.pipeline_id)) {
        auto row = KORVU_TRY(get_pipeline_spec(**kb, *pipeline_id));
        if (!row) return fail(fmt::format("pipeline not found: {}", *pipeline_id));
        spec_json = std::move(row->spec_json);
    } else {
        return fail("compile_pipeline_script_for_target requires spec_json or pipeline_id");
    }
    std::string kind(kDefaultTargetKind);
    if (const auto* inline_kind = given(in.run_target_kind)) {
        kind = *inline_kind;
    } else if (const auto* target_id = given(in.run_target_id)) {
        auto row = KORVU_TRY(get_run_target(**kb, *target_id));
        if (!row) return fail(fmt::format("run target not found: {}", *target_id));
        kind = std::move(row->kind);
    }
    return records::encode(KORVU_TRY(compile_pipeline_script(spec_json, kind)));
}

}  // namespace

void register_pipeline_compile_commands(CommandTable& table) {
    table.add_async("compile_pipeline_script_for_target", compile_pipeline_script_for_target);
}

}  // namespace korvu
