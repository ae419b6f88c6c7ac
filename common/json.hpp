#pragma once
// The one JSON value type of the code: insertion-ordered, because key order is
// part of every record's written form.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace korvu {

using Json = nlohmann::ordered_json;

//! Compact JSON text: no whitespace, invalid UTF-8 replaced (never throws),
//! non-finite numbers as null, floats always with a fraction or exponent.
std::string to_json_text(const Json& value);

// The write primitives every compact writer appends with, so that a value
// written field by field and the same value written through `to_json_text`
// come out as the same bytes.

//! A JSON string: the quotation mark, the backslash and control characters
//! escaped, everything else (non-ASCII and "/" included) as it stands; each
//! ill-formed part of the UTF-8 becomes one U+FFFD.
void append_json_string(std::string& out, std::string_view s);
//! `s` with each ill-formed part of its UTF-8 replaced by one U+FFFD, by the
//! same rule as the JSON writers (a character cut at the end becomes one U+FFFD).
std::string replace_invalid_utf8(std::string_view s);
//! True when `s` is well-formed UTF-8 throughout.
bool utf8_well_formed(std::string_view s);
//! The length of the well-formed UTF-8 character of more than one byte that
//! starts at `s[i]`, or 0 (an ASCII byte, a stray or cut sequence, an
//! overlong form, a surrogate). `i` must be inside `s`.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
//! The shortest text that reads back to `d`, always with a fraction or an
//! exponent ("0.0", "250.0", "1e-6", "1.5e+20"); null when not finite.
void append_json_number(std::string& out, double d);
//! Any JSON value, object members in their insertion order.
void append_json_value(std::string& out, const Json& value);

// The same texts written at a raw cursor, for writers that size their room
// ahead (a row at a time) instead of appending token by token. Each returns
// the end of what it wrote.

//! Room `write_json_string` may need for `s`: every byte could become a
//! six-byte escape, plus the two quotation marks.
constexpr std::size_t json_string_bound(std::size_t size) { return 6 * size + 2; }
char* write_json_string(char* at, std::string_view s);
//! The exact number of bytes `write_json_string` writes for `s`: lets a
//! capped writer refuse a long text before it copies any of it.
std::size_t json_string_size(std::string_view s);
//! Room `write_json_number` may need.
constexpr std::size_t kJsonNumberBound = 32;
char* write_json_number(char* at, double d);
//! Room `write_json_decimal_text` may need for a text of `size` bytes.
constexpr std::size_t json_decimal_text_bound(std::size_t size) { return size + 2; }
//! The number a plain decimal text ("-12.50", "7") reads as, written as
//! `write_json_number` writes that double, but from the digits: with at most
//! 15 significant digits a double keeps them all, and the shortest text that
//! reads back is those digits. Null (nothing written) for any other text:
//! an exponent, more digits, a first digit outside 1e-5..1e15, no digit.
char* write_json_decimal_text(char* at, std::string_view text);

//! How deep outside JSON may nest (a server's answer, a document the page
//! sends as text).
inline constexpr int kMaxOutsideJsonDepth = 128;

//! Outside JSON text parsed with its nesting held to `max_depth` levels: values
//! are later written and walked recursively, so one nested without end would
//! overflow the stack. Reading stops at the first level too deep. Fails with
//! the parser's own text, or "recursion limit exceeded".
Result<Json> parse_outside_json(std::string_view text, int max_depth = kMaxOutsideJsonDepth);

//! Whether a container in `text` opens inside `max_depth` others: the depth
//! guard as a scan, for large documents read with a plain parse after it
//! (the guarded parser's callback costs a third of such a parse). Exact for
//! text that is JSON up to that container; past a syntax error the parse
//! fails either way.
bool json_nests_deeper_than(std::string_view text, int max_depth);

//! A parser message without the input it quotes ("; last read: '...'"): for
//! texts that hold keys, whose quoted part can be half a secret that
//! redaction no longer recognises.
std::string parse_message_without_input(std::string message);

//! Outside JSON text, or a discarded value (`is_discarded()`) when it is not
//! JSON or nests deeper than `max_depth`: for readers that only ask whether
//! the text is usable. Copying or writing a value nested without end would
//! overflow the stack, so such text never becomes a value.
Json parse_outside_json_or_discarded(std::string_view text, int max_depth = kMaxOutsideJsonDepth);

}  // namespace korvu
