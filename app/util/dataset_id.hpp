#pragma once
// Identifier texts of catalog datasets and connections, and the lake zones a
// dataset lives in. Names from the page or a model pass here before they
// reach the knowledge base or a catalog.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace korvu {

//! The one failure of the identifier, URI, step-reference and zone checks.
struct IdentifierError {
    enum class Kind { Empty, TooLong, InvalidCharacters, InvalidUri, UnknownLayer, InvalidStepRef };
    Kind kind;
    //! The type name ("DatasetId", "ConnectionId") for the first three kinds,
    //! else the offending (for a layer: trimmed, lower-cased) text.
    std::string subject;
    std::size_t length = 0;  //!< bytes; `TooLong` only

    std::string message() const;
    friend bool operator==(const IdentifierError&, const IdentifierError&) = default;
};

namespace detail {
//! The identifier check: not empty, at most 128 bytes, no code point in
//! U+0000..U+001F or U+007F..U+009F. Nothing is trimmed or folded.
std::expected<void, IdentifierError> check_identifier_text(std::string_view type_name, std::string_view text);
}  // namespace detail

//! A validated identifier text, kept exactly as given.
template <class Tag>
class ValidatedId {
public:
    static std::expected<ValidatedId, IdentifierError> create(std::string_view text) {
        return parse_owned(std::string(text));
    }
    //! Validates without copying the text; on failure the text is dropped.
    static std::expected<ValidatedId, IdentifierError> parse_owned(std::string&& text) {
        if (auto ok = detail::check_identifier_text(Tag::kTypeName, text); !ok) return std::unexpected(ok.error());
        return ValidatedId(std::move(text));
    }
    const std::string& str() const& { return text_; }
    std::string into_string() && { return std::move(text_); }
    friend bool operator==(const ValidatedId&, const ValidatedId&) = default;

private:
    explicit ValidatedId(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

struct DatasetIdTag {
    static constexpr std::string_view kTypeName = "DatasetId";
};
struct ConnectionIdTag {
    static constexpr std::string_view kTypeName = "ConnectionId";
};
using DatasetId = ValidatedId<DatasetIdTag>;
using ConnectionId = ValidatedId<ConnectionIdTag>;

//! raw < bronze < silver < gold < reporting.
enum class LakehouseZone { Raw, Bronze, Silver, Gold, Reporting };

std::string_view lakehouse_zone_name(LakehouseZone zone);
//! Trims and lower-cases ASCII first; any other text is `UnknownLayer`
//! carrying the normalised text.
std::expected<LakehouseZone, IdentifierError> parse_lakehouse_zone(std::string_view text);

}  // namespace korvu
