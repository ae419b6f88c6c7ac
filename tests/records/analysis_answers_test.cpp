// The forecast answer written byte for byte: member order, a forecast step's
// missing actual as null, and reals a fit left without a value as null.
#include <gtest/gtest.h>

#include <limits>

#include "app/records/analysis_answers.hpp"

namespace korvu::records {
namespace {

TEST(ForecastAnswer, WrittenInOrderWithNonFiniteRealsAsNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    TimeseriesForecast f;
    f.points.push_back(ForecastPoint{"2026-01", 3.0, 3.0, 3.0, 3.0});
    f.points.push_back(ForecastPoint{"2026-01+1", std::nullopt, 3.5, -inf, inf});
    f.points.push_back(ForecastPoint{"2026-01+2", nan, nan, 0.5, 2});
    f.diagnostics.model = ForecastModel::SeasonalNaive;
    f.diagnostics.fit_status = "ok";
    f.diagnostics.mae = nan;
    f.diagnostics.mape = 0.25;
    f.diagnostics.rmse = inf;
    f.diagnostics.observations = 12;
    f.diagnostics.horizon = 2;
    f.diagnostics.notes = {"n"};
    EXPECT_EQ(encode(f).dump(),
              R"({"points":[{"period":"2026-01","actual":3.0,"forecast":3.0,"lower":3.0,"upper":3.0},)"
              R"({"period":"2026-01+1","actual":null,"forecast":3.5,"lower":null,"upper":null},)"
              R"({"period":"2026-01+2","actual":null,"forecast":null,"lower":0.5,"upper":2.0}],)"
              R"("diagnostics":{"model":"SeasonalNaive","fit_status":"ok","confidence_level":0.95,"mae":null,)"
              R"("mape":0.25,"rmse":null,"observations":12,"horizon":2,"fallback_used":false,"notes":["n"]}})");
    // The null is a JSON null in the value too, not a NaN the text hides.
    EXPECT_TRUE(encode(f)["diagnostics"]["mae"].is_null());
}

TEST(ForecastAnswer, FiniteForecastReadsBack) {
    TimeseriesForecast f;
    f.points.push_back(ForecastPoint{"a", std::nullopt, 1.5, 1, 2});
    f.diagnostics.model = ForecastModel::ArimaFallback;
    f.diagnostics.fallback_used = true;
    auto back = decode<TimeseriesForecast>(encode(f));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(encode(*back), encode(f));
    EXPECT_EQ(decode<TimeseriesForecast>(Json::parse(R"({"points":[],"diagnostics":{"model":"Arima"}})")).error(),
              "unknown variant `Arima`, expected one of `Naive`, `SeasonalNaive`, `MovingAverage`, `LinearTrend`, "
              "`ArimaFallback`");
}

}  // namespace
}  // namespace korvu::records
