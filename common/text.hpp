#pragma once
// Unicode-aware text helpers shared by the other helpers: lower-casing with the
// root locale, White_Space trimming and splitting, and cutting by characters.
// Invalid UTF-8 never throws: broken bytes count as non-blank characters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvu {

//! Full Unicode lower-casing (root locale); "İ" becomes "i̇", not "i".
std::string unicode_lower(std::string_view text);
//! Lower-cases A to Z only.
std::string ascii_lower(std::string_view text);
//! Equal when A to Z are taken as a to z; other bytes compare as they are.
bool ascii_iequals(std::string_view a, std::string_view b);
//! Removes Unicode White_Space from both ends.
std::string_view trim_unicode_ws(std::string_view text);
//! The non-empty pieces between runs of Unicode White_Space.
std::vector<std::string_view> split_unicode_ws(std::string_view text);
//! The pieces of `split_unicode_ws` joined by one blank.
std::string collapse_unicode_ws(std::string_view text);
//! The first `max_chars` characters (Unicode scalar values).
std::string_view take_chars(std::string_view text, std::size_t max_chars);
//! Characters counted as UTF-8 lead bytes: every byte that is not a
//! continuation byte counts once, so broken bytes count too.
inline std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
//! Cuts `text` to at most `max_bytes` bytes, never inside a character.
std::string_view take_bytes_on_boundary(std::string_view text, std::size_t max_bytes);
//! Unsigned decimal: an optional single '+', then ASCII digits only; no value on
//! anything else, including overflow of `max`.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text,
                                                    std::uint64_t max = UINT64_MAX);

//! The byte length of the control character at `i` of `text`: 1 for C0 and
//! DEL, 2 for a C1 code point (U+0080..U+009F), 0 for anything else. The
//! other bytes of a multi-byte character are never below 0x80, so a walk over
//! every position finds each control character and nothing else.
inline std::size_t control_char_at(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}
inline bool has_control_char(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (control_char_at(text, i)) return true;
    return false;
}

//! The value of one hexadecimal digit, or -1.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

//! Appends the UTF-8 bytes of `cp`, a Unicode scalar value (callers map
//! surrogates away first). Inline: the text decoders call it per character.
inline void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

//! Why an escape of a JSON string could not be read.
enum class JsonEscapeFault {
    none,
    truncated,          //!< the text ends inside the escape
    invalid,            //!< not one of JSON's escapes, or a bad hex digit
    lone_surrogate,     //!< a low half alone, or a high half followed by no low half
    unpaired_high,      //!< a high half with no `\u` escape after it
};

//! Reads the escape of a JSON string that starts at `pos`, just past its
//! backslash: appends what it stands for (a surrogate pair as one character,
//! in UTF-8) to `out` and moves `pos` past it. On a fault `pos` is left where
//! the fault was seen: at an unknown escape letter or bad hex digit, at the end
//! of the text, or past the hex digits of the surrogate that has no partner.
JsonEscapeFault read_json_escape(std::string_view text, std::size_t& pos, std::string& out);

}  // namespace korvu
