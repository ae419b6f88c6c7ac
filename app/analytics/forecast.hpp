#pragma once
// Forecasting of a small result table: the series is read from the rows, four
// simple models are scored on a holdout, the best one projects the series
// ahead with a residual-based band. The experimental ARIMA lane reports the
// same projection with its own diagnostics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/records/analysis_answers.hpp"
#include "common/json.hpp"

namespace korvu::analytics {

struct TimeseriesAnalysisRequest {
    std::vector<std::string> columns;
    std::vector<std::vector<Json>> rows;
    std::optional<std::uint64_t> horizon;
    std::optional<std::uint64_t> seasonality_hint;
};

using korvu::ForecastModel;
std::string_view forecast_model_name(ForecastModel model);

using korvu::ForecastDiagnostics;
using korvu::ForecastPoint;
using korvu::TimeseriesForecast;

//! On only when KORVUDB_ADVANCED_ML is exactly "1", "true", "TRUE", "yes" or
//! "YES"; read anew on every call.
bool advanced_ml_enabled();

//! One row as a series point: the first cell's text as the label and the
//! numeric value of the cell at `target`; none when either is missing.
std::optional<std::pair<std::string, double>> indexed_value_label(std::size_t target, const std::vector<Json>& row);

//! Scores Naive, SeasonalNaive, MovingAverage and LinearTrend on a holdout and
//! projects the series with the best one. Never fails.
TimeseriesForecast select_forecast_model(const TimeseriesAnalysisRequest& request);

//! The model selection reported as the ARIMA fallback of the experimental lane.
TimeseriesForecast fit_arima_or_fallback(const TimeseriesAnalysisRequest& request);

//! {points, diagnostics}; non-finite reals as null.
Json forecast_to_json(const TimeseriesForecast& forecast);

}  // namespace korvu::analytics
