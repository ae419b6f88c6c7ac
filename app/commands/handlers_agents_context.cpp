// Agent context for the page (the context bundle and the pruned schema), the
// phase-0 benchmarks with the KPI baseline and the benchmark suite, and the
// embedding settings. This build has no local text-embedding runtime: the
// embedding commands say so instead of pretending to have embedded anything.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/memory/llm/cache.hpp"
#include "app/agentic/context_bundle.hpp"
#include "app/agentic/run_engine.hpp"
#include "app/llm/prompt_notes.hpp"
#include "app/records/schema_value.hpp"
#include "app/schema_pruning/schema_pruning.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/semantic/contracts.hpp"
#include "app/memory/llm/settings.hpp"
#include "app/memory/analytics/benchmark_metrics.hpp"
#include "app/memory/pipelines/pipelines.hpp"
#include "app/memory/semantic/layer.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/logging.hpp"
#include "app/records/agent_requests.hpp"
#include "app/records/llm_answers.hpp"
#include "app/records/record.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "common/digest.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

// The schema_meta key that set_active_embedding_model writes and read_active_embedding_model
// reads. Changing it would make a stored choice invisible, and reads would fall back to
// kDefaultModel.
constexpr const char* kActiveModelKey = "index.active_embedding_model";
constexpr const char* kDefaultModel = "bge-small-en-v1.5";
constexpr const char* kNoEmbeddings = "This build has no local text-embedding feature; nothing was embedded.";
constexpr const char* kNoEmbeddingEngine = "Built without the local text-embedding feature.";
// The cap on the rule and contract lists that the search and backfill commands read.
constexpr std::int64_t kEmbeddingCandidates = 1000;

// Copies the shared pointer out of the locked slot, so the caller keeps the knowledge base alive
// without holding the lock. The result may be null and has to be tested; commands that cannot work
// without a base use require_kb or lock_kb instead.
std::shared_ptr<KnowledgeBase> kb_or_null(Context& ctx) { return *ctx.app->kb->lock(); }


// Template form for calls that return a value: success passes through unchanged, and an error is
// rebuilt from its message alone.
template <class T>
Result<T> text_only(Result<T> r) {
    if (!r) return fail(r.error().message());
    return r;
}

// Vector length for the two known model ids, and 0 for any other. The same numbers are written out
// in list_known_embedding_models, so a new model has to be added in both places and in the check
// of set_active_embedding_model.
std::uint64_t embedding_dim(std::string_view model_id) {
    if (model_id == "bge-small-en-v1.5") return 384;
    if (model_id == "bge-base-en-v1.5") return 768;
    return 0;
}

// The default model answers in two cases: no knowledge base is open, or the base has no stored
// choice. A read that fails is reported as an error, so a broken base is not mistaken for an unset
// one.
Result<std::string> read_active_embedding_model(Context& ctx) {
    auto kb = kb_or_null(ctx);
    if (!kb) return std::string(kDefaultModel);
    auto stored = get_schema_meta(*kb, kActiveModelKey);
    if (!stored) return fail(stored.error().message());
    return stored->value_or(kDefaultModel);
}

Json benchmark_rows(const std::vector<BenchmarkMetricRow>& rows) {
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(records::encode(row));
    return out;
}

}  // namespace

void register_agent_context_commands(CommandTable& table) {
    table.add_async("assemble_context_bundle_cmd", [](Context& ctx, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<AssembleContextBundleRequest>("request"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        // The request carries an unsigned count while the assembler takes a signed one. The cap at
        // INT64_MAX keeps a huge value from turning negative in the cast; a missing value becomes
        // 8.
        auto top_k = static_cast<std::int64_t>(std::min<std::uint64_t>(request.rag_top_k.value_or(8), INT64_MAX));
        auto bundle = KORVU_TRY(text_only(
            assemble_agent_context(*kb, request.goal, request.rag_query, request.schema_json, top_k)));
        return serialize_context_bundle(bundle);
    });

    table.add_async("retrieve_schema_context", [](Context& ctx, const Args& args) -> Result<Json> {
        auto schema = KORVU_TRY(args.required<std::string>("schema"));
        auto question = KORVU_TRY(args.required<std::string>("question"));
        const SchemaValue value = read_schema_value(schema);
        // Works without an open knowledge base: the pointer is then null and pruning goes by the
        // schema and the question. Holding the shared pointer here keeps the raw one from kb.get()
        // valid through the call.
        auto kb = kb_or_null(ctx);
        PrunedSchemaContext pruned = prune_schema_value_for_goal(value, prompt_prune_request(value, question, kb.get()));
        // The page puts this schema into its prompts: it names the engine and
        // the column types as every prompt of the core does.
        pruned.schema_json = prompt_schema_text(std::string_view(pruned.schema_json));
        return records::encode(pruned);
    });

    table.add_async("record_phase0_benchmark", [](Context& ctx, const Args& args) -> Result<Json> {
        auto request = KORVU_TRY(args.required<Phase0BenchmarkRequest>("request"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        KORVU_TRY(text_only(insert_phase0_benchmark(*kb, request.suite, request.scenario, request.metric_name,
                                                    request.metric_value, request.metric_unit,
                                                    request.success)));
        // Recording has nothing to give back, so success is a JSON null and only failures carry
        // text.
        return Json(nullptr);
    });

    table.add_async("list_phase0_benchmarks", [](Context& ctx, const Args& args) -> Result<Json> {
        auto limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(200);
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        return benchmark_rows(KORVU_TRY(text_only(list_phase0_benchmarks(*kb, limit))));
    });

    table.add_async("get_phase0_kpi_baseline", [](Context& ctx, const Args&) -> Result<Json> {
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        return records::encode(KORVU_TRY(text_only(phase0_kpi_baseline(*kb))));
    });

    // Each goal runs as its own agent run, from creation to its end or to six
    // steps; its row records that goal's own time and whether it completed.
    table.add_async("run_analytics_benchmark_suite", [](Context& ctx, const Args& args) -> Result<Json> {
        auto schema_json = KORVU_TRY(args.required<std::string>("schemaJson"));
        auto goals = KORVU_TRY(args.required<std::vector<std::string>>("goals"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        const auto& hooks = agent_engine_hooks();
        // Built once and used for every goal. As in execute_agent_next_step, it stays empty when
        // there is no model state.
        AgentModelCall orchestrator;
        if (ctx.llm) orchestrator = orchestrator_model(*ctx.llm, kb.get());
        // An error in any goal ends the command at once, and rows already inserted for earlier
        // goals are not removed here. An empty goal list skips the loop and just returns the
        // recorded rows.
        for (std::size_t n = 0; n < goals.size(); ++n) {
            // The steady clock is used because a change of the system time would distort a
            // measured duration. Timing starts before the run is created, so creation counts
            // towards end_to_end_ms.
            const auto started = std::chrono::steady_clock::now();
            // The false turns human approval off, since nobody is there to approve steps while the
            // suite runs.
            auto run = KORVU_TRY(text_only(start_agent_run(*kb, hooks.director, goals[n], schema_json, false, {ctx.app, ctx.llm, ctx.credentials})));
            std::string status = run.status;
            // Stops early on completed or failed, otherwise after six steps. A run that completes
            // in its third step makes three calls; one that is still unfinished after the sixth
            // leaves the loop with its last status and is recorded as not successful.
            for (int i = 0; i < 6 && status != "completed" && status != "failed"; ++i)
                status = KORVU_TRY(text_only(
                                       execute_next_agent_step(*kb, hooks.run_tool, orchestrator, run.run_id, schema_json, {ctx.app, ctx.llm, ctx.credentials})))
                             .status;
            const double elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            // Scenario names count from 1, so goals[0] is stored as goal_1. The time is recorded
            // for unsuccessful goals too, with the success flag telling them apart.
            KORVU_TRY(text_only(insert_phase0_benchmark(*kb, "phase0", fmt::format("goal_{}", n + 1), "end_to_end_ms",
                                                        std::max(elapsed, 0.0), "ms", status == "completed")));
        }
        // Returns up to 200 recorded rows, not only those of this call, so the answer can include
        // earlier benchmarks.
        return benchmark_rows(KORVU_TRY(text_only(list_phase0_benchmarks(*kb, 200))));
    });

    table.add_async("list_known_embedding_models", [](Context&, const Args&) -> Result<Json> {
        Json out = Json::array();
        // The ids and dimensions must agree with embedding_dim. initialized is false for both
        // models because no runtime here can load them.
        for (auto [id, dim, mb] : {std::tuple{"bge-small-en-v1.5", 384, 133}, std::tuple{"bge-base-en-v1.5", 768, 436}}) {
            Json model = Json::object();
            model["model_id"] = id;
            model["dim"] = dim;
            model["approx_mb"] = mb;
            model["initialized"] = false;
            out.push_back(std::move(model));
        }
        return out;
    });

    table.add_async("set_active_embedding_model", [](Context& ctx, const Args& args) -> Result<Json> {
        auto model_id = KORVU_TRY(args.required<std::string>("modelId"));
        // The id is checked before the slot is locked, so an unknown one never reaches the store.
        // This keeps embed_status from showing a dimension of 0 for a choice made through this
        // command.
        if (model_id != "bge-base-en-v1.5" && model_id != "bge-small-en-v1.5")
            return fail(fmt::format("unknown embedding model id: {}", model_id));
        // Keeps the slot locked while the setting is written, so the open knowledge base cannot be
        // swapped during the write.
        auto slot = KORVU_TRY(lock_kb(*ctx.app));
        KORVU_TRY(text_only(set_schema_meta(**slot, kActiveModelKey, model_id)));
        KORVU_LOG_INFO("korvu_desktop::agentic", "active embedding model updated model_id={}", model_id);
        return Json(nullptr);
    });

    table.add_async("ensure_embedding_model", [](Context&, const Args& args) -> Result<Json> {
        (void)KORVU_TRY(args.required<std::string>("modelId"));
        // Fails even for a known model. The argument is read first, so a call without modelId gets
        // the argument error instead of this one.
        return fail("embeddings feature is disabled in this build");
    });

    table.add_async("get_active_embedding_model", [](Context& ctx, const Args&) -> Result<Json> {
        return Json(KORVU_TRY(read_active_embedding_model(ctx)));
    });

    table.add_async("embed_status", [](Context& ctx, const Args&) -> Result<Json> {
        auto model = KORVU_TRY(read_active_embedding_model(ctx));
        Json out = Json::object();
        out["active_model"] = model;
        // Becomes 0 when the stored id is not one of the two that embedding_dim knows. The model
        // name is still shown as stored.
        out["dim"] = embedding_dim(model);
        out["initialized"] = false;
        out["backlog"] = 0;
        return out;
    });

    table.add_async("semantic_search_rules", [](Context& ctx, const Args& args) -> Result<Json> {
        (void)KORVU_TRY(args.required<std::string>("query"));
        (void)KORVU_TRY(args.optional<std::uint64_t>("k"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        // The rules are read only so that a failing store shows up as an error; the rows are
        // dropped. With a working store the answer is an empty array, whatever the query or k.
        KORVU_TRY(text_only(list_dq_rules(*kb, kEmbeddingCandidates)));
        return Json::array();
    });

    table.add_async("semantic_search_contracts", [](Context& ctx, const Args& args) -> Result<Json> {
        (void)KORVU_TRY(args.required<std::string>("query"));
        (void)KORVU_TRY(args.optional<std::uint64_t>("k"));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        // As in the rule search, the contracts are read for the error alone, here with no filter
        // value and up to 1000 rows.
        KORVU_TRY(text_only(list_semantic_contracts(*kb, std::nullopt, kEmbeddingCandidates)));
        return Json::array();
    });

    // One answer shared by the three backfill commands: zero counts and the reason. The handlers
    // capture it by value because they run after this function has returned, when a reference to
    // this local would dangle.
    auto backfill_report = [] {
        Json out = Json::object();
        out["embedded"] = 0;
        out["cached_hit"] = 0;
        out["skipped_reason"] = kNoEmbeddings;
        return out;
    };
    table.add_async("backfill_rule_embeddings", [backfill_report](Context& ctx, const Args&) -> Result<Json> {
        auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
        // A store that cannot list its rules gives an error here rather than the report of nothing
        // embedded.
        KORVU_TRY(text_only(list_dq_rules(*kb, kEmbeddingCandidates)));
        return backfill_report();
    });
    // Nothing in this build fills the cache; the count still shows what an
    // outside tool put there, and a failed count is shown as none.
    table.add_async("get_embedding_status", [](Context& ctx, const Args&) -> Result<Json> {
        auto slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
        std::int64_t cached = 0;
        cached = count_cached_embeddings(**slot, kDefaultModel).value_or(0);
        return records::encode(EmbeddingStatus{false, kDefaultModel, cached, std::string(kNoEmbeddingEngine)});
    });
    table.add_async("backfill_schema_embeddings", [backfill_report](Context& ctx, const Args& args) -> Result<Json> {
        (void)KORVU_TRY(args.required<std::string>("schemaJson"));
        // The returned handle is not kept: the call is there to refuse the command when no
        // knowledge base is open. The schema text is required but not looked at any further.
        KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
        return backfill_report();
    });
    table.add_async("backfill_contract_embeddings", [backfill_report](Context& ctx, const Args&) -> Result<Json> {
        auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
        KORVU_TRY(text_only(list_semantic_contracts(*kb, std::nullopt, kEmbeddingCandidates)));
        return backfill_report();
    });
}

}  // namespace korvu
