/*
 * Checks identifier texts and translates lake zones to and from their names. ValidatedId reaches
 * check_identifier_text through both of its factories, and failures travel as IdentifierError
 * values that are put into words only when message is called. Both zone functions read the same
 * table, so a printed zone name parses back to its zone.
 */
#include "app/util/dataset_id.hpp"

#include <array>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {

namespace {

// Counted in bytes, not characters: 64 two-byte letters fill it.
constexpr std::size_t kMaxIdentifierBytes = 128;

// A new zone needs an entry and a larger size here, and its name in the UnknownLayer message.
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
    // Serves only a kind outside the enumeration.
    return subject;
}

namespace detail {

// The order decides which failure is reported, and the length test keeps the character scan to 128
// bytes at most.
std::expected<void, IdentifierError> check_identifier_text(std::string_view type_name, std::string_view text) {
    using K = IdentifierError::Kind;
    if (text.empty()) return std::unexpected(IdentifierError{K::Empty, std::string(type_name)});
    if (text.size() > kMaxIdentifierBytes)
        return std::unexpected(IdentifierError{K::TooLong, std::string(type_name), text.size()});
    if (has_control_char(text)) return std::unexpected(IdentifierError{K::InvalidCharacters, std::string(type_name)});
    return {};
}

}  // namespace detail

std::string_view lakehouse_zone_name(LakehouseZone zone) {
    for (const auto& [z, name] : kZones)
        if (z == zone) return name;
    // Every enumerator is in the table, so only a value from outside the enumeration gets here.
    return "raw";
}

std::expected<LakehouseZone, IdentifierError> parse_lakehouse_zone(std::string_view text) {
    // Normalising first lets " Gold " match "gold".
    std::string lowered = ascii_lower(trim_unicode_ws(text));
    for (const auto& [z, name] : kZones)
        if (lowered == name) return z;
    return std::unexpected(IdentifierError{IdentifierError::Kind::UnknownLayer, std::move(lowered)});
}

}  // namespace korvu
