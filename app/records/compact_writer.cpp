/*
 * Widens a float through its shortest decimal text, so 0.1f becomes 0.1 and not
 * 0.10000000149011612; non-finite values are cast directly.
 */
#include "app/records/compact_writer.hpp"

#include <charconv>
#include <cmath>

namespace korvu::records {

double float32_as_double(float v) {
    if (!std::isfinite(v)) return static_cast<double>(v);
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, res.ptr, d);
    return d;
}

}  // namespace korvu::records
