/*
 * Builds an estimate that names only its engine, with the numbers left absent.
 */
#include "app/util/dry_run_estimates.hpp"

namespace korvu {

SqlDryRunEstimate empty_sql_dry_run_estimate(std::string_view label) {
    SqlDryRunEstimate out;
    out.engine = std::string(label);
    return out;
}

}  // namespace korvu
