/*
 * Checks the forecast code on small hand-made series whose right answer can be worked out on
 * paper. Requests go through select_forecast_model, which scores its candidate models, keeps the
 * best one and returns observed points followed by projected ones, with diagnostics beside them.
 * fit_arima_or_fallback is compared with that result, and forecast_to_json turns either into its
 * output form. Two tests switch the KORVUDB_ADVANCED_ML environment variable, which belongs to the
 * whole process, so they unset it again before they end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "app/analytics/forecast.hpp"
#include "app/analytics/numeric_text.hpp"

namespace korvu::analytics {
namespace {

// Builds a two-column request with labels p0, p1 and so on, in the order of the values. An empty
// horizon is passed on as it is, so that the default number of steps can be tested too.
TimeseriesAnalysisRequest series(const std::vector<double>& ys, std::optional<std::uint64_t> horizon = {}) {
    TimeseriesAnalysisRequest r;
    r.columns = {"period", "value"};
    for (std::size_t i = 0; i < ys.size(); ++i) r.rows.push_back({Json("p" + std::to_string(i)), Json(ys[i])});
    r.horizon = horizon;
    return r;
}

TEST(Forecast, PerfectLineIsChosenAndProjectedExactly) {
    std::vector<double> ys;
    for (int i = 0; i < 20; ++i) ys.push_back(5.0 + 2.0 * i);
    // 20 observed points and 3 steps give 23 points: indexes 0 to 19 are observed, and index 20 is
    // the first projection, at 5 + 2 * 20 = 45.
    auto f = select_forecast_model(series(ys, 3));
    EXPECT_EQ(f.diagnostics.model, ForecastModel::LinearTrend);
    EXPECT_EQ(f.diagnostics.fit_status, "ok");
    EXPECT_FALSE(f.diagnostics.fallback_used);
    EXPECT_NEAR(f.diagnostics.mae, 0.0, 1e-9);
    EXPECT_NEAR(f.diagnostics.rmse, 0.0, 1e-9);
    EXPECT_EQ(f.diagnostics.observations, 20u);
    ASSERT_EQ(f.points.size(), 23u);
    // A projected point has no label of its own, so it takes the last observed label plus its step
    // number.
    EXPECT_EQ(f.points[20].period, "p19+1");
    EXPECT_FALSE(f.points[20].actual.has_value());
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(f.points[20 + i].forecast, 5.0 + 2.0 * (20 + i), 1e-9);
        EXPECT_NEAR(f.points[20 + i].lower, f.points[20 + i].forecast, 1e-9);  // no residuals, no band
    }
    EXPECT_EQ(f.points[0].actual, 5.0);
    // On an observed point the lower bound equals the observed value itself.
    EXPECT_EQ(f.points[0].lower, 5.0);
}

TEST(Forecast, ConstantSeriesKeepsNaiveAndItsTies) {
    // Every candidate scores 0 on a flat series; only a strictly better score
    // replaces the first one.
    auto f = select_forecast_model(series(std::vector<double>(10, 7.0)));
    EXPECT_EQ(f.diagnostics.model, ForecastModel::Naive);
    // No horizon was given, so this is the default of 12 steps.
    EXPECT_EQ(f.diagnostics.horizon, 12u);
    EXPECT_EQ(f.points.back().forecast, 7.0);
    EXPECT_EQ(f.diagnostics.mape, 0.0);
}

TEST(Forecast, SeasonalPatternPicksSeasonalNaive) {
    // 28 points with a weekly shape: season 7 is used for 21..51 points.
    std::vector<double> week = {10, 20, 30, 40, 30, 20, 10};
    std::vector<double> ys;
    for (int k = 0; k < 4; ++k) ys.insert(ys.end(), week.begin(), week.end());
    auto f = select_forecast_model(series(ys, 7));
    EXPECT_EQ(f.diagnostics.model, ForecastModel::SeasonalNaive);
    EXPECT_NEAR(f.diagnostics.mae, 0.0, 1e-12);
    // 28 is a whole number of weeks, so the first projected point falls on the first day of the
    // pattern: index 28 + i must repeat week[i].
    for (int i = 0; i < 7; ++i) EXPECT_EQ(f.points[28 + i].forecast, week[i]);
}

TEST(Forecast, BandWidensWithTheStep) {
    // A zigzag that climbs leaves residuals under the chosen model, which the band needs to have a
    // width. With 10 observations, index 10 is step 1 and index 13 is step 4.
    std::vector<double> ys = {1, 3, 2, 4, 3, 5, 4, 6, 5, 7};
    auto f = select_forecast_model(series(ys, 4));
    const auto& first = f.points[10];
    const auto& last = f.points[13];
    double d0 = first.upper - first.forecast;
    double d3 = last.upper - last.forecast;
    // With a width of zero the ratio below would hold for nothing, as 0 equals 0 * 1.3, so the
    // test stops here in that case.
    ASSERT_GT(d0, 0);
    // Three steps further on the half width is 1.3 times the first one: a half width of 2.0 at
    // step 1 must be 2.6 at step 4.
    EXPECT_NEAR(d3, d0 * 1.3, 1e-9);
    EXPECT_NEAR(first.forecast - first.lower, d0, 1e-9);
}

TEST(Forecast, HorizonAndShortSeries) {
    struct Case { std::optional<std::uint64_t> horizon; std::uint64_t steps; };
    // The horizon is held within 1 to 52: 0 is raised to 1, 100 is cut to 52, and 52 itself
    // passes. Only a missing horizon means 12; an explicit 0 does not.
    for (auto c : std::vector<Case>{{std::nullopt, 12}, {0, 1}, {100, 52}, {52, 52}, {5, 5}}) {
        auto f = select_forecast_model(series({1, 2, 3, 4, 5, 6}, c.horizon));
        EXPECT_EQ(f.diagnostics.horizon, c.steps);
        EXPECT_EQ(f.points.size(), 6 + c.steps);
    }
    // Below three observations not even the observed points come back, yet the diagnostics still
    // report how many usable values were found.
    auto short_one = select_forecast_model(series({1, 2}));
    EXPECT_TRUE(short_one.points.empty());
    EXPECT_EQ(short_one.diagnostics.fit_status, "insufficient_data");
    EXPECT_TRUE(short_one.diagnostics.fallback_used);
    EXPECT_EQ(short_one.diagnostics.observations, 2u);
    EXPECT_EQ(short_one.diagnostics.notes, std::vector<std::string>{"Need at least 3 observations for stable forecasting."});

    // A lone column cannot be both period and target, so none of its 30 numbers counts as an
    // observation.
    TimeseriesAnalysisRequest one_column;
    one_column.columns = {"v"};
    for (int i = 0; i < 30; ++i) one_column.rows.push_back({Json(i)});
    EXPECT_EQ(select_forecast_model(one_column).diagnostics.observations, 0u);
}

TEST(Forecast, TargetColumnAndLabels) {
    TimeseriesAnalysisRequest r;
    r.columns = {"when", "name", "amount"};
    // The label comes from the first column and the value from amount, while the text column
    // between them is passed over. The number written as text, "12.5", is accepted as a value.
    r.rows = {{Json(2020), Json("a"), Json("12.5")},
              {Json(nullptr), Json("b"), Json(13)},
              {Json("2022"), Json("c"), Json("x/y")},
              {Json(true), Json("d"), Json(15.0)}};
    auto f = select_forecast_model(r);
    ASSERT_EQ(f.diagnostics.observations, 3u);  // the "x/y" row is skipped
    EXPECT_EQ(f.points[0].period, "2020");
    EXPECT_EQ(f.points[0].actual, 12.5);
    EXPECT_EQ(f.points[1].period, "null");
    // The third point comes from the fourth row, because the skipped row leaves no gap. Labels
    // that are not strings are written as their JSON text.
    EXPECT_EQ(f.points[2].period, "true");
}

TEST(Forecast, RealTextParsing) {
    struct Case { const char* text; std::optional<double> value; };
    // The whole text must be a decimal number: surrounding spaces, a hex prefix or an exponent
    // without digits reject it entirely, and no leading part is taken, so "1e" does not become 1.
    for (auto c : std::vector<Case>{{"12.5", 12.5}, {"-3", -3.0}, {"+1e3", 1000.0}, {".5", 0.5}, {"5.", 5.0},
                                   {"1E-2", 0.01}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt},
                                   {"", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt}, {"abc", std::nullopt}}) {
        EXPECT_EQ(parse_real_text(c.text), c.value) << c.text;
    }
    EXPECT_TRUE(std::isinf(*parse_real_text("-Infinity")));
    EXPECT_TRUE(std::isinf(*parse_real_text("INF")));
    // NaN is unequal to itself, so it could not be one of the cases compared with EXPECT_EQ above.
    EXPECT_TRUE(std::isnan(*parse_real_text("NaN")));
}

TEST(Forecast, AdvancedFlagValues) {
    struct Case { const char* value; bool on; };
    // Only the exact spellings count: all lower or all upper case for the words, and no trimming,
    // so "Yes" and "1 " leave the flag off.
    for (auto c : std::vector<Case>{{"1", true}, {"true", true}, {"TRUE", true}, {"yes", true}, {"YES", true},
                                   {"Yes", false}, {"True", false}, {"on", false}, {"1 ", false}, {"", false}}) {
        setenv("KORVUDB_ADVANCED_ML", c.value, 1);
        EXPECT_EQ(advanced_ml_enabled(), c.on) << c.value;
    }
    unsetenv("KORVUDB_ADVANCED_ML");
    EXPECT_FALSE(advanced_ml_enabled());
}

TEST(Forecast, ArimaLaneRelabelsButKeepsTheNumbers) {
    std::vector<double> ys;
    for (int i = 0; i < 30; ++i) ys.push_back(i * 1.5 + (i % 3));
    // The plain result for the full series is the yardstick for the ARIMA path at the end of the
    // test.
    auto base = select_forecast_model(series(ys));

    struct Case { const char* flag; std::size_t rows; std::size_t columns; std::string status; std::string note; };
    // The cases go through the conditions one at a time: flag off, one row short of the 24 needed,
    // no period column, and finally everything met. Each must leave its own note.
    std::vector<Case> cases = {
        {nullptr, 30, 2, "fallback_model", "Advanced ML feature flag is disabled; using deterministic fallback."},
        {"yes", 23, 2, "fallback_model",
         "ARIMA eligibility failed: ARIMA needs at least 24 observations for stable fitting.; using deterministic fallback."},
        {"yes", 30, 1, "fallback_model",
         "ARIMA eligibility failed: ARIMA needs a period and numeric target column.; using deterministic fallback."},
        {"yes", 30, 2, "arima_placeholder", "ARIMA runtime not wired yet; using ARIMA-compatible fallback trend model."},
    };
    for (const auto& c : cases) {
        if (c.flag) setenv("KORVUDB_ADVANCED_ML", c.flag, 1);
        else unsetenv("KORVUDB_ADVANCED_ML");
        auto input = series(std::vector<double>(ys.begin(), ys.begin() + c.rows));
        if (c.columns == 1) {
            input.columns = {"value"};
            // Keeps only the value cell, so that the rows still match the single remaining column.
            for (auto& r : input.rows) r = {r[1]};
        }
        auto f = fit_arima_or_fallback(input);
        EXPECT_EQ(f.diagnostics.fit_status, c.status);
        // The reason is appended after the notes of the underlying model, so it is the last one.
        EXPECT_EQ(f.diagnostics.notes.back(), c.note);
        EXPECT_EQ(f.diagnostics.model, ForecastModel::ArimaFallback);
        EXPECT_TRUE(f.diagnostics.fallback_used);
    }
    setenv("KORVUDB_ADVANCED_ML", "1", 1);
    auto lane = fit_arima_or_fallback(series(ys));
    unsetenv("KORVUDB_ADVANCED_ML");
    // Points and error measures must be the same as without the ARIMA path; only the model label,
    // the status and one extra note differ.
    EXPECT_EQ(forecast_to_json(lane)["points"], forecast_to_json(base)["points"]);
    EXPECT_EQ(lane.diagnostics.mae, base.diagnostics.mae);
    EXPECT_EQ(lane.diagnostics.notes.size(), base.diagnostics.notes.size() + 1);
}

TEST(Forecast, JsonForm) {
    auto j = forecast_to_json(select_forecast_model(series({1, 2, 4}, 1)));
    std::vector<std::string> keys;
    for (auto it = j["diagnostics"].begin(); it != j["diagnostics"].end(); ++it) keys.push_back(it.key());
    // The order is compared as well as the names. It is not alphabetical, so the JSON type has to
    // keep the order of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "fit_status", "confidence_level", "mae", "mape", "rmse",
                                              "observations", "horizon", "fallback_used", "notes"}));
    EXPECT_TRUE(j["points"].back()["actual"].is_null());
    EXPECT_EQ(j["points"][0]["actual"], 1.0);
}

}  // namespace
}  // namespace korvu::analytics
