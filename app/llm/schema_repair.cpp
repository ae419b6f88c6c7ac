/*
 * Runs an exchange in which the parser's verdict on the first answer decides whether a second call
 * is made at all. Both attempts share config, token limit and system text. The text handed back is
 * serialized from the parsed value, not copied from the model's answer.
 */
#include "app/llm/schema_repair.hpp"

#include <fmt/format.h>

#include "app/llm/call.hpp"
#include "app/llm/structured_output.hpp"

namespace korvu::llm {

Result<DraftResult> call_llm_with_schema_repair(LlmState& state, SchemaRepairCall call, const KnowledgeBase* kb) {
    // The document is quoted only in the repair text, yet it is looked up first so that a bad
    // contract name costs no request.
    auto document = nl_contract_document(call.contract);
    if (!document) return fail(fmt::format("unknown nl contract: {}", call.contract));

    LlmCall first{call.config, call.system, {{"user", call.prompt}}, call.operation};
    first.max_tokens = 4096;
    first.attempt = 0;
    first.json_mode = true;
    // A failed call returns here at once; the repair below is for answers that arrived but were
    // rejected.
    auto answer = KORVU_TRY(call_llm(state, first, kb));

    std::vector<std::string> warnings;
    auto value = parse_structured_llm_output(answer, call.contract);
    if (!value) {
        // Copied out because `value` is overwritten by the second parse, while the warning after a
        // successful repair still quotes this first complaint.
        const std::string first_error = value.error().message();
        std::string repair = fmt::format(
            "Your previous response did not satisfy the JSON schema for `{}`. Schema:\n{}\n\nValidator error:\n{}"
            "\n\nPrevious response:\n{}\n\nReply ONLY with a corrected JSON object that satisfies the schema. "
            "No prose, no markdown.",
            call.contract, *document, first_error, answer);
        // The rejected answer travels inside the repair text only, never as an
        // assistant turn.
        LlmCall second{call.config, call.system, {{"user", call.prompt}, {"user", std::move(repair)}}, call.operation};
        second.max_tokens = 4096;
        second.attempt = 1;
        second.json_mode = true;
        auto repaired = KORVU_TRY(call_llm(state, second, kb));
        value = parse_structured_llm_output(repaired, call.contract);
        if (!value) return fail(fmt::format("LLM did not return valid {}: {}", call.contract, value.error().message()));
        warnings.push_back(fmt::format("Initial response repaired: {}", first_error));
    }
    // The `replace` handler substitutes invalid UTF-8 bytes; the default handler would throw on
    // them.
    return DraftResult{value->dump(2, ' ', false, Json::error_handler_t::replace), std::move(warnings)};
}

Json draft_result_json(const DraftResult& result) {
    Json warnings = Json::array();
    for (const auto& w : result.second) warnings.push_back(w);
    return Json::array({result.first, std::move(warnings)});
}

}  // namespace korvu::llm
