// The time-series command: a result table in, the deterministic forecaster's
// history, projection and diagnostics out.
#include "app/analytics/forecast.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/records/analysis_requests.hpp"
#include "app/records/record.hpp"

namespace korvu {

namespace {

Result<Json> run_timeseries_analysis(Context&, const Args& args) {
    auto request = KORVU_TRY(args.required<TimeseriesRequestForm>("request"));
    analytics::TimeseriesAnalysisRequest input{std::move(request.columns), std::move(request.rows), request.horizon,
                                               request.seasonality_hint};
    return analytics::forecast_to_json(analytics::select_forecast_model(input));
}

}  // namespace

void register_timeseries_commands(CommandTable& table) {
    table.add_async("run_timeseries_analysis", run_timeseries_analysis);
}

}  // namespace korvu
