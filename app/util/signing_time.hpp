#pragma once
// The two texts of one instant that request signing needs, read from the clock
// once so that the date and the time can never straddle midnight.
#include <chrono>
#include <string>
#include <utility>

namespace korvu {

//! {"YYYYMMDD", "YYYYMMDDTHHMMSSZ"} of now, in UTC.
std::pair<std::string, std::string> sigv4_timestamps();
std::pair<std::string, std::string> sigv4_timestamps_at(std::chrono::system_clock::time_point instant);

}  // namespace korvu
