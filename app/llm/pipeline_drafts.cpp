/*
 * Builds the prompts that make a model write or edit a pipeline spec, and hands them to the
 * schema-repair call that returns the result. Drafting gathers evidence about tables and datasets,
 * stores a snapshot of it when a knowledge base is given, lets an optional planner model narrow
 * it, and puts what remains into the grounding text. Refining skips evidence, snapshot and
 * planner, and sends the existing spec with the full context. Both take one configuration snapshot
 * at the start and use it throughout, so settings saved meanwhile do not mix into a running
 * request.
 */
#include "app/llm/pipeline_drafts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/llm/call.hpp"
#include "app/llm/prompt_notes.hpp"
#include "app/llm/structured_output.hpp"
#include "app/memory/documents/evidence_snapshots.hpp"
#include "app/records/decode.hpp"
#include "app/records/json_text.hpp"
#include "app/state/llm_state.hpp"
#include "app/util/prompt_lines.hpp"
#include "app/util/random.hpp"
#include "common/text.hpp"
#include "app/util/time.hpp"

namespace korvu::llm {

namespace {

// The separator is added only once there is text, so empty lines at the front would vanish. The
// planner's lines start with "table: " or "dataset: " and are never empty.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

// "eps_nl_pipeline_{ns}_{hex}": the random part keeps two drafts in the same
// clock tick from replacing each other's row.
std::string pipeline_snapshot_id() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock set before 1970 gives a negative count. Holding it at 0 keeps a minus sign out of
    // the id, and the random part alone then tells ids apart.
    return fmt::format("eps_nl_pipeline_{}_{}", ns < 0 ? 0 : ns, random_hex(8));
}

// An optional step that picks the tables and datasets worth showing to the drafting model. Every
// way of failing, from no planner model to an unreadable answer, returns nullopt rather than an
// error, and `draft_pipeline` then goes on with the evidence unnarrowed.
std::optional<PipelinePlannerOutput> run_planner_stage(LlmState& state, const LlmConfig& config, std::string_view goal,
                                                       const SchemaEvidence& evidence, const KnowledgeBase* kb) {
    if (!config.planner_model || config.planner_model->empty() || evidence.nodes.empty()) return std::nullopt;
    std::vector<std::string> lines;
    // Datasets are listed with their id because the planner has to answer with ids, while tables
    // are answered by name. Nodes of other kinds are left out, and if nothing else exists no call
    // is made.
    for (const auto& n : evidence.nodes) {
        if (n.kind == "table") lines.push_back(fmt::format("table: {}", n.name));
        else if (n.kind == "dataset") lines.push_back(fmt::format("dataset: {} (id={})", n.name, n.dataset_id));
    }
    if (lines.empty()) return std::nullopt;
    // Works on a copy, so the drafting call that follows still uses the model in `config`.
    LlmConfig planner = config;
    planner.model = *config.planner_model;
    LlmCall call{std::move(planner), std::string(kPipelinePlannerPrompt),
                 {{"user", fmt::format("Goal:\n{}\n\nCandidates (only reference these names):\n{}", goal, join_lines(lines))}},
                 "pipeline_planner_stage"};
    // The answer is just a short list of names, so a small cap is enough. An answer cut off by it
    // that no longer decodes is treated like any other planner failure.
    call.max_tokens = 512;
    call.json_mode = true;
    auto answer = call_llm(state, call, kb);
    if (!answer) return std::nullopt;
    auto out = records::decode_text<PipelinePlannerOutput>(strip_code_fences(*answer));
    // One non-empty list is enough. With both empty there is no choice to apply, even if `intent`
    // was filled in.
    if (!out || (out->chosen_tables.empty() && out->chosen_dataset_ids.empty())) return std::nullopt;
    return std::move(*out);
}

}  // namespace

// The reply shape named here has to stay in step with `PipelinePlannerOutput`, into which
// `run_planner_stage` decodes the answer. A renamed key would make the planner's choice disappear
// without an error, since a failed decode is ignored.
const std::string_view kPipelinePlannerPrompt =
    "You are a cost-efficient planner for a data pipeline drafter. Given a user goal and a list of candidate "
    "tables/datasets, pick the minimum subset actually needed to fulfill the goal. Reply ONLY with a single JSON object: "
    "{\"chosen_tables\": [string, \u2026], \"chosen_dataset_ids\": [string, \u2026], \"intent\": string}. Only reference "
    "names from the candidate list \u2014 never invent. If you're unsure, include more rather than fewer.";

// Used when `draft_pipeline` gets no builder. `pinned_tables` is not consulted, as nothing is
// dropped that a pin could protect.
SchemaEvidence keep_all_schema_evidence(const SchemaEvidenceRequest& request) {
    SchemaEvidence out;
    Json nodes = Json::array();
    if (request.schema_json && !request.schema_json->empty()) {
        // Set before parsing, so a schema that is not valid JSON still reaches the prompt as text,
        // only without table nodes.
        out.pruned_schema_json = *request.schema_json;
        if (auto schema = parse_outside_json(*request.schema_json); schema && schema->is_object()) {
            auto tables = schema->find("tables");
            if (tables != schema->end() && tables->is_array())
                for (const auto& t : *tables)
                    if (t.is_object() && t.contains("name") && t["name"].is_string())
                        out.nodes.push_back({"table", t["name"].get<std::string>(), ""});
        }
    }
    for (const auto& d : request.datasets) out.nodes.push_back({"dataset", d.name, d.dataset_id});
    for (const auto& n : out.nodes) {
        Json node = {{"kind", n.kind}, {"name", n.name}};
        // Only dataset nodes carry an id in the stored record; for tables the field would be an
        // empty string.
        if (n.kind == "dataset") node["dataset_id"] = n.dataset_id;
        nodes.push_back(std::move(node));
    }
    // The record has the same members whatever was found: edges, summary and dropped tables are
    // present but empty, since this builder neither links, summarises nor drops anything.
    out.pack = Json{{"query", request.query},
                    {"nodes", std::move(nodes)},
                    {"edges", Json::array()},
                    {"pruned_schema_json", out.pruned_schema_json},
                    {"schema_summary", ""},
                    {"dropped_tables", Json::array()}};
    return out;
}

namespace {

// The context as the prompts show it: the engine named by the SQL it speaks,
// in the note and the grounding alike. The page writes the stored kind
// ("local_datafusion"), which is no engine the model knows.
PipelineDraftContext engine_named(PipelineDraftContext c) {
    if (!c.engine_kind || c.engine_kind->empty()) return c;
    // A copy, because `engine_kind` is overwritten below while the old text is still being
    // searched for.
    const std::string kind = *c.engine_kind;
    const std::string shown = prompt_engine_name(kind);
    if (shown == kind) return c;
    // The search resumes behind the inserted name. If the shown name contained the stored one,
    // starting again at the same place would replace it forever.
    for (std::size_t at = c.dialect_note.find(kind); at != std::string::npos; at = c.dialect_note.find(kind, at + shown.size()))
        c.dialect_note.replace(at, kind.size(), shown);
    c.engine_kind = shown;
    return c;
}

}  // namespace

// The text is an fmt format string: its three placeholders take the dialect note, the contract and
// the embedded SQL product, in that order, and any literal brace added to it must be doubled. The
// contract's own braces are harmless because it comes in as an argument. `nl_contract_document`
// must have an entry for "pipeline_spec_v2", the same name `draft_pipeline` passes on for
// checking, so the model sees the schema its answer is held to.
std::string pipeline_drafter_system_prompt(std::string_view dialect_note) {
    return fmt::format(
        "You design pipeline DAG specs for Korvudb. {}\nReply ONLY with a single JSON object that satisfies this "
        "schema:\n{}\n\nStep kinds:\n"
        "- kind=sql: a SQL SELECT/DML statement in the `sql` field. Use this for all data transformations expressible "
        "in SQL.\n"
        "- kind=python: a PySpark snippet in the `python` field \u2014 ONLY for work SQL cannot do (ML inference, HTTP "
        "enrichment, pandas ops). STRICT CONTRACT: (1) upstream step results are pre-registered as Spark temp views "
        "\u2014 read them with `spark.table(\"<step_id>\"); (2) your snippet MUST assign the final DataFrame to a "
        "variable named exactly `result`; (3) never call spark.stop(). Only valid on Spark-based targets (aws_glue, "
        "aws_emr_serverless, gcp_dataproc) \u2014 NEVER emit python nodes when the target is gcp_bigquery or local.\n"
        "- kind=dq: data-quality assertion. kind=scd: slowly-changing-dimension merge. kind=publish: write to final "
        "destination. kind=noop: placeholder.\n"
        "\n"
        "SQL dialect rules (CRITICAL \u2014 wrong dialect causes runtime errors):\n"
        "- gcp_bigquery: BigQuery Standard SQL. Use backtick quoting for reserved words, DATE_TRUNC(col, DAY), "
        "TIMESTAMP_TRUNC, SAFE_DIVIDE, ARRAY_AGG, etc.\n"
        "- aws_glue / aws_emr_serverless / gcp_dataproc: Spark SQL (HiveQL-compatible). Use backtick quoting, "
        "DATE_TRUNC('day', col), spark_partition_id(), etc.\n"
        "- local_stub / local_datafusion: {} SQL (ANSI SQL subset). No vendor extensions.\n"
        "Match the SQL dialect to the primary run target shown in the grounding. If no target is listed, write portable "
        "ANSI SQL and add a warning node description.\n"
        "\n"
        "Edges connect node ids and define data flow. Prefer 1-5 nodes for typical asks; each node is one logical step. "
        "Always set version=2. Always set dag_limits.max_depth to 32. Ground SQL against the connected schema \u2014 "
        "NEVER invent table or column names. If the grounding is empty, write a template and note that real table names "
        "must be filled in.\n"
        "For each node, add a brief `_rationale` string (1-2 sentences) explaining why this step exists and what it "
        "achieves. This is shown to the user as inline documentation.",
        dialect_note, *nl_contract_document("pipeline_spec_v2"), kEmbeddedSqlProduct);
}

// Asks for the complete object rather than a patch, because the answer is checked against the same
// contract as a fresh draft. Placeholders and their order match the drafter prompt.
std::string pipeline_refine_system_prompt(std::string_view dialect_note) {
    return fmt::format(
        "You edit existing Korvudb pipeline DAG specs. {}\nReply ONLY with the complete updated JSON object satisfying "
        "this schema:\n{}\n\nEDITING RULES \u2014 critical:\n"
        "1. Make MINIMAL changes to apply the instruction. Preserve all existing steps, edges, ids, SQL, and metadata "
        "unless the instruction explicitly changes them.\n"
        "2. Never remove a step the user did not ask to remove.\n"
        "3. Keep version=2. Keep dag_limits.max_depth=32.\n"
        "4. Update `_rationale` on any node you change to reflect what changed and why.\n"
        "SQL dialect rules:\n"
        "- gcp_bigquery: BigQuery Standard SQL.\n"
        "- aws_glue / aws_emr_serverless / gcp_dataproc: Spark SQL (HiveQL-compatible).\n"
        "- local_stub / local_datafusion: {} SQL (ANSI subset).\n"
        "Match the dialect to the run target shown in the grounding (or the existing spec if no grounding).",
        dialect_note, *nl_contract_document("pipeline_spec_v2"), kEmbeddedSqlProduct);
}

// The result is a view into `answer`, so the caller's string must outlive it. Text without fences
// comes back merely trimmed.
std::string_view strip_code_fences(std::string_view answer) {
    std::string_view text = trim_unicode_ws(answer);
    // The longer fence is tested first; otherwise "```json" would leave "json" in front of the
    // object. Another language tag after the fence is not removed.
    if (text.starts_with("```json"))
        text.remove_prefix(7);
    else if (text.starts_with("```"))
        text.remove_prefix(3);
    while (text.ends_with("```")) text.remove_suffix(3);
    return trim_unicode_ws(text);
}

Result<DraftResult> draft_pipeline(LlmState& state, std::string_view goal, std::optional<PipelineDraftContext> context,
                                   const std::shared_ptr<KnowledgeBase>& kb, const SchemaEvidenceBuilder& evidence_builder) {
    const LlmConfig config = state.config->snapshot();
    // Defaults come first, then the engine is renamed, so `engine_kind` and the dialect note used
    // in the system prompt show the same name.
    const PipelineDraftContext filled = engine_named(fill_pipeline_draft_defaults(context.value_or(PipelineDraftContext{})));

    SchemaEvidenceRequest request;
    request.query = std::string(goal);
    // An empty schema string is passed on as no schema, so a builder has one case to handle
    // instead of two.
    if (filled.schema_json && !filled.schema_json->empty()) request.schema_json = filled.schema_json;
    request.datasets = filled.datasets;
    // Blank names are dropped, and the set merges duplicates.
    for (const auto& t : filled.pinned_tables)
        if (!t.empty()) request.pinned_tables.insert(t);
    // An empty `std::function` tests false and selects the keep-all builder.
    const SchemaEvidence evidence = evidence_builder ? evidence_builder(request) : keep_all_schema_evidence(request);

    // Stored before the planner runs, so the snapshot holds the whole evidence pack and not the
    // narrowed choice.
    if (kb) {
        // The snapshot only records what grounded the draft; its failure does not stop it.
        (void)insert_evidence_pack_snapshot(*kb, pipeline_snapshot_id(),
                                            fmt::format("nl_pipeline_draft:{}", unix_millis_now()), "nl_pipeline_draft",
                                            evidence.pack);
    }

    auto planned = run_planner_stage(state, config, goal, evidence, kb.get());
    std::string schema_text = evidence.pruned_schema_json;
    // Narrowing touches this copy alone; `filled` stays whole for the dialect note.
    PipelineDraftContext grounding_context = filled;
    if (planned) {
        std::set<std::string> lower;
        // `filter_schema_tables` lowers the schema's names but expects the wanted ones lowered
        // already, so "Orders" goes in as "orders". If the planner chose only datasets the set is
        // empty and the schema passes unfiltered.
        for (const auto& t : planned->chosen_tables) lower.insert(ascii_lower(t));
        schema_text = filter_schema_tables(schema_text, lower);
        // An empty list means the planner said nothing about datasets. Without this test every
        // dataset would be erased.
        if (!planned->chosen_dataset_ids.empty()) {
            std::erase_if(grounding_context.datasets, [&](const PipelineDraftDatasetRef& d) {
                return std::find(planned->chosen_dataset_ids.begin(), planned->chosen_dataset_ids.end(), d.dataset_id) ==
                       planned->chosen_dataset_ids.end();
            });
        }
    }
    if (!schema_text.empty()) schema_text = prompt_schema_text(std::string_view(schema_text));
    const std::string grounding = build_pipeline_grounding(grounding_context, schema_text);
    // With no grounding the prompt says so openly, which ties in with the system prompt's rule to
    // write a template instead of inventing names.
    std::string prompt =
        grounding.empty()
            ? fmt::format("Goal:\n{}\n\n(no connected schema \u2014 this will be a template the user fills in after "
                          "connecting)",
                          goal)
            : fmt::format("Goal:\n{}\n\n--- Grounding ---\n{}", goal, grounding);
    // `config` still names the main model here. Its result, failure included, is returned as it
    // comes.
    return call_llm_with_schema_repair(state,
                                       {std::move(prompt), "draft_pipeline_from_nl", "pipeline_spec_v2",
                                        pipeline_drafter_system_prompt(filled.dialect_note), config},
                                       kb.get());
}

// `spec_json` goes into the prompt verbatim, without being parsed here. The instruction may
// concern any table, so the schema is not filtered.
Result<DraftResult> refine_pipeline(LlmState& state, std::string_view instruction, std::string_view spec_json,
                                    std::optional<PipelineDraftContext> context, const std::shared_ptr<KnowledgeBase>& kb) {
    const LlmConfig config = state.config->snapshot();
    const PipelineDraftContext filled = engine_named(fill_pipeline_draft_defaults(context.value_or(PipelineDraftContext{})));
    // A missing schema becomes empty text, for which `build_pipeline_grounding` writes no section.
    const std::string schema_text = filled.schema_json ? prompt_schema_text(std::string_view(*filled.schema_json)) : "";
    const std::string grounding = build_pipeline_grounding(filled, schema_text);
    std::string prompt =
        grounding.empty()
            ? fmt::format("Current pipeline spec:\n{}\n\nInstruction: {}", spec_json, instruction)
            : fmt::format("Current pipeline spec:\n{}\n\nInstruction: {}\n\n--- Grounding ---\n{}", spec_json,
                          instruction, grounding);
    return call_llm_with_schema_repair(state,
                                       {std::move(prompt), "refine_pipeline_from_nl", "pipeline_spec_v2",
                                        pipeline_refine_system_prompt(filled.dialect_note), config},
                                       kb.get());
}

}  // namespace korvu::llm
