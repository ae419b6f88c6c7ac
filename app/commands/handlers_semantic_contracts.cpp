// Semantic contracts: ODCS v3 documents stored per dataset and version, their
// version arithmetic and export, rule bindings, comparison, the consumption
// gate, and column mappings onto a contract's columns.
#include <regex>

#include "app/commands/handlers.hpp"
#include "app/commands/handlers_semantic.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/governance/consumption_thresholds.hpp"
#include "app/governance/contract_diff.hpp"
#include "app/memory/semantic/contracts.hpp"
#include "app/memory/sqlite/row_json.hpp"
#include "app/records/contract_forms.hpp"
#include "app/state/app_state.hpp"
#include "app/util/column_mapping.hpp"
#include "app/util/dataset_id.hpp"
#include "app/governance/odcs_contract.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// The validator names a place as "<root>[schema][0]"; the page shows JSON
// Pointers ("/schema/0", empty for the document itself).
std::string with_json_pointers(const std::string& detail) {
    // The group captures the whole run of bracketed segments, even an empty run, so a bare
    // "<root>" also matches and becomes the empty pointer. Being static, the pattern is compiled
    // once, on the first call.
    static const std::regex place(R"(<root>((?:\[[^\]]*\])*))");
    std::string out;
    // `last` marks how far the input has been copied. Each match first copies the text between
    // `last` and its own start, so the wording around a place survives unchanged.
    auto last = detail.cbegin();
    for (std::sregex_iterator it(detail.begin(), detail.end(), place), end; it != end; ++it) {
        out.append(last, (*it)[0].first);
        const std::string segments = (*it)[1].str();
        // For "[schema][0]", i is 0 and close is 7, so characters 1 to 6 give "/schema"; i then
        // moves to 8, close is 10, and "/0" follows. The pattern admits only closed brackets, so
        // the search for ']' always succeeds here.
        for (std::size_t i = 0; i < segments.size();) {
            const auto close = segments.find(']', i);
            out += '/';
            for (char c : std::string_view(segments).substr(i + 1, close - i - 1)) {
                // JSON Pointer gives '~' and '/' a meaning of their own, so a key such as "a/b"
                // has to appear as "a~1b". Each source character is looked at once, so the '~'
                // that an escape adds is not escaped again.
                if (c == '~') out += "~0";
                else if (c == '/') out += "~1";
                else out += c;
            }
            i = close + 1;
        }
        last = (*it)[0].second;
    }
    // Copies what follows the last match. With no match at all this is the entire message, which
    // is then returned as it came.
    out.append(last, detail.cend());
    return out;
}

//! Every document is first read with the depth limit of outside JSON, so a
//! deeply nested text fails as a parse error instead of reaching a recursive
//! reader.
Result<ParsedOdcsContract> read_contract(std::string_view text, bool require_extension) {
    // Only the success of this first parse matters; its value is dropped. A failure is wrapped as
    // a Parse validation error so that its text is built by the same type as other validation
    // errors.
    if (auto outside = parse_outside_json(text); !outside)
        return fail(OdcsValidationError{OdcsValidationError::Kind::Parse, outside.error().message()}.message());
    auto parsed = parse_odcs_contract(text, require_extension);
    if (parsed) return std::move(*parsed);
    // The error holds one of several types. `v` points into `parsed`, so rewriting its detail here
    // changes the text that odcs_error_text builds below; other kinds and types of error keep
    // their text.
    if (auto* v = std::get_if<OdcsValidationError>(&parsed.error())) {
        using Kind = OdcsValidationError::Kind;
        if (v->kind == Kind::OdcsInvalid || v->kind == Kind::ExtInvalid) v->detail = with_json_pointers(v->detail);
    }
    return fail(odcs_error_text(parsed.error()));
}

Json contract_json(const SemanticContractRow& row) { return rows_json::object(row, false); }

// Separates two failures: a store error is passed on as it is, while a missing row becomes a "not
// found" error. Handlers that cannot work without the contract use this; contract_get asks the
// store directly because there a missing row is a valid answer.
Result<SemanticContractRow> stored_contract(const KnowledgeBase& kb, const std::string& id) {
    auto row = KORVU_TRY(get_semantic_contract(kb, id));
    if (!row) return fail(fmt::format("contract {} not found", id));
    return std::move(*row);
}

// Id, version, status and name come from the parsed document, not from arguments, so they agree
// with the text at the time of writing. The text itself is stored as sent, not written out again
// from the parsed form.
Result<Json> contract_upsert(Context& ctx, const Args& args) {
    auto text = KORVU_TRY(args.required<std::string>("odcsJson"));
    // Leaving the flag out means the extension is required. Reads of stored text in this file pass
    // false instead, so a contract accepted without the extension can still be compared and
    // evaluated.
    const bool require_ext = KORVU_TRY(args.optional<bool>("requireKorvudbExt")).value_or(true);
    auto created_by = KORVU_TRY(args.optional<std::string>("createdBy"));
    auto dataset_arg = KORVU_TRY(args.optional<std::string>("datasetId"));
    // Every check of the document and the dataset comes before the store.
    auto contract = KORVU_TRY(read_contract(text, require_ext));
    std::string dataset_id;
    // The argument wins over the document's own URI. A blank argument counts as absent: "  " trims
    // to nothing and falls through to the URI, and if that is empty too the command fails. The
    // trimmed view points into `dataset_arg`, which has to stay alive while it is used.
    if (auto trimmed = dataset_arg ? trim_unicode_ws(*dataset_arg) : std::string_view(); !trimmed.empty()) {
        auto valid = DatasetId::create(trimmed);
        if (!valid) return fail(valid.error().message());
        dataset_id = std::move(*valid).into_string();
    } else if (!contract.dataset_uri.empty())
        dataset_id = contract.dataset_uri;
    else
        return fail("either `dataset_id` or `korvudb_dataset_uri` extension is required");
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    // Values are matched by position, so their order must follow the order in which
    // SemanticContractWrite takes them. Swapping two text values would still compile.
    SemanticContractWrite write{contract.id,   dataset_id,           contract.version, contract.status,
                                contract.name, std::string(text), created_by};
    return contract_json(KORVU_TRY(upsert_semantic_contract(*kb, write)));
}

Result<Json> contract_get(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("id"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    // An unknown id is answered with null rather than an error, so a caller can probe for a
    // contract. A failing store still fails the command.
    auto row = KORVU_TRY(get_semantic_contract(*kb, id));
    return row ? contract_json(*row) : Json(nullptr);
}

Result<Json> contract_list(Context& ctx, const Args& args) {
    auto dataset = KORVU_TRY(args.optional<std::string>("datasetId"));
    // 200 applies only when the limit is absent; a given number is passed to the store call as
    // sent.
    const auto limit = KORVU_TRY(args.optional<std::int64_t>("limit")).value_or(200);
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    return rows_json::array(KORVU_TRY(list_semantic_contracts(*kb, dataset, limit)), false);
}

Result<Json> contract_delete(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("id"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    return Json(KORVU_TRY(delete_semantic_contract(*kb, id)));
}

// Computes the next version and answers it as text. Nothing is written back, so the stored row and
// its document keep their old version.
Result<Json> contract_bump_version(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("id"));
    auto kind = KORVU_TRY(args.required<std::string>("kind"));
    static constexpr std::string_view kKinds[] = {"major", "minor", "patch"};
    // `part` indexes both kKinds and the version triple, so the names must stay in major, minor,
    // patch order. The match is exact ("Minor" is refused), and an unknown kind is rejected before
    // the store is read.
    std::size_t part = 0;
    while (part < 3 && kind != kKinds[part]) ++part;
    if (part == 3) return fail(fmt::format("unknown bump kind: {}", kind));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    auto row = KORVU_TRY(stored_contract(*kb, id));
    auto triple = KORVU_TRY(parse_semver_triple(row.version));
    // A part at the top of its width has no successor; wrapping to 0 would
    // answer a version lower than the stored one.
    if (triple[part] == UINT32_MAX)
        return fail(fmt::format("cannot bump {}: {} is at its limit", kind, row.version));
    ++triple[part];
    // Parts below the raised one restart at zero: from 1.4.7, "minor" gives 1.5.0 and "major"
    // gives 2.0.0. For "patch" the loop has nothing to do and the result is 1.4.8.
    for (std::size_t i = part + 1; i < 3; ++i) triple[i] = 0;
    return Json(fmt::format("{}.{}.{}", triple[0], triple[1], triple[2]));
}

Result<Json> contract_export_odcs(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("id"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    // The answer is a JSON string holding the stored text, not a nested object, and the text is
    // not parsed on the way out.
    return Json(KORVU_TRY(stored_contract(*kb, id)).odcs_json);
}

// Neither id is looked up here first; whatever the store call reports about them is what the
// caller sees.
Result<Json> contract_bind_rule(Context& ctx, const Args& args) {
    auto contract_id = KORVU_TRY(args.required<std::string>("contractId"));
    auto rule_id = KORVU_TRY(args.required<std::string>("ruleId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    return rows_json::object(KORVU_TRY(bind_rule_to_semantic_contract(*kb, contract_id, rule_id)), false);
}

Result<Json> contract_unbind_rule(Context& ctx, const Args& args) {
    auto contract_id = KORVU_TRY(args.required<std::string>("contractId"));
    auto rule_id = KORVU_TRY(args.required<std::string>("ruleId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    return Json(KORVU_TRY(unbind_rule_from_semantic_contract(*kb, contract_id, rule_id)));
}

Result<Json> contract_list_bindings(Context& ctx, const Args& args) {
    auto contract_id = KORVU_TRY(args.required<std::string>("contractId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    return rows_json::array(KORVU_TRY(list_semantic_contract_bindings(*kb, contract_id)), false);
}

Result<Json> contract_binding_for_rule(Context& ctx, const Args& args) {
    auto rule_id = KORVU_TRY(args.required<std::string>("ruleId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    // A rule without a binding answers null, not an error.
    auto row = KORVU_TRY(get_semantic_contract_binding_for_rule(*kb, rule_id));
    return row ? rows_json::object(*row, false) : Json(nullptr);
}

Result<Json> contract_diff(Context& ctx, const Args& args) {
    auto a_id = KORVU_TRY(args.required<std::string>("aId"));
    auto b_id = KORVU_TRY(args.required<std::string>("bId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    // Both rows are fetched before either document is read, so an unknown id is reported ahead of
    // a document that fails to parse. The order of the ids is kept, so swapping them swaps the
    // sides of the comparison.
    auto a_row = KORVU_TRY(stored_contract(*kb, a_id));
    auto b_row = KORVU_TRY(stored_contract(*kb, b_id));
    auto a = KORVU_TRY(read_contract(a_row.odcs_json, false));
    auto b = KORVU_TRY(read_contract(b_row.odcs_json, false));
    return records::encode(diff_semantic_contracts(a, b));
}

Result<Json> contract_evaluate_consumption(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("contractId"));
    // Signals the caller leaves out stay empty, which keeps "not supplied" distinct from a
    // supplied zero or false. None is measured here: the thresholds come from the contract, the
    // signals from the request.
    ConsumptionSignals signals;
    signals.quality_pass_ratio = KORVU_TRY(args.optional<double>("qualityPassRatio"));
    signals.freshness_age_minutes = KORVU_TRY(args.optional<std::int64_t>("freshnessAgeMinutes"));
    signals.has_provenance = KORVU_TRY(args.optional<bool>("hasProvenance"));
    signals.row_count = KORVU_TRY(args.optional<std::int64_t>("rowCount"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    auto row = KORVU_TRY(stored_contract(*kb, id));
    auto contract = KORVU_TRY(read_contract(row.odcs_json, false));
    return consumption_decision_json(evaluate_consumption_thresholds(contract.consumption_threshold, signals));
}

Result<Json> mapping_suggest(Context& ctx, const Args& args) {
    auto sources = KORVU_TRY(args.required<std::vector<std::string>>("sourceColumns"));
    auto contract_id = KORVU_TRY(args.required<std::string>("targetContractId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    auto row = KORVU_TRY(stored_contract(*kb, contract_id));
    return mapping_entries_json(suggest_column_mappings(sources, contract_schema_columns(row.odcs_json)));
}

Result<Json> mapping_check(Context& ctx, const Args& args) {
    auto contract_id = KORVU_TRY(args.required<std::string>("targetContractId"));
    auto inputs = KORVU_TRY(args.required<std::vector<ColumnMappingInput>>("mapping"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    auto row = KORVU_TRY(stored_contract(*kb, contract_id));
    std::vector<MappingEntry> entries;
    entries.reserve(inputs.size());
    // The strings are moved out of `inputs`, which must not be read afterwards. An absent nullable
    // flag counts as true; the last two values are not taken from the request and are fixed at 0.0
    // and empty.
    for (auto& in : inputs)
        entries.push_back({std::move(in.src), std::move(in.tgt), std::move(in.expr), std::move(in.cast),
                           in.nullable.value_or(true), 0.0, {}});
    const auto report = validate_mapping_entries(entries, contract_schema_columns(row.odcs_json));
    // Problems in the mapping are part of a successful answer, under "ok", "errors" and
    // "warnings". The command itself fails only for bad arguments, a missing knowledge base or
    // contract, or a store error.
    return Json{{"ok", report.ok}, {"errors", report.errors}, {"warnings", report.warnings}};
}

}  // namespace

// Callers use the quoted names, which do not always follow the function names: mapping_check
// answers to "mapping_validate". Renaming a function is free, while changing a string changes the
// interface.
void register_semantic_contract_commands(CommandTable& table) {
    table.add_async("semantic_contract_upsert", contract_upsert);
    table.add_async("semantic_contract_get", contract_get);
    table.add_async("semantic_contract_list", contract_list);
    table.add_async("semantic_contract_delete", contract_delete);
    table.add_async("semantic_contract_bump_version", contract_bump_version);
    table.add_async("semantic_contract_export_odcs", contract_export_odcs);
    table.add_async("semantic_contract_bind_rule", contract_bind_rule);
    table.add_async("semantic_contract_unbind_rule", contract_unbind_rule);
    table.add_async("semantic_contract_list_bindings", contract_list_bindings);
    table.add_async("semantic_contract_get_binding_for_rule", contract_binding_for_rule);
    table.add_async("semantic_contract_diff", contract_diff);
    table.add_async("semantic_contract_evaluate_consumption", contract_evaluate_consumption);
    table.add_async("mapping_suggest_columns", mapping_suggest);
    table.add_async("mapping_validate", mapping_check);
}

}  // namespace korvu
