#include "app/util/dataset_id.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "app/util/text.hpp"

namespace korvu {

namespace {

constexpr std::size_t kMaxIdentifierBytes = 128;

// C0 controls, DEL, and C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
// Other bytes of multi-byte characters are never below 0x80, so a byte walk
// sees every control code point and nothing else.
bool has_control_character(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 32 || c == 127) return true;
        if (c == 0xC2 && i + 1 < s.size()) {
            const auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

constexpr std::array<std::pair<LakehouseZone, std::string_view>, 5> kZones = {{{LakehouseZone::Raw, "raw"},
                                                                               {LakehouseZone::Bronze, "bronze"},
                                                                               {LakehouseZone::Silver, "silver"},
                                                                               {LakehouseZone::Gold, "gold"},
                                                                               {LakehouseZone::Reporting, "reporting"}}};

}  // namespace

std::string IdentifierError::message() const {
    switch (kind) {
        case Kind::Empty: return fmt::format("{} must not be empty", subject);
        case Kind::TooLong: return fmt::format("{} is {} bytes (max {})", subject, length, kMaxIdentifierBytes);
        case Kind::InvalidCharacters: return fmt::format("{} contains invalid characters (control chars or NUL)", subject);
        case Kind::InvalidUri: return fmt::format("not a valid URI (missing scheme://): {}", subject);
        case Kind::UnknownLayer:
            return fmt::format("unknown lake layer `{}` — expected raw|bronze|silver|gold|reporting", subject);
        case Kind::InvalidStepRef:
            return fmt::format("not a valid StepRef (expected pipe_<pid>::step::<sid>): {}", subject);
    }
    return subject;
}

namespace detail {

std::expected<void, IdentifierError> check_identifier_text(std::string_view type_name, std::string_view text) {
    using K = IdentifierError::Kind;
    if (text.empty()) return std::unexpected(IdentifierError{K::Empty, std::string(type_name)});
    if (text.size() > kMaxIdentifierBytes)
        return std::unexpected(IdentifierError{K::TooLong, std::string(type_name), text.size()});
    if (has_control_character(text)) return std::unexpected(IdentifierError{K::InvalidCharacters, std::string(type_name)});
    return {};
}

}  // namespace detail

std::string_view lakehouse_zone_name(LakehouseZone zone) {
    for (const auto& [z, name] : kZones)
        if (z == zone) return name;
    return "raw";
}

std::expected<LakehouseZone, IdentifierError> parse_lakehouse_zone(std::string_view text) {
    std::string lowered = ascii_lower(trim_unicode_ws(text));
    for (const auto& [z, name] : kZones)
        if (lowered == name) return z;
    return std::unexpected(IdentifierError{IdentifierError::Kind::UnknownLayer, std::move(lowered)});
}

}  // namespace korvu
