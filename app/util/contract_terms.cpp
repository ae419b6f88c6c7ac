/*
 * Spells drift actions as lower-case words and reads version texts into three unsigned 32-bit
 * numbers, naming the part that fails.
 */
#include "app/util/contract_terms.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace korvu {
namespace {

std::optional<std::uint32_t> parse_u32(std::string_view part) {
    // Drops one plus sign only: "+1" reads as 1, while "+" and "++1" give no value.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    for (char c : part)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Only digits are left by now, so what fails here is overflow: 4294967295 passes and
    // 4294967296 does not.
    if (ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string_view drift_action_name(DriftAction action) {
    switch (action) {
        case DriftAction::Block: return "block";
        case DriftAction::Propose: return "propose";
        case DriftAction::Warn: return "warn";
        case DriftAction::AutoBump: return "auto_bump";
    }
    // Reached only by a value outside the enumeration.
    return "block";
}

Result<std::array<std::uint32_t, 3>> parse_semver_triple(std::string_view version) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 3) return fail(fmt::format("not a semver triple: {}", version));
    static constexpr const char* kBad[] = {"bad major", "bad minor", "bad patch"};
    std::array<std::uint32_t, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = parse_u32(parts[i]);
        if (!n) return fail(kBad[i]);
        out[i] = *n;
    }
    return out;
}

}  // namespace korvu
