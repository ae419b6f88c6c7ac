// SQL generation: prompt assembly, the guarded generate-validate-retry loop,
// the template fallback, and the memory and evidence around them.
#include "app/llm/sql_generation.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "app/llm/answers.hpp"
#include "app/llm/call.hpp"
#include "app/llm/prompt_notes.hpp"
#include "app/llm/provider.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/agents/conversation.hpp"
#include "app/memory/analytics/rows.hpp"
#include "app/memory/documents/evidence_snapshots.hpp"
#include "app/memory/semantic/layer.hpp"
#include "app/records/json_text.hpp"
#include "app/records/record.hpp"
#include "app/response_validation/sql_guard.hpp"
#include "app/response_validation/sql_lints.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "common/digest.hpp"
#include "common/stop_signal.hpp"
#include "app/util/random.hpp"
#include "common/text.hpp"
#include "app/util/time.hpp"

namespace korvu::llm {

namespace {

// Character limit for one remembered turn. It is applied to the new question when a conversation
// is resumed and to the answer when one is recorded.
constexpr std::size_t kMemoryTurnChars = 4000;
constexpr std::uint32_t kSqlAnswerTokens = 8192;

// Used when the question is not detected as a dashboard request. It still carries the dashboard
// rule, so the model can answer with several queries when the word-based detection missed such a
// request.
constexpr std::string_view kCompactChartInstructions =
    "- If the user asks for data analysis, metrics, or filtering, provide the executable query in ```sql ... ``` "
    "blocks. Add one line: [CHART_TYPE: id]. Prefer compact ids: bar, line, area, column, pie, table, scatter, "
    "heatmap, gauge, funnel, forecast-band, map. Default to table if unsure.\n"
    "- IF AND ONLY IF the user explicitly asks for a dashboard or multiple charts, output 5\u20136 distinct queries. "
    "For each: [TITLE: short title] ```sql ... ``` [CHART_TYPE: type]\n"
    "- Otherwise provide ONE query and ONE chart type.\n";

constexpr std::string_view kFullChartRegistry =
    "- If the user asks for data analysis, metrics, or filtering, provide the executable query in ```sql ... ``` "
    "blocks. You MUST also pick a chart type from the registry below (use the exact id) and add a line: "
    "[CHART_TYPE: id]. Match SQL column shapes to the hint. Do not invent tables or columns outside the schema.\n"
    "Chart registry (id \u2014 data shape hint): bar (category + numeric metric(s)); line/area/column (category or "
    "time + metric(s)); scatter/effect-scatter/time-series-scatter (two numerics or time + metrics); candlestick "
    "(open,high,low,close); pie/doughnut (category + one value); "
    "stacked-bar/stacked-area/horizontal-bar/step/time-series-* (same as bar/line/area with semantics in the id); "
    "heatmap (x category, y category, value); boxplot (min,q1,median,q3,max per category or raw per group); "
    "parallel (multiple numeric columns); treemap/sunburst (path column like a/b/c + value, or id+parent+value); "
    "sankey/graph (source,target,value); tree (id,parent_id,name[,value]); map (region id + value; GeoJSON is "
    "registered in the app, not SQL); radar (numeric matrix); funnel (stage + value); gauge (single KPI); "
    "forecast-band (period,actual,forecast,lower,upper); table/pivot-table/big-number/big-number-trendline.\n"
    "- IF AND ONLY IF the user explicitly asks for a dashboard or full scale dashboard, output 5\u20136 distinct "
    "queries. For each: [TITLE: short title] ```sql ... ``` [CHART_TYPE: type]\n"
    "- If they do NOT ask for a dashboard, provide ONE query and ONE chart type.\n";

// The result points into the optional's own string, so the optional must outlive it. Only a
// missing value gets the fallback; a present but empty string is returned as it is.
std::string_view or_default(const std::optional<std::string>& v, std::string_view fallback) {
    return v ? std::string_view(*v) : fallback;
}

std::int64_t unix_nanos_now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A system clock set before 1970 gives a negative count, which is reported as 0.
    return ns.count() < 0 ? 0 : static_cast<std::int64_t>(ns.count());
}

}  // namespace

// --- Evidence -------------------------------------------------------------------

Json EvidencePack::to_json() const {
    Json out = Json::object();
    out["query"] = query;
    out["nodes"] = nodes;
    out["edges"] = edges;
    out["pruned_schema_json"] = pruned_schema_json;
    out["schema_summary"] = schema_summary;
    out["dropped_tables"] = dropped_tables;
    return out;
}

// Stands in when the caller supplies no evidence builder: the whole schema text passes through,
// and the catalog, pinned tables and synonyms of the request go unused. A null schema gives an
// empty text.
EvidencePack keep_every_table(const EvidenceRequest& request) {
    EvidencePack pack;
    pack.query = request.query;
    pack.pruned_schema_json = request.schema ? request.schema->text : std::string();
    return pack;
}

// Asks for at most 200 datasets. A failed listing gives an empty list, so generation goes on
// without catalog entries.
std::vector<EvidenceCatalogEntry> catalog_for_evidence(const KnowledgeBase& kb) {
    std::vector<EvidenceCatalogEntry> out;
    auto rows = list_catalog_datasets(kb, std::nullopt, 200);
    if (!rows) return out;
    out.reserve(rows->size());
    for (auto& r : *rows)
        out.push_back({std::move(r.dataset_id), std::move(r.name), std::move(r.layer), std::move(r.sink_uri),
                       std::move(r.engine_table_binding)});
    return out;
}

// The random tail keeps two ids apart when they are made at the same clock reading.
std::string new_sql_snapshot_id() { return fmt::format("eps_sql_{}_{}", unix_nanos_now(), random_hex(4)); }

// --- Business context ---------------------------------------------------------

SqlBusinessContext build_sql_business_context(const KnowledgeBase& kb, std::string_view signature,
                                              ContextLayout layout) {
    // The layout changes two things: whether the semantic model gets a sentence on its use, and
    // whether the policy rule stands before or after the list of tagged columns.
    const bool generation = layout == ContextLayout::Generation;
    SqlBusinessContext out;
    std::string& text = out.text;

    // A failed lookup is treated like an empty glossary: the heading is left out along with the
    // entries. The sections below follow the same pattern, so a result with nothing to say is an
    // empty string.
    if (auto terms = kb.list_knowledge(); terms && !terms->empty()) {
        text += "\n\n### Business Context & Custom Definitions ###\n";
        text += "The user's organization has defined the following terms and metrics. You MUST follow these "
                "definitions exactly when generating SQL:\n";
        for (const auto& t : *terms) text += fmt::format("- **{}**: {}\n", t.term, t.definition);
    }

    // The first test covers a failed lookup, the second a lookup that found no model.
    if (auto model = kb.get_semantic_model_for_signature(signature); model && *model) {
        text += "\n\n### Agent-discovered semantic model (JSON) ###\n";
        if (generation) text += "Use this for join keys, grain, measures and dimensions when relevant:\n";
        text += **model;
        text += "\n";
    }

    auto layer = load_semantic_layer(kb, signature);
    // Returning here keeps the terms and semantic model already written, but leaves `synonyms` and
    // `semantic_tables` empty.
    if (!layer) return out;
    const auto& l = *layer;
    // Bounds the prompt's share of each list: 50 metrics with a limit of 32 print the first 32,
    // while 5 metrics print all 5.
    auto first = [](const auto& list, std::size_t n) { return std::min(list.size(), n); };
    if (!l.metrics.empty()) {
        text += "\n### Known metrics (use these exact SQL expressions) ###\n";
        for (std::size_t i = 0; i < first(l.metrics, 32); ++i) {
            const auto& m = l.metrics[i];
            // A metric `revenue` without grain or dialect and with the expression ` SUM(amount) `
            // prints as `- revenue [grain=row, dialect=generic] :: SUM(amount)`.
            text += fmt::format("- {} [grain={}, dialect={}] :: {}\n", m.name, or_default(m.grain, "row"),
                                or_default(m.dialect, "generic"), trim_unicode_ws(m.expression_sql));
        }
    }
    if (!l.joins.empty()) {
        text += "\n### Known joins (prefer these keys) ###\n";
        for (std::size_t i = 0; i < first(l.joins, 32); ++i) {
            const auto& j = l.joins[i];
            text += fmt::format("- {}.{} \u21d4 {}.{} ({})\n", j.left_table, j.left_key, j.right_table, j.right_key,
                                j.cardinality);
        }
    }
    if (!l.synonyms.empty()) {
        text += "\n### Synonyms / Glossary (map user terms to canonical names) ###\n";
        for (std::size_t i = 0; i < first(l.synonyms, 40); ++i) {
            const auto& s = l.synonyms[i];
            text += fmt::format("- \"{}\" \u2192 {} [{}]\n", s.term, s.canonical, or_default(s.scope, "global"));
        }
    }
    if (!l.policy_bindings.empty()) {
        text += "\n### Policy tags (columns under governance \u2014 respect masking/treatment rules) ###\n";
        constexpr std::string_view kPolicyRule =
            "Always preserve policy-tagged columns as declared; do not strip treatment expressions or bypass "
            "masking when present.\n";
        if (generation) text += kPolicyRule;
        for (std::size_t i = 0; i < first(l.policy_bindings, 32); ++i) {
            const auto& p = l.policy_bindings[i];
            text += fmt::format("- {}.{} [{}, treatment={}]\n", p.table_name, p.column_name, p.policy_tag,
                                p.treatment);
        }
        if (!generation) text += kPolicyRule;
    }
    if (!l.entities.empty()) {
        text += "\n### Business entities ###\n";
        for (std::size_t i = 0; i < first(l.entities, 20); ++i) {
            const auto& e = l.entities[i];
            text += fmt::format("- {} \u2192 table {} [grain={}]\n", e.name, e.table_binding,
                                or_default(e.grain, "row"));
        }
    }

    // These lookups take the full lists, not the shortened ones printed above: a 41st synonym is
    // missing from the text but present in the map. Keys are lower-cased, so terms that differ
    // only in ASCII case share one entry and the later one wins.
    for (const auto& s : l.synonyms) out.synonyms[ascii_lower(s.term)] = s.canonical;
    for (const auto& j : l.joins) {
        out.semantic_tables.insert(j.left_table);
        out.semantic_tables.insert(j.right_table);
    }
    for (const auto& e : l.entities) out.semantic_tables.insert(e.table_binding);
    return out;
}

// --- Conversation memory ------------------------------------------------------

std::string sql_memory_session_key(std::string_view session_id, const LlmConfig& config) {
    // Provider and model are part of the key, so switching either starts a separate memory within
    // the same session. Their case does not matter: session `a`, provider `X` and model `M1` give
    // `a:x:m1`.
    return fmt::format("{}:{}:{}", session_id, ascii_lower(config.provider), ascii_lower(config.model));
}

std::size_t sql_memory_max_messages(const LlmConfig& config) {
    // A configured 0 becomes 2, which leaves room for one question and its answer; 200 becomes 50.
    return std::clamp<std::size_t>(config.context_reuse_max_messages, 2, 50);
}

std::int64_t sql_memory_ttl_seconds(const LlmConfig& config) {
    // Keeps the lifetime between one minute and one day, whatever the configuration says.
    return std::clamp<std::int64_t>(config.context_reuse_ttl_seconds, 60, 86400);
}

// Chooses what the model sees as the conversation. With a live stored row, the stored turns
// replace the page's messages and just the page's last user turn is added. In every other case,
// including reuse switched off, no knowledge base, a failed lookup or undecodable text, the page's
// messages are returned unchanged. The signature takes part in the lookup, so turns recorded under
// another schema signature are not asked for.
std::vector<ChatMessage> resume_sql_conversation(const KnowledgeBase* kb, std::string_view session_id,
                                                 const LlmConfig& config, std::string_view signature,
                                                 const std::vector<ChatMessage>& messages) {
    if (!config.enable_context_reuse || !kb) return messages;
    const std::string key = sql_memory_session_key(session_id, config);
    auto row = find_live_conversation(*kb, key, signature);
    // A lookup that failed says nothing about the row, so nothing is deleted here, unlike the
    // successful lookup below that found no live row.
    if (!row) return messages;
    if (!*row) {
        // An expired row of this pair, if any, is never read again.
        (void)delete_conversation(*kb, key, signature);
        return messages;
    }
    auto stored = records::decode_text<std::vector<ChatMessage>>((*row)->messages_json);
    if (!stored) return messages;
    std::vector<ChatMessage> history = std::move(*stored);
    if (auto turn = last_user_turn(messages))
        history.push_back({"user", std::string(take_chars(turn->content, kMemoryTurnChars))});
    // Trimmed after the append, so the new question counts toward the limit.
    return last_chat_messages(history, sql_memory_max_messages(config));
}

// Writes the turns that were sent plus the answer back under the key that
// `resume_sql_conversation` reads. Both must derive key and limit through the same helpers, or a
// stored conversation would not be found again. The result of the write is discarded, so a storage
// failure does not cost the user the answer.
void record_sql_conversation(const KnowledgeBase* kb, std::string_view session_id, const LlmConfig& config,
                             std::string_view signature, const std::vector<ChatMessage>& sent,
                             std::string_view answer) {
    if (!config.enable_context_reuse || !kb) return;
    const std::size_t n = sql_memory_max_messages(config);
    auto history = last_chat_messages(sent, n);
    history.push_back({"assistant", std::string(take_chars(answer, kMemoryTurnChars))});
    // The second trim makes room for the answer: with a limit of 4, four sent turns plus the
    // answer are five, and one has to go.
    history = last_chat_messages(history, n);
    const std::string text = to_json_text(records::encode(history));
    const auto count = std::clamp<std::int64_t>(static_cast<std::int64_t>(history.size()), 0, 200);
    (void)upsert_conversation(*kb, sql_memory_session_key(session_id, config), signature, text, count,
                              sql_memory_ttl_seconds(config));
}

// --- Generation -----------------------------------------------------------------

std::string_view analysis_mode_log_name(AnalysisMode mode) {
    switch (mode) {
        case AnalysisMode::BasicSql: return "BasicSql";
        case AnalysisMode::AdvancedSql: return "AdvancedSql";
        case AnalysisMode::MlAnalytics: return "MlAnalytics";
        // Listed explicitly instead of using a `default:` label, so compilers that check enum
        // switches can warn when a mode is added. A number outside the enum also ends up at the
        // return below.
        case AnalysisMode::Default: break;
    }
    return "Auto";
}

// Searches from the end and ignores the role's case. The result alone drives the temporal check,
// the schema pruning and the dashboard detection, so earlier questions do not influence them.
// Without a user message it is empty.
std::string last_user_question(const std::vector<ChatMessage>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (ascii_lower(it->role) == "user") return it->content;
    return {};
}

// Joins the sections in a fixed order. No separator is added between engine notes, business
// context and plan, or after the mode contract, so each text has to bring its own line breaks. In
// return, an empty section leaves no gap or stray heading.
std::string build_sql_system_prompt(std::string_view prompt_schema, std::string_view engine_notes,
                                    std::string_view business_context, std::string_view plan_section,
                                    std::string_view mode_contract, bool full_chart_registry) {
    std::string p;
    p += "You are Korvudb, an AI data assistant. The user has connected a data source. `engine_kind` in the JSON "
         "indicates the active backend.\nHere is the JSON schema:\n";
    p += prompt_schema;
    p += "\n";
    p += engine_notes;
    p += business_context;
    p += plan_section;
    p += "\n";
    p += mode_contract;
    p += "Answer the user conversationally.\n";
    p += full_chart_registry ? kFullChartRegistry : kCompactChartInstructions;
    // This rule is a format string, unlike its neighbours, so a literal brace added to it must be
    // doubled.
    p += fmt::format(
        "- For {} / Postgres-style engines: advanced analytics may use CTEs and window functions (LAG, LEAD, rolling "
        "averages, trend deltas, cohorts where applicable). For MongoDB, stay within the SELECT subset described "
        "above.\n",
        kEmbeddedSqlProduct);
    p += "- Never generate DDL/DML (DROP/TRUNCATE/DELETE/UPDATE/INSERT/ALTER/CREATE). Return read-only SELECT "
         "analytics only.\n";
    p += "- For forecasting or ML asks, first produce the best SQL needed to extract a clean time-series (period + "
         "metric) and avoid claiming you trained a model in SQL unless the engine explicitly supports it.\n";
    p += "- If the user asks about the schema only, answer from the JSON; do not run discovery SQL.\n";
    return p;
}

// Gathers context, asks the model at most twice and falls back to a template query if both answers
// are refused. The refusal reason of the first answer is fed into the second request. A failed
// model call is different from a refused answer: it ends the request immediately, with neither a
// retry nor the template. Without a knowledge base the same path runs, minus business context,
// stored evidence and conversation memory.
Result<std::string> llm_generate_sql(AppState& app, LlmState& state, const SqlGenerationRequest& request,
                                     const SqlGenerationSeams& seams) {
    const auto start = std::chrono::steady_clock::now();
    // Every stop below reads this one value; a request without one has an
    // empty schema.
    const SharedSchema schema = request.schema ? request.schema : share_schema({});
    const AnalysisMode mode = parse_analysis_mode(request.analysis_mode);
    const std::string question = last_user_question(request.messages);
    const bool temporal = has_temporal_intent(question);
    const std::string contract = mode_contract_text(mode, temporal);

    // One snapshot serves both attempts and the memory key, so a settings change during the
    // request cannot make the answer be stored under a model that did not give it.
    const LlmConfig config = state.config->snapshot();
    const std::string& signature = schema->signature();
    const std::shared_ptr<KnowledgeBase> kb = app.kb->snapshot();

    SqlBusinessContext business;
    if (kb) business = build_sql_business_context(*kb, signature);

    const std::string engine_notes = engine_prompt_notes(*schema);
    std::string plan_section;
    // An empty plan counts as no plan, which avoids a heading with nothing under it.
    if (request.decomposition_plan && !request.decomposition_plan->empty())
        plan_section = fmt::format("\n\n### Query decomposition plan (execute faithfully in your SQL) ###\n{}\n",
                                   *request.decomposition_plan);

    std::string prompt_schema;
    // An unset flag means compact; the full schema is sent only on an explicit false.
    if (request.compact_schema.value_or(true)) {
        EvidenceRequest ask;
        ask.query = question;
        // An empty schema text leaves the request's schema null, a case an evidence builder has to
        // accept.
        if (!schema->text.empty()) ask.schema = schema;
        if (kb) ask.catalog = catalog_for_evidence(*kb);
        // The hints every prompt about this question prunes with: the planner
        // saw the same tables.
        SchemaPruneRequest hints = prompt_prune_request(*schema, question, kb.get());
        ask.semantic_tables = std::move(hints.pinned_tables);
        ask.synonyms = std::move(hints.synonyms);
        EvidencePack pack = seams.build_evidence ? seams.build_evidence(ask) : keep_every_table(ask);
        // Stored before the model is asked, so the evidence also exists for requests that fail
        // later. The insert's own failure is ignored.
        if (kb)
            (void)insert_evidence_pack_snapshot(*kb, new_sql_snapshot_id(),
                                                fmt::format("generate_sql:{}", unix_millis_now()), "generate_sql",
                                                pack.to_json());
        prompt_schema = prompt_schema_text(std::string_view(pack.pruned_schema_json));
    } else {
        prompt_schema = prompt_schema_text(*schema);
    }

    const bool full_registry = detect_dashboard_request(question);
    const std::string system =
        build_sql_system_prompt(prompt_schema, engine_notes, business.text, plan_section, contract, full_registry);
    // History that comes from the page is used verbatim. The same flag later prevents recording,
    // so such a conversation neither reads nor writes the stored memory.
    const std::vector<ChatMessage> conversation =
        request.history_from_page ? request.messages
                                  : resume_sql_conversation(kb.get(), state.session_id, config, signature, request.messages);

    const bool advanced = mode == AnalysisMode::AdvancedSql || mode == AnalysisMode::MlAnalytics;
    const bool ml_time_series = mode == AnalysisMode::MlAnalytics && temporal;
    // The pointer keeps alive the facts that the reference below it names. They describe the whole
    // schema, not the pruned one, so a query is checked against tables the prompt may have left
    // out.
    const std::shared_ptr<const SchemaFacts> kept_facts = schema_facts_of(*schema);
    const SchemaFacts& facts = *kept_facts;
    int attempts = 0;
    std::optional<std::string> feedback;
    std::optional<std::string> accepted;
    //! The first SQL block of the last refused answer: what a person could fix.
    std::string rejected_sql;
    auto stopped = [&] { return request.stop && request.stop->raised(); };
    for (std::uint32_t attempt = 0; attempt < 2 && !accepted; ++attempt) {
        // Tested before each call, so a stop raised while the first answer was being checked
        // prevents the second request.
        if (stopped()) return fail(std::string(kLlmCallStopped));
        LlmCall call{config, system, conversation, "generate_sql"};
        call.max_tokens = kSqlAnswerTokens;
        call.attempt = attempt;
        call.stop = request.stop;
        // Only the first attempt streams. Otherwise a listener would receive the corrected answer
        // appended to the refused one; the correction arrives through the return value instead.
        if (attempt == 0) call.on_delta = request.on_delta;
        // The feedback goes into this call's own copy of the messages. `conversation` stays as it
        // was, so neither the feedback nor the refused answer is remembered later.
        if (feedback)
            call.messages.push_back({"user", fmt::format("Validation feedback from previous attempt:\n{}\nReturn "
                                                         "corrected SQL response with fenced sql block(s), "
                                                         "preserving intent.",
                                                         *feedback)});
        auto answer = call_llm(state, call, kb.get());
        if (!answer) return std::unexpected(std::move(answer).error());
        ++attempts;
        auto blocks = validate_sql_response(*answer, facts);
        if (!blocks) {
            // An answer without any SQL block leaves the earlier value in place: if attempt 0 is
            // refused with a query and attempt 1 without one, the query of attempt 0 is reported.
            if (auto found = extract_sql_blocks(*answer); !found.empty()) rejected_sql = found.front();
            feedback = std::move(blocks.error());
            continue;
        }
        std::string text = std::move(*answer);
        // Mode warnings do not refuse an answer. They are appended as a note, which becomes part
        // of the returned text and of the remembered turn.
        auto warnings = collect_sql_mode_warnings(*blocks, advanced, ml_time_series);
        if (!warnings.empty()) text += fmt::format("\n\n[Note: {}]", fmt::join(warnings, " "));
        accepted = std::move(text);
    }

    // Stopped after the last answer came: the caller has given up on it.
    if (stopped()) return fail(std::string(kLlmCallStopped));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    fmt::print(stderr, "[korvudb][llm] generate_sql done in {}ms (llm_attempts={}, full_chart_registry={}, mode={})\n",
               elapsed, attempts, full_registry, analysis_mode_log_name(mode));

    // Only a model answer that passed the checks is remembered: a stand-in
    // query is no turn of the conversation.
    const bool remember = accepted.has_value() && !request.history_from_page;
    // `remember` is settled before this block because the template also fills `accepted` and would
    // otherwise be recorded as a model answer.
    if (!accepted) {
        const std::string last = feedback.value_or("unknown validation failure");
        auto fallback = fallback_ml_sql(*schema, mode, temporal);
        // No template fits this schema and mode, so the caller gets the reason for the last
        // refusal.
        if (!fallback) return fail(fmt::format("LLM SQL response failed validation after retries: {}", last));
        // The template query has to pass this guard as well; a refusal fails the request instead
        // of returning the query.
        const SqlPlanValidation verdict = guard_destructive_sql(*fallback, facts);
        if (!verdict.valid)
            return fail(fmt::format("LLM SQL response failed validation after retries and fallback was invalid: {}",
                                    verdict.user_hint.value_or("unknown fallback validation failure")));
        fmt::print(stderr, "[korvudb][llm] generate_sql fallback engaged: {}\n", last);
        accepted = fmt::format(
            "I could not produce a fully validated model response after retries, so I am returning a deterministic "
            "safe fallback query.\n\n```sql\n{}\n```\n[CHART_TYPE: table]",
            *fallback);
        // The page ends such a turn as a failure: it needs the checks' reason
        // and the refused query, each as one JSON text on a tag line.
        *accepted += fmt::format("\n[CHECK_FAILED: {}]", Json(last).dump(-1, ' ', false, Json::error_handler_t::replace));
        // As JSON text the query stays on its tag line: a line break inside it becomes the two
        // characters \n, and quotes are escaped. The tag is omitted when neither answer held an
        // SQL block.
        if (!rejected_sql.empty()) *accepted += fmt::format("\n[REJECTED_SQL: {}]", Json(rejected_sql).dump(-1, ' ', false, Json::error_handler_t::replace));
    }

    // Records what was sent together with the accepted text, before the outer whitespace is
    // trimmed for the caller.
    if (remember) record_sql_conversation(kb.get(), state.session_id, config, signature, conversation, *accepted);
    return std::string(trim_unicode_ws(*accepted));
}

// --- Streaming --------------------------------------------------------------------

std::vector<std::string> chunk_sql_stream(std::string_view answer) {
    // Counts characters, not bytes. Forty characters without a line break become chunks of 18, 18
    // and 4, and "ab\ncd" becomes "ab\n" and "cd". Joined in order, the chunks give back the
    // answer exactly; an empty answer gives no chunks.
    constexpr std::size_t kMaxChunkChars = 18;
    std::vector<std::string> chunks;
    std::string pending;
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < answer.size()) {
        // One character: its lead byte and every continuation byte after it.
        std::size_t j = i + 1;
        while (j < answer.size() && (static_cast<unsigned char>(answer[j]) & 0xC0) == 0x80) ++j;
        // At least one byte is taken each round, even if it is a stray continuation byte, so
        // malformed text cannot stall the loop.
        pending.append(answer.substr(i, j - i));
        ++count;
        if (answer[i] == '\n' || count == kMaxChunkChars) {
            chunks.push_back(std::move(pending));
            // A moved-from string has an unspecified value, so it is cleared before being filled
            // again.
            pending.clear();
            count = 0;
        }
        i = j;
    }
    // The tail that reached neither a line break nor the limit is still pending here and would be
    // lost without this step.
    if (!pending.empty()) chunks.push_back(std::move(pending));
    return chunks;
}

}  // namespace korvu::llm
