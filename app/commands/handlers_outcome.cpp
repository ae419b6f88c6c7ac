// The outcome-apply checks of mapping specs and data-quality gate decisions,
// for the page to try a payload before it is proposed.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/outcome/outcome_apply.hpp"

namespace korvu {

void register_outcome_commands(CommandTable& table) {
    table.add_async("validate_dq_gate_spec", [](Context&, const Args& args) -> Result<Json> {
        auto payload = KORVU_TRY(args.required<std::string>("dqGateJson"));
        auto summary = KORVU_TRY(outcome::check_dq_gate_payload(payload));
        return summary.to_json();
    });

    table.add_async("validate_mapping_spec", [](Context&, const Args& args) -> Result<Json> {
        auto spec = KORVU_TRY(args.required<std::string>("mappingSpecJson"));
        auto summary = KORVU_TRY(outcome::check_mapping_spec(spec));
        return summary.to_json();
    });
}

}  // namespace korvu
