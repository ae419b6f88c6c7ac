// The scheduler's look-back window from a cron text, as a table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/pipelines/cron_interval.hpp"

namespace korvu {
namespace {

// Runs cron texts through cron_interval_minutes in a single table-driven test; a row holds the
// text and the expected number of minutes.
struct Case {
    std::string cron;
    std::int64_t minutes;
};

TEST(CronInterval, TableOfShapes) {
    const std::vector<Case> cases = {
        {"*/15 * * * *", 15},
        {"*/1 * * * *", 1},
        {"*/0 * * * *", 1},
        {"*/+5 * * * *", 5},
        {"*/-3 * * * *", 1},
        {"*/x * * * *", 60},
        {"*/ * * * *", 60},
        {"*/+-5 * * * *", 60},
        {"*/5m * * * *", 60},
        {"*/999999999999999 * * * *", 999999999999999},
        {"*/99999999999999999999 * * * *", 60},
        {"15 * * * *", 60},
        {"0 */6 * * *", 360},
        {"0 */0 * * *", 0},
        {"0 */-2 * * *", -120},
        {"0 */x * * *", 1440},
        {"0 */x * * 1", 10080},
        {"0 */999999999999999999 * * *", INT64_MAX},
        {"0 */-999999999999999999 * * *", INT64_MIN},
        {"0 3 * * *", 1440},
        {"0 * * * *", 1440},
        {"0 3 * * 1", 10080},
        {"0 3 * * MON", 10080},
        {"0 3 1 * *", 60},
        {"0 3 * 1 *", 60},
        {"30 3 * * *", 60},
        {"00 3 * * *", 60},
        {"5 3 * * *", 60},
        {"* * * * *", 60},
        {"  \t*/10   *  *\n* *  ", 10},
        {"\u3000*/10\u00a0* * * *", 10},
        {"*/10 * * *", 60},
        {"*/10 * * * * 2026", 10},
        {"", 60},
    };
    for (const auto& c : cases) EXPECT_EQ(cron_interval_minutes(c.cron), c.minutes) << '"' << c.cron << '"';
}

}  // namespace
}  // namespace korvu
