/*
 * Gathers what the catalog and the contracts say about a set of datasets, asks the model for
 * pipeline nodes that bridge them, and turns the reply into checked proposals. propose_transforms
 * drives the path: it validates the ids, picks the dialect label, builds one context block per
 * dataset with the target first, makes the call and passes the answer to read_transform_proposals.
 * A failed lookup or call ends the path as an error, while a JSON reply without usable proposals
 * is an empty list.
 */
#include "app/llm/transforms.hpp"

#include <fmt/format.h>

#include "app/llm/call.hpp"
#include "app/llm/prompt_notes.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/semantic/contracts.hpp"
#include "app/state/llm_state.hpp"
#include "app/util/dataset_id.hpp"
#include "common/text.hpp"

namespace korvu::llm {

namespace {

// Limits the contract text of one dataset, not of the whole prompt: a target and three sources can
// together bring 4 × 3500 = 14000 bytes of it.
constexpr std::size_t kContractBytes = 3500;

}  // namespace

// The match is exact and case-sensitive. Every other kind, including the "local_datafusion" that
// propose_transforms falls back to, gets the ANSI label.
std::string transform_dialect_label(std::string_view kind) {
    if (kind == "aws_glue" || kind == "aws_emr_serverless" || kind == "gcp_dataproc") return "Spark SQL";
    if (kind == "gcp_bigquery") return "BigQuery Standard SQL";
    return fmt::format("ANSI SQL ({})", kEmbeddedSqlProduct);
}

// This is a fmt format string, so literal braces are doubled and the single {} takes the dialect
// label. The keys it asks for are the ones read_transform_proposals looks up; rename one here and
// the reader must follow, or proposals are dropped or lose their rationale or confidence.
std::string transform_system_prompt(std::string_view dialect_label) {
    return fmt::format(
        "You propose transform steps that bridge source datasets to a target dataset in a Korvudb pipeline.\n"
        "Given source schemas (ODCS contracts) and a target schema (ODCS contract), return a JSON array of transform "
        "proposals.\n"
        "\n"
        "Each proposal is an object: {{ \"node\": <PipelineDagNode>, \"rationale\": <string>, \"confidence\": "
        "\"high\"|\"med\"|\"low\" }}\n"
        "\n"
        "PipelineDagNode required shape:\n"
        "- id: short unique slug (snake_case, letters/digits/underscore, e.g. \"cast_timestamps\")\n"
        "- kind: one of \"sql\", \"transform\", \"dq\", \"scd\"\n"
        "- _rationale: 1 sentence inline doc\n"
        "- For kind=sql: include `sql` with a {} SELECT. Source datasets are pre-registered as views under their "
        "dataset_id \u2014 reference them as the table name (e.g. `FROM ds_orders`).\n"
        "- For kind=dq: include `sql` with a boolean assertion query (returns 0 rows on success).\n"
        "- For kind=scd: include `scd_template_id` (use \"scd2_standard\" as default).\n"
        "\n"
        "Guidelines:\n"
        "- Propose 1\u20135 transforms. Order them: clean \u2192 shape \u2192 quality check.\n"
        "- Look for: missing required target columns, type mismatches, null-allowed \u2192 not-null (filter), timezone "
        "normalisation, dedup keys, common casting.\n"
        "- NEVER invent column names \u2014 only reference columns that appear in the source or target contracts above.\n"
        "- If the source and target schemas are identical or trivially compatible, return [].\n"
        "- Reply with ONLY a JSON array. No prose, no markdown fences.",
        dialect_label);
}

// Fails only when a lookup itself fails. A dataset without a catalog row or without a contract
// still gets a block, with a line telling the model what is absent.
Result<std::string> semantic_contract_context(const KnowledgeBase& kb, std::string_view dataset_id) {
    auto row = get_catalog_dataset(kb, dataset_id);
    if (!row) return fail(fmt::format("catalog lookup for `{}`: {}", dataset_id, row.error().message()));
    auto contracts = list_semantic_contracts(kb, std::string(dataset_id), 1);
    if (!contracts) return fail(fmt::format("contract lookup for `{}`: {}", dataset_id, contracts.error().message()));

    std::string out = fmt::format("- dataset_id: {}", dataset_id);
    // The test above was for a failed lookup; this one is for a lookup that worked but found no
    // row.
    if (*row) {
        const auto& d = **row;
        out += fmt::format("\n  name: {}\n  layer: {}\n  sink_uri: {}", d.name, d.layer, d.sink_uri);
        if (d.open_table_format && !d.open_table_format->empty())
            out += fmt::format("\n  table_format: {}", *d.open_table_format);
    } else {
        out += "\n  (not in catalog \u2014 treat dataset_id as a table reference)";
    }
    if (!contracts->empty()) {
        const std::string& odcs = contracts->front().odcs_json;
        out += "\n  contract_odcs:\n";
        // A contract of exactly 3500 bytes goes in whole, one of 3501 is cut. The marker comes on
        // top of the limit and shows the model that the JSON stops early.
        if (odcs.size() > kContractBytes) {
            out += take_bytes_on_boundary(odcs, kContractBytes);
            out += "\n... [truncated]";
        } else {
            out += odcs;
        }
    } else {
        out += "\n  (no semantic contract registered)";
    }
    return out;
}

// Works on views into `answer` until the parse, so a fenced reply such as "```json\n[]\n```" is
// reduced to "[]" without copying. Only text that does not parse is an error.
Result<std::vector<TransformProposal>> read_transform_proposals(std::string_view answer) {
    std::string_view text = trim_unicode_ws(answer);
    // The longer fence is tested first: "```json" also starts with "```", and removing just three
    // characters would leave "json" in front of the array.
    if (text.starts_with("```json"))
        text.remove_prefix(7);
    else if (text.starts_with("```"))
        text.remove_prefix(3);
    while (text.ends_with("```")) text.remove_suffix(3);
    text = trim_unicode_ws(text);

    auto parsed = parse_outside_json(text);
    if (!parsed)
        return fail(fmt::format("LLM did not return JSON: {}\nfirst 200 chars: {}", parsed.error().message(),
                                take_chars(text, 200)));
    // `list` points either into `parsed` or at this empty array, so both must outlive the loop
    // below.
    const Json empty = Json::array();
    const Json* list = &empty;
    if (parsed->is_array()) {
        list = &*parsed;
    } else if (parsed->is_object()) {
        // "transforms" is tried only when "proposals" is absent. A "proposals" that is not an
        // array leaves the list empty, even if "transforms" holds one.
        auto it = parsed->find("proposals");
        if (it == parsed->end()) it = parsed->find("transforms");
        if (it != parsed->end() && it->is_array()) list = &*it;
    }

    std::vector<TransformProposal> out;
    // Entries are judged one by one: of three candidates where one lacks a node kind, the other
    // two are returned in their original order.
    for (const auto& candidate : *list) {
        if (!candidate.is_object()) continue;
        auto node = candidate.find("node");
        if (node == candidate.end() || !node->is_object()) continue;
        auto id = node->find("id");
        auto kind = node->find("kind");
        // The type is checked before get_ref, which needs the value to be a string already.
        if (id == node->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
        if (kind == node->end() || !kind->is_string() || kind->get_ref<const std::string&>().empty()) continue;
        TransformProposal p;
        p.node = *node;
        auto rationale = candidate.find("rationale");
        if (rationale != candidate.end() && rationale->is_string()) p.rationale = rationale->get<std::string>();
        // Stays "med" when the confidence is missing, not a string, or not one of the three exact
        // words, for example "High".
        p.confidence = "med";
        auto confidence = candidate.find("confidence");
        if (confidence != candidate.end() && confidence->is_string()) {
            const auto& c = confidence->get_ref<const std::string&>();
            if (c == "high" || c == "med" || c == "low") p.confidence = c;
        }
        out.push_back(std::move(p));
    }
    return out;
}

Result<std::vector<TransformProposal>> propose_transforms(const ProposeTransformsRequest& request,
                                                          const std::shared_ptr<KnowledgeBase>& kb, LlmState& state) {
    if (request.source_dataset_ids.empty()) return fail("propose_transforms: at least one source_dataset_id required");
    if (trim_unicode_ws(request.target_dataset_id).empty()) return fail("propose_transforms: target_dataset_id required");
    // Parsing serves only as a check here; the lookups and the prompt keep using the id as the
    // caller wrote it.
    for (const auto& id : request.source_dataset_ids)
        if (auto valid = DatasetId::parse_owned(std::string(id)); !valid)
            return fail(fmt::format("invalid source_dataset_id `{}`: {}", id, valid.error().message()));
    if (auto valid = DatasetId::parse_owned(std::string(request.target_dataset_id)); !valid)
        return fail(fmt::format("invalid target_dataset_id `{}`: {}", request.target_dataset_id, valid.error().message()));
    if (!kb) return fail("knowledge base not initialized");
    const LlmConfig config = state.config->snapshot();

    const std::string kind = request.run_target_kind.value_or("local_datafusion");
    const std::string dialect = transform_dialect_label(kind);
    std::string message;
    if (request.user_hint) {
        // A hint of nothing but whitespace is treated like no hint, so the message then starts at
        // the run target.
        std::string_view hint = trim_unicode_ws(*request.user_hint);
        if (!hint.empty()) message = fmt::format("User hint: {}\n\n", hint);
    }
    // KORVU_TRY leaves the function with the lookup's error, so no model call is made on partial
    // context.
    message += fmt::format("Run target: {} (SQL dialect: {})\n\nTarget dataset:\n{}\n\nSource datasets:\n", kind, dialect,
                           KORVU_TRY(semantic_contract_context(*kb, request.target_dataset_id)));
    for (const auto& id : request.source_dataset_ids) {
        message += KORVU_TRY(semantic_contract_context(*kb, id));
        message += "\n\n";
    }

    LlmCall call{config, transform_system_prompt(dialect), {{"user", std::move(message)}}, "propose_transforms"};
    call.max_tokens = 2048;
    call.json_mode = true;
    auto answer = KORVU_TRY(call_llm(state, call, kb.get()));
    return read_transform_proposals(answer);
}

}  // namespace korvu::llm
