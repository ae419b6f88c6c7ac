/*
 * Reads the system clock as Unix milliseconds; values can step back when the clock is adjusted.
 */
#include "app/util/time.hpp"

#include <chrono>

namespace korvu {

std::int64_t unix_millis_now() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace korvu
