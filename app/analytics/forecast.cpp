/*
 * Forecasts a column of table rows by trying simple models and keeping the one that would have
 * predicted the most recent values best. Rows become parallel label and value lists; the tail is
 * held out, each candidate projects it from the earlier part, and the lowest mean absolute error
 * wins, the first on a tie. The winner is then projected again from the whole series, while its
 * holdout errors supply the band and the error figures. fit_arima_or_fallback runs this same
 * selection and then changes only the diagnostics.
 */
#include "app/analytics/forecast.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "app/analytics/numeric_text.hpp"

namespace korvu::analytics {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr std::uint64_t kDefaultHorizon = 12;
constexpr std::uint64_t kMaxHorizon = 52;

struct Line {
    double intercept = 0;
    double slope = 0;
};

// Least squares over t = 0, 1, ... count - 1. For 2, 4, 6 the means are 1 and 4, num is 4 and den
// is 2, giving slope 2 and intercept 2. A single value makes den zero, and the line is then flat
// at that value.
Line fit_line(const std::vector<double>& ys, std::size_t count) {
    if (count == 0) return {};
    double mean_t = 0, mean_y = 0;
    for (std::size_t t = 0; t < count; ++t) {
        mean_t += static_cast<double>(t);
        mean_y += ys[t];
    }
    mean_t /= static_cast<double>(count);
    mean_y /= static_cast<double>(count);
    double num = 0, den = 0;
    for (std::size_t t = 0; t < count; ++t) {
        double dt = static_cast<double>(t) - mean_t;
        num += dt * (ys[t] - mean_y);
        den += dt * dt;
    }
    double slope = std::abs(den) < kEpsilon ? 0.0 : num / den;
    return {mean_y - slope * mean_t, slope};
}

double mean_of_last(const std::vector<double>& ys, std::size_t count, std::size_t window) {
    std::size_t k = std::min(count, window);
    if (k == 0) return 0;
    double sum = 0;
    for (std::size_t i = count - k; i < count; ++i) sum += ys[i];
    return sum / static_cast<double>(k);
}

// The forecast of `steps` values that follow the first `count` values of the
// series. `holdout` selects the scoring rule of SeasonalNaive, which falls
// back to Naive when the training part is shorter than a season.
std::vector<double> project(ForecastModel model, const std::vector<double>& ys, std::size_t count,
                            std::size_t steps, std::size_t season, bool holdout) {
    std::vector<double> out(steps, 0.0);
    // Needs a non-empty ys. A count of 0 does occur: a series of 3 is held out whole, and the
    // final value of the series is then used.
    const double last = count > 0 ? ys[count - 1] : ys.back();
    switch (model) {
        case ForecastModel::Naive:
        case ForecastModel::ArimaFallback:
            std::fill(out.begin(), out.end(), last);
            break;
        case ForecastModel::SeasonalNaive: {
            // The two rules differ only for a season of 1, where the index count - 1 gives the
            // last value anyway, so the numbers come out equal.
            bool seasonal = holdout ? count >= season : (season > 1 && count >= season);
            // Cycles through the last season: with count 10 and season 7, i = 0 reads ys[3], i = 6
            // reads ys[9] and i = 7 is back at ys[3].
            for (std::size_t i = 0; i < steps; ++i)
                out[i] = seasonal ? ys[count - season + (i % season)] : last;
            break;
        }
        case ForecastModel::MovingAverage:
            std::fill(out.begin(), out.end(), mean_of_last(ys, count, 6));
            break;
        case ForecastModel::LinearTrend: {
            if (count == 0) break;
            Line line = fit_line(ys, count);
            for (std::size_t i = 0; i < steps; ++i)
                out[i] = line.intercept + line.slope * static_cast<double>(count + i);
            break;
        }
    }
    return out;
}

std::size_t season_length(std::size_t n, std::optional<std::uint64_t> hint) {
    // A hint of 0 or 1 is ignored in favour of the length rule, under which 30 values give 7 and
    // 20 give 1. The result is at least 1, which project needs because it takes a remainder by it.
    if (hint && *hint >= 2) return static_cast<std::size_t>(*hint);
    if (n >= 52) return 12;
    if (n >= 21) return 7;
    return 1;
}

// The target is the first column from index 1 on that holds a numeric cell
// in at least 2 of the first 5 rows; column 1 when none does.
std::size_t target_column(const TimeseriesAnalysisRequest& request) {
    std::size_t probe = std::min<std::size_t>(5, request.rows.size());
    for (std::size_t c = 1; c < request.columns.size(); ++c) {
        std::size_t numeric = 0;
        for (std::size_t r = 0; r < probe; ++r) {
            const auto& row = request.rows[r];
            if (c < row.size() && numeric_cell(row[c])) ++numeric;
        }
        if (numeric >= 2) return c;
    }
    return 1;
}

}  // namespace

std::string_view forecast_model_name(ForecastModel model) {
    switch (model) {
        case ForecastModel::Naive: return "Naive";
        case ForecastModel::SeasonalNaive: return "SeasonalNaive";
        case ForecastModel::MovingAverage: return "MovingAverage";
        case ForecastModel::LinearTrend: return "LinearTrend";
        case ForecastModel::ArimaFallback: return "ArimaFallback";
    }
    return "Naive";
}

// Only these exact spellings switch it on; "True" or "on" count as off, like an unset variable.
bool advanced_ml_enabled() {
    const char* raw = std::getenv("KORVUDB_ADVANCED_ML");
    if (!raw) return false;
    std::string_view v(raw);
    return v == "1" || v == "true" || v == "TRUE" || v == "yes" || v == "YES";
}

// A row that is empty, too short or not numeric in the target column gives none, and
// select_forecast_model then drops its label and value together, so the two lists stay aligned.
std::optional<std::pair<std::string, double>> indexed_value_label(std::size_t target, const std::vector<Json>& row) {
    if (row.empty()) return std::nullopt;
    std::string label = cell_text(row.front());
    if (target >= row.size()) return std::nullopt;
    auto value = numeric_cell(row[target]);
    if (!value) return std::nullopt;
    return std::pair{std::move(label), *value};
}

TimeseriesForecast select_forecast_model(const TimeseriesAnalysisRequest& request) {
    // No horizon gives 12, 100 is cut to 52, and 0 is raised to 1 below.
    std::uint64_t horizon = std::min(request.horizon.value_or(kDefaultHorizon), kMaxHorizon);
    if (horizon == 0) horizon = 1;

    std::vector<std::string> labels;
    std::vector<double> ys;
    if (request.columns.size() >= 2) {
        std::size_t target = target_column(request);
        for (const auto& row : request.rows) {
            if (auto point = indexed_value_label(target, row)) {
                labels.push_back(std::move(point->first));
                ys.push_back(point->second);
            }
        }
    }
    const std::size_t n = ys.size();

    TimeseriesForecast out;
    auto& d = out.diagnostics;
    d.confidence_level = 0.95;
    d.observations = n;
    d.horizon = horizon;
    // Also taken with fewer than two columns, because no row is read then. The result has no
    // points at all, not even the observed ones.
    if (n < 3) {
        d.model = ForecastModel::Naive;
        d.fit_status = "insufficient_data";
        d.fallback_used = true;
        d.notes = {"Need at least 3 observations for stable forecasting."};
        return out;
    }

    // About a fifth of the series, kept within 3 to 12: 10 values hold out 3 and train on 7, 30
    // hold out 6, and 100 hold out 12 instead of 20.
    std::size_t h = n / 5 >= 4 ? n / 5 : 3;
    h = std::min<std::size_t>(h, 12);
    const std::size_t f = n - h;
    const std::size_t season = season_length(n, request.seasonality_hint);

    constexpr ForecastModel kCandidates[] = {ForecastModel::Naive, ForecastModel::SeasonalNaive,
                                             ForecastModel::MovingAverage, ForecastModel::LinearTrend};
    ForecastModel chosen = ForecastModel::Naive;
    std::vector<double> chosen_holdout;
    double best_mae = 0;
    double chosen_mae = 0;
    bool first = true;
    for (ForecastModel model : kCandidates) {
        auto predicted = project(model, ys, f, h, season, /*holdout=*/true);
        double abs_sum = 0;
        for (std::size_t i = 0; i < h; ++i) abs_sum += std::abs(ys[f + i] - predicted[i]);
        double mae = abs_sum / static_cast<double>(h);
        if (first) {
            // A NaN score of the first candidate counts as the largest real,
            // so any real score of a later candidate replaces it.
            chosen = model;
            chosen_holdout = std::move(predicted);
            chosen_mae = mae;
            best_mae = std::isnan(mae) ? std::numeric_limits<double>::max() : mae;
            first = false;
        } else if (!std::isnan(mae) && mae < best_mae) {
            chosen = model;
            chosen_holdout = std::move(predicted);
            chosen_mae = mae;
            best_mae = mae;
        }
    }

    // A season longer than the whole series cannot index back a season; the
    // projection then repeats the last value like Naive.
    std::size_t final_season = season <= n ? season : 1;
    auto projected = project(chosen, ys, n, horizon, final_season, /*holdout=*/false);

    std::vector<double> residuals(h);
    for (std::size_t i = 0; i < h; ++i) residuals[i] = ys[f + i] - chosen_holdout[i];
    double band = 0;
    if (residuals.size() > 1) {
        double mean = 0;
        for (double r : residuals) mean += r;
        mean /= static_cast<double>(residuals.size());
        double ss = 0;
        for (double r : residuals) ss += (r - mean) * (r - mean);
        // The band is 1.96 sample standard deviations of the residuals. Their mean is taken out
        // first, so a constant offset adds no width: residuals 1, 2, 3 give ss = 2 and a band of
        // 1.96.
        band = 1.96 * std::sqrt(ss / static_cast<double>(residuals.size() - 1));
    }

    out.points.reserve(n + horizon);
    for (std::size_t i = 0; i < n; ++i)
        out.points.push_back(ForecastPoint{labels[i], ys[i], ys[i], ys[i], ys[i]});
    for (std::size_t i = 0; i < horizon; ++i) {
        // Widens by a tenth of the band per step: the first forecast gets the band itself, the
        // eleventh twice that.
        double width = band * (1.0 + static_cast<double>(i) / 10.0);
        out.points.push_back(ForecastPoint{fmt::format("{}+{}", labels.back(), i + 1), std::nullopt, projected[i],
                                           projected[i] - width, projected[i] + width});
    }

    double ape_sum = 0, sq_sum = 0;
    std::size_t ape_count = 0;
    for (std::size_t i = 0; i < h; ++i) {
        double actual = ys[f + i];
        double err = actual - chosen_holdout[i];
        sq_sum += err * err;
        // A zero actual has no percentage error, so it is left out of both sum and count; when
        // that drops every value, mape is 0.
        if (std::abs(actual) >= kEpsilon) {
            ape_sum += std::abs(err / actual) * 100.0;
            ++ape_count;
        }
    }
    d.model = chosen;
    d.fit_status = "ok";
    d.mae = chosen_mae;
    d.mape = ape_count ? ape_sum / static_cast<double>(ape_count) : 0.0;
    d.rmse = std::sqrt(sq_sum / static_cast<double>(h));
    d.fallback_used = false;
    d.notes = {fmt::format("Selected model based on holdout MAE across {} candidates.", 4),
               "Confidence bands are residual-based approximations."};
    return out;
}

TimeseriesForecast fit_arima_or_fallback(const TimeseriesAnalysisRequest& request) {
    TimeseriesForecast out = select_forecast_model(request);
    const bool flag = advanced_ml_enabled();
    std::optional<std::string> ineligible;
    if (request.rows.size() < 24)
        ineligible = "ARIMA needs at least 24 observations for stable fitting.";
    else if (request.columns.size() < 2)
        ineligible = "ARIMA needs a period and numeric target column.";

    auto& d = out.diagnostics;
    // The flag is tested first, so while it is off an eligibility problem is not mentioned. Each
    // branch replaces fit_status, even "insufficient_data", but adds to the notes already there.
    if (!flag) {
        d.notes.push_back("Advanced ML feature flag is disabled; using deterministic fallback.");
        d.fit_status = "fallback_model";
    } else if (ineligible) {
        d.notes.push_back(fmt::format("ARIMA eligibility failed: {}; using deterministic fallback.", *ineligible));
        d.fit_status = "fallback_model";
    } else {
        d.notes.push_back("ARIMA runtime not wired yet; using ARIMA-compatible fallback trend model.");
        d.fit_status = "arima_placeholder";
    }
    d.fallback_used = true;
    // Overwrites the name of the model that was selected; points, mae, mape and rmse stay as
    // select_forecast_model left them.
    d.model = ForecastModel::ArimaFallback;
    return out;
}

Json forecast_to_json(const TimeseriesForecast& forecast) { return records::encode(forecast); }

}  // namespace korvu::analytics
