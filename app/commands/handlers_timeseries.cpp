// The time-series command: a result table in, the deterministic forecaster's
// history, projection and diagnostics out.
#include "app/analytics/forecast.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/records/record.hpp"

namespace korvu {

namespace {

struct TimeseriesRequestForm {
    std::vector<std::string> columns;
    std::vector<std::vector<Json>> rows;
    std::optional<std::uint64_t> horizon;
    std::optional<std::uint64_t> seasonality_hint;
    static constexpr auto record_decl() {
        using records::field;
        using R = TimeseriesRequestForm;
        return records::record<R>("TimeseriesAnalysisRequest", field("columns", &R::columns),
                                  field("rows", &R::rows), field("horizon", &R::horizon),
                                  field("seasonality_hint", &R::seasonality_hint));
    }
};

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
