/*
 * Builds the one-line alert text for a monitor whose condition has already been found true;
 * nothing is compared here.
 */
#include "app/governance/monitor_alerts.hpp"

#include <fmt/format.h>

namespace korvu {

namespace {
std::string_view condition_word(std::string_view condition) {
    if (condition == "gt") return "exceeded";
    if (condition == "gte") return "reached or exceeded";
    if (condition == "lt") return "dropped below";
    if (condition == "lte") return "dropped to or below";
    if (condition == "eq") return "equalled";
    return "triggered";
}
}  // namespace

std::string format_monitor_alert_message(std::string_view monitor_name, std::string_view condition, double value,
                                         double threshold) {
    // With "gt", value 12.5 and threshold 10 the end reads "value 12.5000 exceeded threshold
    // 10.0000".
    return fmt::format("Monitor '{}' fired: value {:.4f} {} threshold {:.4f}", monitor_name, value,
                       condition_word(condition), threshold);
}

}  // namespace korvu
