// Agent runs: creating and advancing runs, reading them, steering them,
// checkpoints and comparisons.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/agent_tools/registry/tool_registry.hpp"
#include "app/agentic/run_engine.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/agents/control.hpp"
#include "app/memory/agents/runs.hpp"
#include "app/platform/logging.hpp"
#include "app/records/agent_forms.hpp"
#include "app/records/agent_requests.hpp"
#include "app/records/agents_row_forms.hpp"
#include "app/records/record.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

// Shared exit of the commands that answer with a run: they hand in the Result of an engine call or
// of load_agent_run_view and get back the encoded view. On failure a new error is built from the
// message text alone, so the page gets the plain message.
Result<Json> view_json(Result<AgentRunView> view) {
    if (!view) return fail(view.error().message());
    return records::encode(*view);
}

// Does for calls without a value what view_json does for views: the error is rebuilt from its
// message, success passes through. Callers wrap it in KORVU_TRY_VOID, so a failed change ends the
// command before the run is reloaded.
Result<void> text_only(Result<void> r) {
    if (!r) return fail(r.error().message());
    return {};
}

// Turns the page's optional limit into one from 1 to most. With fallback 20 and most 200, a
// missing limit gives 20, 0 or -5 gives 1, and 1000 gives 200. most must be at least 1, since
// std::clamp is undefined when its bounds are reversed.
std::int64_t clamp_limit(const std::optional<std::int64_t>& given, std::int64_t fallback, std::int64_t most) {
    return std::clamp<std::int64_t>(given.value_or(fallback), 1, most);
}

// The `summary` of the step's newest "output" artifact (by creation time,
// the later one on a tie).
std::optional<Json> latest_output_summary(const AgentStepView& step) {
    // Points into step.artifacts, so it holds only while the step does. The >= in the loop lets a
    // later element replace an earlier one with the same created_at; with > the first of the two
    // would win.
    const AgentStepArtifactView* newest = nullptr;
    for (const auto& a : step.artifacts)
        if (a.phase == "output" && (!newest || a.created_at >= newest->created_at)) newest = &a;
    if (!newest) return std::nullopt;
    auto payload_read = parse_outside_json(newest->payload_json);
    // A payload that does not parse is logged and then treated like a step without output, so one
    // bad artifact cannot fail a whole run comparison.
    if (!payload_read) {
        KORVU_LOG_WARN("korvu_desktop::agentic",
                       "latest_output_summary: artifact payload_json failed to parse — UI will show no output for this "
                       "step step_index={} tool={} error={}",
                       step.step_index, step.tool_name, payload_read.error().message());
        return std::nullopt;
    }
    Json payload = std::move(*payload_read);
    // The object check comes before the key lookup because outside JSON may be an array or a bare
    // value. The summary itself may still be of any JSON type, which is why summary_sql and
    // summary_rows test for an object again.
    if (!payload.is_object() || !payload.contains("summary")) return std::nullopt;
    return payload["summary"];
}

// Gives the SQL text only when the summary is an object whose resolved_sql is a string. Every
// other case, a JSON null included, becomes nullopt, so compare_runs sees two steps without SQL as
// equal.
std::optional<std::string> summary_sql(const std::optional<Json>& summary) {
    if (!summary || !summary->is_object()) return std::nullopt;
    auto it = summary->find("resolved_sql");
    if (it == summary->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Reads row_count as a signed count, or nullopt when it is missing or not an integer: 42 gives 42,
// while 42.0 or "42" gives nullopt.
std::optional<std::int64_t> summary_rows(const std::optional<Json>& summary) {
    if (!summary || !summary->is_object()) return std::nullopt;
    auto it = summary->find("row_count");
    if (it == summary->end()) return std::nullopt;
    // Unsigned is tested first because is_number_integer is also true for unsigned values. Taking
    // that branch first would skip the range check, and a count above INT64_MAX would come out
    // negative instead of as nullopt.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// Pairs the steps of two runs by step_index, not by position, and writes one diff per index found
// in either run, in ascending order. Left steps 1 and 2 against right steps 2 and 3 give diffs for
// 1, 2 and 3, where 1 has only a left side and 3 only a right side.
AgentRunComparison compare_runs(const AgentRunView& left, const AgentRunView& right) {
    // The maps hold pointers into left.steps and right.steps, so both views must stay unchanged
    // while this runs. If a run has two steps with the same index, the later one in the list
    // replaces the earlier.
    std::map<std::int64_t, const AgentStepView*> l, r;
    for (const auto& s : left.steps) l[s.step_index] = &s;
    for (const auto& s : right.steps) r[s.step_index] = &s;
    std::set<std::int64_t> indices;
    for (const auto& [i, _] : l) indices.insert(i);
    for (const auto& [i, _] : r) indices.insert(i);
    AgentRunComparison out{left.run_id, right.run_id, left.status, right.status, {}};
    for (std::int64_t i : indices) {
        const AgentStepView* L = l.count(i) ? l[i] : nullptr;
        const AgentStepView* R = r.count(i) ? r[i] : nullptr;
        AgentStepDiff diff;
        diff.step_index = i;
        if (L) diff.left_tool = L->tool_name, diff.left_status = L->status;
        if (R) diff.right_tool = R->tool_name, diff.right_status = R->status;
        // A step missing on one side counts as a difference in both status and tool, so an
        // unpaired step always carries at least these two deltas.
        if (!(L && R && L->status == R->status)) diff.deltas.push_back("Status differs");
        if (!(L && R && L->tool_name == R->tool_name)) diff.deltas.push_back("Tool selection differs");
        std::optional<Json> sl = L ? latest_output_summary(*L) : std::nullopt;
        std::optional<Json> sr = R ? latest_output_summary(*R) : std::nullopt;
        // Compares optionals: two missing values are equal, and a missing one differs from any
        // present one. The row counts below follow the same rule, so 10 rows against an unreadable
        // count reads "Row count differs (10 vs n/a)", and two unreadable counts add nothing.
        if (summary_sql(sl) != summary_sql(sr)) diff.deltas.push_back("Resolved SQL differs");
        auto rl = summary_rows(sl), rr = summary_rows(sr);
        if (rl != rr) {
            auto show = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("n/a"); };
            diff.deltas.push_back(fmt::format("Row count differs ({} vs {})", show(rl), show(rr)));
        }
        // Reached with an empty list only when both sides exist and agree on status, tool, SQL and
        // row count. The deltas list is therefore never empty in the answer.
        if (diff.deltas.empty()) diff.deltas.push_back("No material deltas");
        out.step_diffs.push_back(std::move(diff));
    }
    return out;
}

// Stores a snapshot of the run under a step and a name, logs a checkpoint_created event, and
// answers with the row read back from the store. The view is loaded before either insert, so the
// snapshot shows the run as it was before this checkpoint and its event.
Result<Json> create_checkpoint(const KnowledgeBase& kb, const AgentCreateCheckpointRequest& request) {
    auto view = KORVU_TRY(load_agent_run_view(kb, request.run_id));
    std::int64_t step_index = 1;
    if (request.step_index) {
        step_index = *request.step_index;
    } else if (!view.steps.empty()) {
        // Without a given step, the last step in the list is the default, and the first one still
        // waiting for approval or pending replaces it. Steps 1 completed, 2 waiting_approval, 3
        // pending give 2; three completed steps give 3; a run without steps keeps 1.
        step_index = view.steps.back().step_index;
        for (const auto& s : view.steps)
            if (s.status == "waiting_approval" || s.status == "pending") {
                step_index = s.step_index;
                break;
            }
    }
    // Also covers an index sent by the page: 0 or a negative one becomes 1. It must come before
    // the name, the insert and the event, which all use the final index.
    step_index = std::max<std::int64_t>(step_index, 1);
    const std::string snapshot = records::serialize_agent_run_row(view);
    // A name of nothing but whitespace is empty after trimming and gets the generated one, such as
    // "Checkpoint step 2".
    std::string name(trim_unicode_ws(request.name));
    if (name.empty()) name = fmt::format("Checkpoint step {}", step_index);
    auto id = insert_agent_checkpoint(kb, request.run_id, name, step_index, request.note, snapshot);
    if (!id) return fail(id.error().message());
    Json payload = Json::object();
    payload["checkpoint_id"] = *id;
    payload["name"] = name;
    payload["step_index"] = step_index;
    // The note key is written even without a note, as null, so the event payload has the same four
    // keys each time.
    payload["note"] = request.note ? Json(*request.note) : Json(nullptr);
    KORVU_TRY_VOID(text_only(insert_agent_event(kb, request.run_id, step_index, "checkpoint_created", to_json_text(payload))));
    auto row = get_agent_checkpoint(kb, request.run_id, *id);
    if (!row) return fail(row.error().message());
    // A read that succeeds but finds no row is a separate case from a failed read. Without this
    // check the double dereference below would read an empty optional.
    if (!*row) return fail("Checkpoint not found after creation");
    return records::encode(**row);
}

}  // namespace

void register_agent_commands(CommandTable& table) {
    table.add_async("create_agent_run", [](Context& ctx, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<AgentCreateRequest>("request"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        // The director hook and the app, model and credential handles go to the engine with the
        // request. Human approval is off unless the page asks for it.
        return view_json(start_agent_run(*kb, agent_engine_hooks().director, request.goal, request.schema_json,
                                         request.require_human_approval.value_or(false), {ctx.app, ctx.llm, ctx.credentials}));
    });

    table.add_async("execute_agent_next_step", [](Context& ctx, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<AgentExecuteNextRequest>("request"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        // Stays an empty call when the context has no model state, and the engine is then run
        // without an orchestrator. The raw pointer from kb.get() is valid for the step because kb
        // is held until the handler returns.
        AgentModelCall orchestrator;
        if (ctx.llm) orchestrator = orchestrator_model(*ctx.llm, kb.get());
        return view_json(execute_next_agent_step(*kb, agent_engine_hooks().run_tool, orchestrator, request.run_id,
                                                 request.schema_json, {ctx.app, ctx.llm, ctx.credentials}));
    });

    table.add_async("list_agent_runs", [](Context& ctx, const Args& args) -> Result<Json> {
        auto limit = clamp_limit(KORVU_TRY(args.optional<std::int64_t>("limit")), 20, 200);
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        auto runs = list_agent_runs(*kb, limit);
        if (!runs) return fail(runs.error().message());
        Json out = Json::array();
        // Builds a full view for each run with three further reads, so the largest limit of 200
        // means up to 600 reads after the list itself. The first read that fails fails the whole
        // command; no shortened list is returned.
        for (const auto& run : *runs) {
            auto steps = list_agent_steps(*kb, run.run_id);
            if (!steps) return fail(steps.error().message());
            auto events = list_agent_events(*kb, run.run_id);
            if (!events) return fail(events.error().message());
            auto artifacts = list_agent_step_artifacts(*kb, run.run_id);
            if (!artifacts) return fail(artifacts.error().message());
            out.push_back(records::encode(agent_run_view(run, *steps, *events, *artifacts)));
        }
        return out;
    });

    table.add_async("get_agent_run", [](Context& ctx, const Args& args) -> Result<Json> {
        auto run_id = KORVU_TRY(args.required<std::string>("runId"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        return view_json(load_agent_run_view(*kb, run_id));
    });

    table.add_async("list_trace_spans", [](Context& ctx, const Args& args) -> Result<Json> {
        auto run_id = KORVU_TRY(args.required<std::string>("runId"));
        auto given = KORVU_TRY(args.optional<std::int64_t>("limit"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        auto spans = list_agent_trace_spans(*kb, run_id, clamp_limit(given, 120, 500));
        if (!spans) return fail(spans.error().message());
        Json out = Json::array();
        for (const auto& s : *spans) out.push_back(records::encode(s));
        return out;
    });

    // Needs no knowledge base, so the page can show the tools before one is open.
    table.add_async("get_agent_tool_registry", [](Context&, const Args&) -> Result<Json> {
        Json out = Json::array();
        for (const auto& tool : list_registry_tools()) out.push_back(registered_tool_to_json(tool));
        return out;
    });

    table.add_async("approve_agent_step", [](Context& ctx, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<AgentStepApprovalRequest>("request"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        // Both approval and rejection go through this call, told apart by request.approved. The
        // run is loaded again afterwards so that the page gets the state after the decision; the
        // retry, replay, rewind and edit commands follow the same order.
        KORVU_TRY_VOID(text_only(decide_agent_step(*kb, request.run_id, request.step_index, request.approved)));
        return view_json(load_agent_run_view(*kb, request.run_id));
    });

    table.add_async("retry_agent_step", [](Context& ctx, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<AgentRetryStepRequest>("request"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        KORVU_TRY_VOID(text_only(retry_agent_step_in_run(*kb, request.run_id, request.step_index)));
        return view_json(load_agent_run_view(*kb, request.run_id));
    });

    table.add_async("replay_agent_from_step", [](Context& ctx, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<AgentReplayFromStepRequest>("request"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        KORVU_TRY_VOID(text_only(replay_agent_run_from(*kb, request.run_id, request.step_index)));
        return view_json(load_agent_run_view(*kb, request.run_id));
    });

    table.add_async("rewind_agent_to_checkpoint", [](Context& ctx, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<AgentRewindCheckpointRequest>("request"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        KORVU_TRY_VOID(text_only(rewind_agent_run_to_checkpoint(*kb, request.run_id, request.checkpoint_id)));
        return view_json(load_agent_run_view(*kb, request.run_id));
    });

    table.add_async("edit_agent_step_plan", [](Context& ctx, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<AgentEditStepPlanRequest>("request"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        // Only checks that the text parses, before anything is changed. The parsed value is
        // dropped and the original string is passed on as sent; a request without input_json skips
        // the check.
        if (request.input_json) {
            if (auto read = parse_outside_json(*request.input_json); !read)
                return fail(fmt::format("Invalid plan input JSON: {}", read.error().message()));
        }
        // Resetting from the edited step is the default: the page has to send reset_from_step as
        // false to turn it off.
        KORVU_TRY_VOID(text_only(edit_agent_step(*kb, request.run_id, request.step_index, request.title,
                                                 request.input_json, request.reset_from_step.value_or(true))));
        return view_json(load_agent_run_view(*kb, request.run_id));
    });

    table.add_async("create_agent_checkpoint", [](Context& ctx, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<AgentCreateCheckpointRequest>("request"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        return create_checkpoint(*kb, request);
    });

    table.add_async("list_agent_checkpoints", [](Context& ctx, const Args& args) -> Result<Json> {
        auto run_id = KORVU_TRY(args.required<std::string>("runId"));
        auto given = KORVU_TRY(args.optional<std::int64_t>("limit"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        auto rows = list_agent_checkpoints(*kb, run_id, clamp_limit(given, 50, 500));
        if (!rows) return fail(rows.error().message());
        Json out = Json::array();
        for (const auto& row : *rows) out.push_back(records::encode(row));
        return out;
    });

    table.add_async("compare_agent_runs", [](Context& ctx, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<AgentRunDiffRequest>("request"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        // Both runs are loaded in full before comparing, so an error on either side ends the
        // command without a partial answer. Passing the same id twice is allowed and compares the
        // run with itself.
        auto left = KORVU_TRY(load_agent_run_view(*kb, request.left_run_id));
        auto right = KORVU_TRY(load_agent_run_view(*kb, request.right_run_id));
        return records::encode(compare_runs(left, right));
    });
}

}  // namespace korvu
