// Identifier texts, lake zones and the hex spelling of bytes: the exact
// bounds and messages callers show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/util/dataset_id.hpp"
#include "common/digest.hpp"

namespace korvu {
namespace {

// The euro sign takes three bytes in UTF-8, so n characters give 3n bytes. With n = 43 that is 129
// bytes, one over the limit although far fewer than 128 characters, which shows that the limit
// counts bytes.
std::string three_byte_chars(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "€";
    return out;
}

TEST(Identifiers, DatasetAndConnectionIds) {
    struct Case {
        const char* name;
        std::string text;
        // The "{}" stands for the type's name, since both identifier types share one set of
        // messages.
        std::string error;  // empty: accepted unchanged
    };
    // U+00A0 passes and U+0085 is refused although both start with the byte C2, so the rule looks
    // at code points and not at single bytes. The NUL row passes its length of 3, as the string
    // would otherwise end at "a". The "b" after \xa0 is a literal of its own because the hex
    // escape would take it as another digit.
    const std::vector<Case> cases = {
        {"128 bytes", std::string(128, 'a'), ""},
        {"129 bytes", std::string(129, 'a'), "{} is 129 bytes (max 128)"},
        {"43 three-byte characters", three_byte_chars(43), "{} is 129 bytes (max 128)"},
        {"surrounding spaces kept", " a b ", ""},
        {"quotes, slashes, dots", "s3://b/\"x\".y", ""},
        {"no-break space", "a\xc2\xa0" "b", ""},
        {"empty", "", "{} must not be empty"},
        {"tab", "a\tb", "{} contains invalid characters (control chars or NUL)"},
        {"NUL", std::string("a\0b", 3), "{} contains invalid characters (control chars or NUL)"},
        {"DEL", "a\x7f", "{} contains invalid characters (control chars or NUL)"},
        {"U+0085", "a\xc2\x85", "{} contains invalid characters (control chars or NUL)"},
        // Length is checked before characters.
        {"long and controlled", std::string(200, '\n'), "{} is 200 bytes (max 128)"},
    };
    for (const auto& c : cases) {
        auto dataset = DatasetId::create(c.text);
        auto connection = ConnectionId::create(c.text);
        auto owned = DatasetId::parse_owned(std::string(c.text));
        if (c.error.empty()) {
            // All three ways in must agree on each text. The stored string is then compared with
            // the input, so trimming " a b " would fail here.
            ASSERT_TRUE(dataset && connection && owned) << c.name;
            EXPECT_EQ(dataset->str(), c.text) << c.name;
            EXPECT_EQ(owned->str(), c.text) << c.name;
        } else {
            ASSERT_FALSE(dataset || connection || owned) << c.name;
            // Puts the type's name over the leading "{}", which relies on each expected message
            // beginning with those two characters. The lambda returns by value, so the text is
            // copied out before the local e goes away.
            const auto expect = [&](std::string_view type) {
                std::string e = c.error;
                return e.replace(0, 2, type);
            };
            EXPECT_EQ(dataset.error().message(), expect("DatasetId")) << c.name;
            // Compares the whole error objects, so parse_owned has to fail in the same way as
            // create and not just with a similar text.
            EXPECT_EQ(owned.error(), dataset.error()) << c.name;
            EXPECT_EQ(connection.error().message(), expect("ConnectionId")) << c.name;
        }
    }
}

TEST(Identifiers, LakehouseZones) {
    // Surrounding blanks, tabs and newlines are dropped and case is folded before the lookup, so "
    // Gold  " reads as gold.
    const std::vector<std::pair<std::string, std::string>> parsed = {
        {"gold", "gold"}, {"  Gold  ", "gold"}, {"REPORTING", "reporting"}, {"raw", "raw"}, {"\tbronze\n", "bronze"}};
    for (const auto& [text, name] : parsed) {
        auto zone = parse_lakehouse_zone(text);
        ASSERT_TRUE(zone) << text;
        EXPECT_EQ(lakehouse_zone_name(*zone), name);
    }
    // The second string is what the message shows: the text after trimming and lowering, so "
    // Platinum " appears as platinum and three spaces as nothing.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {" Platinum ", "platinum"}, {"", ""}, {"   ", ""}, {"silver!", "silver!"}};
    for (const auto& [text, shown] : refused) {
        auto zone = parse_lakehouse_zone(text);
        ASSERT_FALSE(zone) << text;
        EXPECT_EQ(zone.error().kind, IdentifierError::Kind::UnknownLayer);
        EXPECT_EQ(zone.error().message(),
                  "unknown lake layer `" + shown + "` — expected raw|bronze|silver|gold|reporting");
    }
    // Zones compare by their place in the lake, from raw up to reporting. Reordering the
    // enumerators would change these results without any compile error.
    EXPECT_LT(LakehouseZone::Raw, LakehouseZone::Bronze);
    EXPECT_LT(LakehouseZone::Bronze, LakehouseZone::Silver);
    EXPECT_LT(LakehouseZone::Silver, LakehouseZone::Gold);
    EXPECT_LT(LakehouseZone::Gold, LakehouseZone::Reporting);
}

TEST(Identifiers, ErrorsOfOtherValidators) {
    using K = IdentifierError::Kind;
    // These errors are built by hand, so the test fixes the wording for each kind and runs no
    // validator.
    EXPECT_EQ((IdentifierError{K::InvalidUri, "bucket/x"}).message(), "not a valid URI (missing scheme://): bucket/x");
    EXPECT_EQ((IdentifierError{K::InvalidStepRef, "p::s"}).message(),
              "not a valid StepRef (expected pipe_<pid>::step::<sid>): p::s");
}

TEST(Identifiers, HexLower) {
    // The explicit length keeps the leading NUL in the input. The zero digit of 0f must be kept,
    // and a0 and ff must not be sign-extended where char is signed.
    EXPECT_EQ(hex_lower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    EXPECT_EQ(hex_lower(""), "");
    // The well-known SHA-256 test vector for "abc".
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace korvu
