// A question becomes guarded SQL: at once (`generate_sql`), passed to the
// page as chunk events while the model writes it (`generate_sql_stream`, which
// `cancel_sql_generation` stops by its request id), or through the traced
// reasoning loop (`generate_sql_with_reasoning`), whose trace the page reads
// back by trace or by request.
#include "app/commands/handlers_sql_generation.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "app/commands/evidence_seams.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/llm/reasoning_steps.hpp"
#include "app/memory/agents/rows.hpp"
#include "app/memory/agents/reasoning.hpp"
#include "app/records/record.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "app/util/redaction.hpp"
#include "common/stop_signal.hpp"

namespace korvu {

namespace {

constexpr const char* kChunkEvent = "korvu://generate_sql_chunk";

// The schema argument is megabytes on a warehouse: it is read where it
// stands in the call's arguments, and copied only when no value of the same
// text is kept. Any other form gets the decoder's own error.
Result<SharedSchema> schema_argument(const Args& args) {
    if (args.payload().is_object())
        if (auto it = args.payload().find("schema"); it != args.payload().end() && it->is_string())
            return share_schema_text(it->get_ref<const std::string&>());
    return share_schema(KORVU_TRY(args.required<std::string>("schema")));
}

Result<llm::SqlGenerationRequest> read_generation_request(const Args& args) {
    llm::SqlGenerationRequest req;
    req.messages = KORVU_TRY(args.required<std::vector<ChatMessage>>("messages"));
    // Read once here; every stop of the question reads this value.
    req.schema = KORVU_TRY(schema_argument(args));
    req.decomposition_plan = KORVU_TRY(args.optional<std::string>("decompositionPlan"));
    req.compact_schema = KORVU_TRY(args.optional<bool>("compactSchema"));
    req.analysis_mode = KORVU_TRY(args.optional<std::string>("analysisMode"));
    req.history_from_page = KORVU_TRY(args.optional<bool>("historyFromPage")).value_or(false);
    return req;
}

Result<std::string> generate(Context& ctx, const llm::SqlGenerationRequest& req, const llm::SqlGenerationSeams& seams) {
    if (!ctx.llm) return fail("LLM state not initialized");
    auto answer = llm::llm_generate_sql(*ctx.app, *ctx.llm, req, seams);
    // Provider and store texts may carry a key; the page and the events see
    // the redacted text only.
    if (!answer) return fail(redact_error_message(answer.error()));
    return answer;
}

void emit_chunk(Context& ctx, const std::string& request_id, const std::string& chunk, bool done,
                const std::optional<std::string>& error) {
    if (!ctx.events) return;
    Json payload = Json::object();
    payload["requestId"] = request_id;
    payload["chunk"] = chunk;
    payload["done"] = done;
    payload["error"] = error ? Json(*error) : Json(nullptr);
    // A window that went away must not cost the page its answer.
    try {
        ctx.events->emit(kChunkEvent, payload);
    } catch (...) {
    }
}

// How long, and how many, cancels that came before their call are kept.
constexpr auto kEarlyCancelLife = std::chrono::seconds(30);
constexpr std::size_t kEarlyCancelsKept = 64;

void forget_old_early_cancels(GenerationStops& stops, std::chrono::steady_clock::time_point now) {
    while (!stops.early.empty() && (now - stops.early.front().second > kEarlyCancelLife ||
                                    stops.early.size() > kEarlyCancelsKept))
        stops.early.pop_front();
}

// A streamed generation's stop switch, findable by its request id while the
// call runs. Ids are the caller's and opaque: a cancel reaches the calls that
// carry its id and nothing else, and the entry goes when the call ends. A
// cancel that came before the call leaves it stopped from the start.
class RunningGeneration {
public:
    RunningGeneration(LlmState& state, std::string id)
        : table_(state.running_generations), id_(std::move(id)), stop_(std::make_shared<StopSignal>()) {
        auto stops = table_->lock();
        stops->running.emplace(id_, stop_);
        forget_old_early_cancels(*stops, std::chrono::steady_clock::now());
        auto early = std::find_if(stops->early.begin(), stops->early.end(), [&](const auto& e) { return e.first == id_; });
        if (early != stops->early.end()) {
            stops->early.erase(early);
            stop_->raise();
        }
    }
    RunningGeneration(const RunningGeneration&) = delete;
    RunningGeneration& operator=(const RunningGeneration&) = delete;
    ~RunningGeneration() {
        auto stops = table_->lock();
        auto [from, to] = stops->running.equal_range(id_);
        for (auto it = from; it != to; ++it)
            if (it->second == stop_) {
                stops->running.erase(it);
                break;
            }
    }
    const StopSignal& stop() const { return *stop_; }

private:
    SharedPart<GenerationStops> table_;
    std::string id_;
    std::shared_ptr<StopSignal> stop_;
};

// Whether a running generation carried the id. An id that none carries is no
// fault of the caller's: it is kept a short while in case its call is still
// on its way.
Result<Json> cancel_sql_generation_cmd(Context& ctx, const Args& args) {
    auto request_id = KORVU_TRY(args.required<std::string>("requestId"));
    if (!ctx.llm) return Json(false);
    std::vector<std::shared_ptr<StopSignal>> found;
    {
        auto stops = ctx.llm->running_generations->lock();
        auto [from, to] = stops->running.equal_range(request_id);
        for (auto it = from; it != to; ++it) found.push_back(it->second);
        if (found.empty()) {
            const auto now = std::chrono::steady_clock::now();
            stops->early.emplace_back(request_id, now);
            forget_old_early_cancels(*stops, now);
        }
    }
    for (const auto& stop : found) stop->raise();
    return Json(!found.empty());
}

Json trace_view(const ReasoningTraceRow& trace, const std::vector<ReasoningIterationRow>& iterations) {
    Json out = Json::object();
    out["trace"] = reasoning_trace_json(trace);
    Json list = Json::array();
    for (const auto& it : iterations) list.push_back(reasoning_iteration_json(it));
    out["iterations"] = std::move(list);
    return out;
}

Result<Json> get_reasoning_trace_cmd(Context& ctx, const Args& args) {
    auto trace_id = KORVU_TRY(args.required<std::string>("traceId"));
    auto guard = KORVU_TRY(lock_kb(*ctx.app));
    auto found = KORVU_TRY(get_reasoning_trace(**guard, trace_id));
    if (!found) return Json(nullptr);
    return trace_view(found->first, found->second);
}

Result<Json> get_latest_reasoning_trace_cmd(Context& ctx, const Args& args) {
    auto request_id = KORVU_TRY(args.required<std::string>("requestId"));
    auto guard = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **guard;
    auto newest = KORVU_TRY(get_latest_reasoning_trace_row(kb, request_id));
    if (!newest) return Json(nullptr);
    auto found = KORVU_TRY(get_reasoning_trace(kb, newest->trace_id));
    if (!found) return trace_view(*newest, {});
    return trace_view(found->first, found->second);
}

// The rating is checked under the slot, so a closed knowledge base is named
// first whatever was sent.
Result<Json> record_reasoning_feedback_cmd(Context& ctx, const Args& args) {
    auto trace_id = KORVU_TRY(args.required<std::string>("traceId"));
    auto rating = KORVU_TRY(args.required<std::string>("rating"));
    auto comment = KORVU_TRY(args.optional<std::string>("comment"));
    auto guard = KORVU_TRY(lock_kb(*ctx.app));
    KORVU_TRY_VOID(record_reasoning_feedback(**guard, trace_id, rating, comment));
    return Json(nullptr);
}

}  // namespace

void register_sql_generation_commands_with(CommandTable& table, const llm::SqlGenerationSeams& seams) {
    table.add_async("generate_sql", [seams](Context& ctx, const Args& args) -> Result<Json> {
        auto req = KORVU_TRY(read_generation_request(args));
        return Json(KORVU_TRY(generate(ctx, req, seams)));
    });
    table.add_async("generate_sql_stream", [seams](Context& ctx, const Args& args) -> Result<Json> {
        auto req = KORVU_TRY(read_generation_request(args));
        auto request_id = KORVU_TRY(args.required<std::string>("requestId"));
        std::optional<RunningGeneration> running;
        if (ctx.llm) {
            running.emplace(*ctx.llm, request_id);
            req.stop = &running->stop();
        }
        std::string streamed;
        req.on_delta = [&](std::string_view delta) {
            streamed.append(delta);
            emit_chunk(ctx, request_id, std::string(delta), false, std::nullopt);
        };
        auto answer = generate(ctx, req, seams);
        if (!answer) {
            if (running && running->stop().raised())
                fmt::print(stderr, "[korvudb][llm] generate_sql_stream stopped on request; the model call was cut off\n");
            emit_chunk(ctx, request_id, "", true, answer.error().message());
            return std::unexpected(answer.error());
        }
        // What the checks added after the model's words (a note, a stand-in
        // query) follows as one more chunk, so the page's text only grows.
        if (answer->starts_with(streamed) && answer->size() > streamed.size())
            emit_chunk(ctx, request_id, answer->substr(streamed.size()), false, std::nullopt);
        emit_chunk(ctx, request_id, "", true, std::nullopt);
        return Json(std::move(*answer));
    });
    table.add_async("generate_sql_with_reasoning", [seams](Context& ctx, const Args& args) -> Result<Json> {
        llm::ReasoningRequest req;
        req.messages = KORVU_TRY(args.required<std::vector<ChatMessage>>("messages"));
        req.schema = KORVU_TRY(schema_argument(args));
        req.decomposition_plan = KORVU_TRY(args.optional<std::string>("decompositionPlan"));
        req.compact_schema = KORVU_TRY(args.optional<bool>("compactSchema")).value_or(false);
        req.analysis_mode = KORVU_TRY(args.optional<std::string>("analysisMode"));
        req.max_iterations = KORVU_TRY(args.optional<std::uint32_t>("maxIterations"));
        req.enable_critic = KORVU_TRY(args.optional<bool>("enableCritic")).value_or(false);
        req.request_id = KORVU_TRY(args.optional<std::string>("requestId"));
        if (!ctx.llm) return fail("LLM state not initialized");
        auto result = llm::reasoning_generate_sql(ctx.app, ctx.llm, req, seams);
        if (!result) return fail(redact_error_message(result.error()));
        return records::encode(*result);
    });
    table.add_async("cancel_sql_generation", cancel_sql_generation_cmd);
    table.add_async("get_reasoning_trace", get_reasoning_trace_cmd);
    table.add_async("get_latest_reasoning_trace", get_latest_reasoning_trace_cmd);
    table.add_async("record_reasoning_feedback", record_reasoning_feedback_cmd);
}

llm::SqlGenerationSeams schema_evidence_seams() {
    llm::SqlGenerationSeams seams;
    seams.build_evidence = sql_schema_evidence;
    return seams;
}

void register_sql_generation_commands(CommandTable& table) {
    register_sql_generation_commands_with(table, schema_evidence_seams());
}

}  // namespace korvu
