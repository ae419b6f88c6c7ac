// Code run on the customer's own executor service: a submit answers the
// finished run or the accepted job, a poll what the executor reports.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/run_targets/customer_executor.hpp"

namespace korvu {

void register_customer_executor_commands(CommandTable& table) {
    table.add_async("submit_customer_executor_run", [](Context&, const Args& args) -> Result<Json> {
        const auto input = KORVU_TRY(args.required<CustomerExecutorSubmitInput>("input"));
        return records::encode(KORVU_TRY(submit_customer_executor_run(input)));
    });
    table.add_async("poll_customer_executor_run", [](Context&, const Args& args) -> Result<Json> {
        const auto input = KORVU_TRY(args.required<CustomerExecutorPollInput>("input"));
        return records::encode(KORVU_TRY(poll_customer_executor_run(input)));
    });
}

}  // namespace korvu
