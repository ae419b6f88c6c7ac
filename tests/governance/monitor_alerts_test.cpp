// Fired monitors' alert texts, the JSON forms monitors and alerts reach the
// page in, and the run-summary members the pipeline poll reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/governance/monitor_alerts.hpp"
#include "app/pipelines/run_text.hpp"
#include "app/records/semantic_row_forms.hpp"

namespace korvu {
namespace {

// Compares whole messages, so wording, quoting and number format are all fixed here.
TEST(MonitorAlerts, Texts) {
    struct Case {
        std::string name, condition;
        double value, threshold;
        std::string text;
    };
    // Numbers are written with four decimals, rounded: 0.123456 becomes 0.1235. Conditions are
    // matched exactly, so "GT" and "ge" fall back to the neutral word "triggered". Quotes in a
    // monitor's name are copied as they are, without escaping.
    const Case cases[] = {
        {"Daily orders", "lt", 1250, 1500, "Monitor 'Daily orders' fired: value 1250.0000 dropped below threshold 1500.0000"},
        {"m", "gt", 2, 1, "Monitor 'm' fired: value 2.0000 exceeded threshold 1.0000"},
        {"m", "gte", 0.123456, 0, "Monitor 'm' fired: value 0.1235 reached or exceeded threshold 0.0000"},
        {"m", "lte", -3, -3, "Monitor 'm' fired: value -3.0000 dropped to or below threshold -3.0000"},
        {"m", "eq", 1, 1, "Monitor 'm' fired: value 1.0000 equalled threshold 1.0000"},
        {"m", "GT", 2, 1, "Monitor 'm' fired: value 2.0000 triggered threshold 1.0000"},
        {"m", "ge", 2, 1, "Monitor 'm' fired: value 2.0000 triggered threshold 1.0000"},
        {"it's \"x\" y", "gt", 1234567.5, 0, "Monitor 'it's \"x\" y' fired: value 1234567.5000 exceeded threshold 0.0000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_monitor_alert_message(c.name, c.condition, c.value, c.threshold), c.text);
}

TEST(MonitorAlerts, RowFormsWriteNullForAbsentAndNonFiniteValues) {
    // Rows are filled by position, so reordering the struct's fields would change what these
    // values mean.
    AlertEventRow alert{"a1", "m1", "2026-01-02T03:04:05Z", std::nullopt, std::nullopt, 0};
    // An absent optional is written as null and not left out, and comparing the whole text also
    // fixes the order of the members.
    EXPECT_EQ(records::encode(alert).dump(),
              R"({"alert_id":"a1","monitor_id":"m1","fired_at":"2026-01-02T03:04:05Z","value":null,"message":null,)"
              R"("acknowledged":0})");
    // JSON has no NaN or infinity. A present but non-finite value therefore reads the same as an
    // absent one, and the same holds for the infinite threshold below.
    alert.value = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(records::encode(alert).dump().find(R"("value":null)"), std::string::npos) << records::encode(alert).dump();

    MonitorSpecRow spec{"m1", "n", std::nullopt, "SELECT 1", "gt", std::numeric_limits<double>::infinity(), 24, 1,
                        std::nullopt, "c", "u"};
    EXPECT_EQ(records::encode(spec).dump(),
              R"({"monitor_id":"m1","name":"n","dataset_id":null,"query_sql":"SELECT 1","condition":"gt",)"
              R"("threshold":null,"window_hours":24,"enabled":1,"last_fired_at":null,"created_at":"c","updated_at":"u"})");
}

TEST(RunSummary, MembersAreReadOnlyAsTexts) {
    struct Case {
        std::string summary;
        std::optional<std::string> lease, kind;
    };
    // A member counts only if it is a string: the number 7 is not turned into "7", and null reads
    // as absent. In the third case "lease_key" is an element of an array, not a member, and
    // reading it must give nothing instead of throwing.
    const Case cases[] = {
        {R"({"lease_key":"pipeline:p","run_target_kind":"aws_glue"})", "pipeline:p", "aws_glue"},
        {R"({"lease_key":7,"run_target_kind":null})", std::nullopt, std::nullopt},
        {R"(["lease_key"])", std::nullopt, std::nullopt},
        {R"({})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const Json summary = Json::parse(c.summary);
        EXPECT_EQ(summary_lease_key(summary), c.lease) << c.summary;
        EXPECT_EQ(summary_run_target_kind(summary), c.kind) << c.summary;
    }
}

}  // namespace
}  // namespace korvu
