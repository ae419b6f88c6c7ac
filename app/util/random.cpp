/*
 * Draws bytes from the kernel with getrandom and formats them as hex text, UUIDs and prefixed ids.
 * Each id gets its random part through fill_random, whose exception reaches the caller, so no id
 * is built from unfilled bytes.
 */
#include "app/util/random.hpp"

#include <sys/random.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "app/util/time.hpp"

namespace korvu {
namespace {

void fill_random(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without the kernel's generator no identifier may be made.
            throw std::runtime_error("random generator unavailable");
        }
        // getrandom may hand over fewer bytes than asked, so the loop goes on from where it
        // stopped.
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

template <class T>
T draw() {
    T v;
    fill_random(&v, sizeof v);
    return v;
}

}  // namespace

std::string random_hex(std::size_t n) {
    std::string bytes(n, '\0');
    fill_random(bytes.data(), n);
    std::string out;
    out.reserve(2 * n);
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

std::string random_uuid_v4() {
    auto a = draw<std::uint32_t>();
    auto b = draw<std::uint16_t>();
    auto c = draw<std::uint16_t>();
    auto d = draw<std::uint16_t>();
    auto e = draw<std::uint64_t>();
    // The masks fix version and variant: c = 0xabcd prints as 4bcd, and d = 0xffff becomes bfff,
    // so that group starts with 8, 9, a or b.
    return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a, b, c & 0x0FFF, (d & 0x3FFF) | 0x8000,
                       e & 0xFFFFFFFFFFFFull);
}

std::string new_prefixed_id(std::string_view prefix, std::int64_t unix_ms) {
    // The clock is not padded: 255 gives "ff" before the 16 random digits.
    return fmt::format("{}_{:x}{}", prefix, unix_ms > 0 ? static_cast<std::uint64_t>(unix_ms) : 0u, random_hex(8));
}

std::string new_prefixed_id(std::string_view prefix) { return new_prefixed_id(prefix, unix_millis_now()); }

}  // namespace korvu
