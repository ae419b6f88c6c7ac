#pragma once
// Answers of the analysis tools: the forecast of a small result table with
// its diagnostics. Reals that came out of a fit as NaN or infinity are
// written as null, since JSON has no text for them.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"

namespace korvu {

//! A real that is written as null when it is not finite.
struct FiniteReal {
    double value = 0;
    FiniteReal() = default;
    FiniteReal(double v) : value(v) {}  // NOLINT(google-explicit-constructor): stands in for a double
    operator double() const { return value; }
};

enum class ForecastModel { Naive, SeasonalNaive, MovingAverage, LinearTrend, ArimaFallback };
constexpr std::array<records::Variant<ForecastModel>, 5> variants_of(ForecastModel) {
    return {{{ForecastModel::Naive, "Naive"},
             {ForecastModel::SeasonalNaive, "SeasonalNaive"},
             {ForecastModel::MovingAverage, "MovingAverage"},
             {ForecastModel::LinearTrend, "LinearTrend"},
             {ForecastModel::ArimaFallback, "ArimaFallback"}}};
}

struct ForecastPoint {
    std::string period;
    std::optional<FiniteReal> actual;  //!< absent for forecast steps
    FiniteReal forecast;
    FiniteReal lower;
    FiniteReal upper;

    static constexpr auto record_decl() {
        using records::field;
        using R = ForecastPoint;
        return records::record<R>("ForecastPoint", field("period", &R::period), field("actual", &R::actual),
                                  field("forecast", &R::forecast), field("lower", &R::lower),
                                  field("upper", &R::upper));
    }
};

struct ForecastDiagnostics {
    ForecastModel model = ForecastModel::Naive;
    std::string fit_status;
    FiniteReal confidence_level = 0.95;
    FiniteReal mae;
    FiniteReal mape;
    FiniteReal rmse;
    std::uint64_t observations = 0;
    std::uint64_t horizon = 0;
    bool fallback_used = false;
    std::vector<std::string> notes;

    static constexpr auto record_decl() {
        using records::field;
        using R = ForecastDiagnostics;
        return records::record<R>(
            "ForecastDiagnostics", field("model", &R::model), field("fit_status", &R::fit_status),
            field("confidence_level", &R::confidence_level), field("mae", &R::mae), field("mape", &R::mape),
            field("rmse", &R::rmse), field("observations", &R::observations), field("horizon", &R::horizon),
            field("fallback_used", &R::fallback_used), field("notes", &R::notes));
    }
};

//! The answer of `run_timeseries_analysis` and `run_advanced_forecast`.
struct TimeseriesForecast {
    std::vector<ForecastPoint> points;
    ForecastDiagnostics diagnostics;

    static constexpr auto record_decl() {
        using records::field;
        using R = TimeseriesForecast;
        return records::record<R>("TimeseriesForecast", field("points", &R::points),
                                  field("diagnostics", &R::diagnostics));
    }
};

namespace records {
template <>
struct Decoder<FiniteReal> {
    static std::string expected() { return "f64"; }
    static Decoded<FiniteReal> read(Source& s) {
        auto r = Decoder<double>::read(s);
        if (!r) return std::unexpected(r.error());
        return FiniteReal{*r};
    }
};
template <>
struct Encoder<FiniteReal> {
    static Json encode(const FiniteReal& v) { return std::isfinite(v.value) ? Json(v.value) : Json(nullptr); }
};
}  // namespace records

}  // namespace korvu
