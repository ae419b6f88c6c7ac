#pragma once
// The text of a fired monitor's alert.
#include <string>
#include <string_view>

namespace korvu {

//! "Monitor '{name}' fired: value {v} {word} threshold {t}", both numbers with
//! four decimals; an unknown condition reads "triggered".
std::string format_monitor_alert_message(std::string_view monitor_name, std::string_view condition, double value,
                                         double threshold);

}  // namespace korvu
