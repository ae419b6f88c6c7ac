// Legacy data contracts: flat records on one dataset, kept beside the ODCS
// semantic contracts, and their check against an engine schema.
#include "app/commands/handlers.hpp"
#include "app/commands/handlers_semantic.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/governance/contract_check.hpp"
#include "app/memory/semantic/contracts.hpp"
#include "app/memory/sqlite/row_json.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

// Stores, reads, lists and deletes flat data contracts and checks one against a schema sent by the
// page. Contracts are saved without looking into their JSON texts, so problems in those show up
// only when the check reads them. The check loads the stored row, compares it, records the outcome
// on the contract and then answers with the full result.
Result<Json> upsert_contract(Context& ctx, const Args& args) {
    DataContractRow row;
    row.contract_id = KORVU_TRY(args.required<std::string>("contractId"));
    row.dataset_id = KORVU_TRY(args.required<std::string>("datasetId"));
    row.name = KORVU_TRY(args.required<std::string>("name"));
    row.owner = KORVU_TRY(args.optional<std::string>("owner"));
    // The JSON texts are kept as written; only the check reads them.
    row.column_expectations_json = KORVU_TRY(args.optional<std::string>("columnExpectationsJson")).value_or("[]");
    // An absent text becomes an empty list, so the row holds a JSON text whether or not the page
    // sent one.
    row.quality_thresholds_json = KORVU_TRY(args.optional<std::string>("qualityThresholdsJson")).value_or("[]");
    // Has no default: an absent limit stays absent instead of turning into zero minutes.
    row.freshness_sla_minutes = KORVU_TRY(args.optional<std::int64_t>("freshnessSlaMinutes"));
    row.status = KORVU_TRY(args.optional<std::string>("status")).value_or("active");
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    // Answers with the row the write returned, not with the one built above.
    return serialize_data_contract_row(KORVU_TRY(upsert_data_contract(*kb, row)));
}

Result<Json> get_contract(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("contractId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    auto row = KORVU_TRY(get_data_contract(*kb, id));
    return row ? serialize_data_contract_row(*row) : Json(nullptr);
}

Result<Json> list_contracts(Context& ctx, const Args& args) {
    auto dataset = KORVU_TRY(args.optional<std::string>("datasetId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    // The dataset filter is optional and is handed on as given, absent included.
    return rows_json::array(KORVU_TRY(list_data_contracts(*kb, dataset)), false);
}

Result<Json> delete_contract(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("contractId"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    KORVU_TRY_VOID(delete_data_contract(*kb, id));
    return Json(nullptr);
}

Result<Json> validate_contract(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("contractId"));
    auto schema_json = KORVU_TRY(args.required<std::string>("schemaJson"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    auto row = KORVU_TRY(get_data_contract(*kb, id));
    // Here a missing contract is an error, since there is nothing to check; get_contract answers
    // null for the same case.
    if (!row) return fail(fmt::format("Contract '{}' not found", id));
    // Violations do not fail the command: a schema that breaks the contract is recorded as
    // "failed" and still comes back as a normal result carrying its violations.
    auto result = check_contract_against_schema(*row, schema_json);
    // An answer whose outcome was not recorded would report work that did not
    // happen, so a failed write fails the command.
    KORVU_TRY_VOID(record_data_contract_check(*kb, id, result.passed ? "passed" : "failed",
                                              serialize_contract_violations(result.violations)));
    return records::encode(result);
}

}  // namespace

// The command names say data_contract where the functions say contract; callers depend on the
// strings alone.
void register_data_contract_commands(CommandTable& table) {
    table.add_async("upsert_data_contract", upsert_contract);
    table.add_async("get_data_contract", get_contract);
    table.add_async("list_data_contracts", list_contracts);
    table.add_async("delete_data_contract", delete_contract);
    table.add_async("validate_data_contract", validate_contract);
}

}  // namespace korvu
