#include "app/util/dataset_id.hpp"

#include <array>

#include <fmt/format.h>

#include "app/util/text.hpp"

namespace korvu {

namespace {

constexpr std::size_t kMaxIdentifierBytes = 128;

// C0 controls, DEL, and C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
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

Result<std::string> validate_identifier_text(std::string_view type_name, std::string_view text) {
    if (text.empty()) return fail(fmt::format("{} must not be empty", type_name));
    if (text.size() > kMaxIdentifierBytes)
        return fail(fmt::format("{} is {} bytes (max {})", type_name, text.size(), kMaxIdentifierBytes));
    if (has_control_character(text))
        return fail(fmt::format("{} contains invalid characters (control chars or NUL)", type_name));
    return std::string(text);
}

std::string_view lakehouse_zone_name(LakehouseZone zone) {
    for (const auto& [z, name] : kZones)
        if (z == zone) return name;
    return "raw";
}

Result<LakehouseZone> parse_lakehouse_zone(std::string_view text) {
    const std::string lowered = ascii_lower(trim_unicode_ws(text));
    for (const auto& [z, name] : kZones)
        if (lowered == name) return z;
    return fail(fmt::format("unknown lake layer `{}` — expected raw|bronze|silver|gold|reporting", text));
}

}  // namespace korvu
