/*
 * Sends the engine's schema to the model as text, decodes the reply into a typed record and stores
 * that record with a hash of the same schema text. Each step returns on failure, and the write
 * comes last, after all checks on the reply.
 */
#include "app/llm/semantic_model.hpp"

#include <fmt/format.h>

#include "app/llm/answers.hpp"
#include "app/llm/call.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/records/engine_forms.hpp"
#include "app/records/llm_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "common/digest.hpp"
#include "app/util/redaction.hpp"
#include "query_engine/engine.hpp"

namespace korvu::llm {

const std::string_view kSemanticModelSystemPrompt =
    "You are a data modeling agent. Given the JSON schema (tables, columns, engine_kind), output a single valid JSON "
    "object ONLY (no markdown) with this shape:\n"
    "{\n"
    "  \"entities\": [{\"name\": string, \"table\": string, \"grain\": string, \"candidate_measures\": [string], "
    "\"candidate_dimensions\": [string]}],\n"
    "  \"relationships\": [{\"from_entity\": string, \"to_entity\": string, \"join_keys\": [string], \"confidence\": "
    "number}],\n"
    "  \"notes\": string\n"
    "}\n"
    "Infer reasonably from column names and types. If unsure, lower confidence.";

Result<std::string> build_semantic_model(AppState& app, LlmState& state) {
    // The engine handle is copied under its lock; the listing runs without it.
    std::shared_ptr<QueryEngine> engine = *app.engine->lock();
    if (!engine) return fail("No engine configured");
    auto schema = engine->fetch_schema();
    if (!schema) return fail(redact_error_message(schema.error()));
    // Filled in before serializing, because both the prompt and the signature are made from the
    // resulting text.
    if (!schema->engine_kind)
        if (auto kind = engine->engine_kind_name()) schema->engine_kind = std::string(*kind);
    const std::string schema_text = records::serialize_schema_info_pretty(*schema);

    // The copied pointer keeps the knowledge base alive during the model call without holding its
    // lock for that long.
    std::shared_ptr<KnowledgeBase> kb = *app.kb->lock();
    LlmCall call{state.config->snapshot(), std::string(kSemanticModelSystemPrompt),
                 {{"user", "Schema:\n" + schema_text}}, "build_semantic_model"};
    call.max_tokens = 8192;
    call.json_mode = true;
    auto answer = KORVU_TRY(call_llm(state, call, kb.get()));
    auto value = KORVU_TRY(parse_llm_json_object(answer));
    auto payload = records::decode<SemanticModelPayload>(value);
    if (!payload) return fail(fmt::format("Semantic model validation failed: {}", payload.error()));
    // The prompt does not state this minimum, so a well-formed reply with an empty list has to be
    // caught here.
    if (payload->entities.empty()) return fail("Semantic model must include at least one entity");
    // Stored from the decoded record, so prose or fences around the model's JSON do not reach the
    // row.
    std::string text = serialize_semantic_model_payload_pretty(*payload);
    // Hashes exactly the text the model saw; a changed column or engine kind therefore gives a
    // different signature.
    const std::string signature = sha256_hex(schema_text);

    // The lock for writing is taken only now, after the slow model call.
    auto guard = KORVU_TRY(lock_kb(app));
    KORVU_TRY_VOID((*guard)->upsert_semantic_model(text, signature));
    return text;
}

}  // namespace korvu::llm
