/*
 * Turns one instant into the UTC date and time stamp, both formatted from the same broken-down
 * time so they agree.
 */
#include "app/util/signing_time.hpp"

#include <ctime>

namespace korvu {

std::pair<std::string, std::string> sigv4_timestamps_at(std::chrono::system_clock::time_point instant) {
    // Flooring sends an instant before 1970 to the earlier second.
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char date[16], stamp[32];
    std::strftime(date, sizeof date, "%Y%m%d", &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return {date, stamp};
}

std::pair<std::string, std::string> sigv4_timestamps() { return sigv4_timestamps_at(std::chrono::system_clock::now()); }

}  // namespace korvu
