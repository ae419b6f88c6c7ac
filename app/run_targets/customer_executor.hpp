#pragma once
// A customer's own executor service over HTTP: code submitted to
// "/korvudb/v1/customer-run" answers a finished run or an accepted job, whose
// state "/korvudb/v1/customer-run/status" reports. Nothing is kept between
// calls; the bearer token never enters an answer or an error text.
#include "app/records/input_forms.hpp"
#include "app/records/query_answers.hpp"
#include "common/result.hpp"

namespace korvu {

inline constexpr const char* kCustomerExecutorBearerVariable = "KORVU_CUSTOMER_EXECUTOR_BEARER";

//! Whole-exchange time-outs, in seconds, from the caller's `timeoutSecs`.
std::uint64_t customer_submit_timeout(std::uint64_t requested);
std::uint64_t customer_poll_timeout(std::uint64_t requested);

Result<CustomerExecutorSubmitResult> submit_customer_executor_run(const CustomerExecutorSubmitInput& input);
Result<CustomerExecutorPollResult> poll_customer_executor_run(const CustomerExecutorPollInput& input);

}  // namespace korvu
