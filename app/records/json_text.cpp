/*
 * Reads JSON text through a cursor, one token or container step at a time, so a decoder can pull
 * values without building a tree first. The cursor pos_, the stack of open containers frames_ and
 * the nesting count depth_ are shared by the methods. A caller peeks at the kind, then takes a
 * scalar, or begins a container and calls next_key or next_element until it reports the end,
 * reading or skipping one value after each key or element. whole_value follows that protocol to
 * build a tree, and skip follows it to discard a value. Errors carry a line and column worked out
 * from the cursor.
 */
#include "app/records/json_text.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu::records {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A byte a string holds as it stands: no quote, backslash, control or UTF-8 byte.
bool plain_string_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

}  // namespace

DecodeError TextSource::at(std::string_view message, std::size_t offset) {
    if (text_.empty()) return fmt::format("{} at line 1 column 0", message);
    if (offset >= text_.size()) offset = text_.size() - 1;
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return fmt::format("{} at line {} column {}", message, line, offset - line_start + 1);
}

DecodeError TextSource::syntax(std::string_view message) { return at(message, pos_); }

// Points at the last byte consumed, for faults noticed after a token was read, while syntax points
// at the byte that could not be read.
DecodeError TextSource::fail(std::string message) { return at(message, pos_ ? pos_ - 1 : 0); }

void TextSource::skip_ws() {
    while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

// Moves past whitespace but leaves the value itself unread, so peeking twice gives the same
// answer. The kind is judged by the first byte alone: "tru" is reported as Boolean here and
// refused later by literal.
Decoded<Source::Kind> TextSource::peek() {
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a value"));
    switch (text_[pos_]) {
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Boolean;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        default:
            if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::Number;
            return std::unexpected(syntax("expected value"));
    }
}

// What follows the word is not looked at: in "nullx" the null is read, and the next step that
// expects a comma, a bracket or the end refuses the "x".
Decoded<Json> TextSource::literal(std::string_view word, Json value) {
    for (char expected : word) {
        if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a value"));
        if (text_[pos_] != expected) return std::unexpected(syntax("expected ident"));
        ++pos_;
    }
    return value;
}

// The cursor must stand on the opening quote, which is not checked here; on success it ends just
// past the closing one.
Decoded<std::string> TextSource::string_token() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
        if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a string"));
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (c < 0x20) return std::unexpected(syntax("control character (\\u0000-\\u001F) found while parsing a string"));
        if (c >= 0x80) {
            auto n = utf8_sequence_length(text_, pos_);
            // A length of 0 means the bytes at the cursor are not a valid sequence; otherwise the
            // sequence is copied whole.
            if (n == 0) return std::unexpected(syntax("invalid unicode code point"));
            out.append(text_.substr(pos_, n));
            pos_ += n;
            continue;
        }
        if (c != '\\') {
            // A run of plain bytes goes in at once: a schema sent as one
            // string is megabytes of them between its escaped quotes.
            const std::size_t start = pos_;
            // The first byte needs no test, since the branches above have ruled out a quote,
            // control byte, UTF-8 byte and backslash. Taking it unconditionally also means each
            // pass moves forward.
            do {
                ++pos_;
            } while (pos_ < text_.size() && plain_string_byte(static_cast<unsigned char>(text_[pos_])));
            out.append(text_.data() + start, pos_ - start);
            continue;
        }
        // Past the backslash, so both the shortcut and read_json_escape start at the byte that
        // names the escape.
        ++pos_;
        // The two escapes a JSON text inside a string is full of.
        if (pos_ < text_.size() && (text_[pos_] == '"' || text_[pos_] == '\\')) {
            out += text_[pos_++];
            continue;
        }
        switch (read_json_escape(text_, pos_, out)) {
            case JsonEscapeFault::none: break;
            case JsonEscapeFault::truncated: return std::unexpected(syntax("EOF while parsing a string"));
            case JsonEscapeFault::invalid: return std::unexpected(syntax("invalid escape"));
            case JsonEscapeFault::lone_surrogate:
                return std::unexpected(syntax("lone leading surrogate in hex escape"));
            case JsonEscapeFault::unpaired_high: return std::unexpected(syntax("unexpected end of hex escape"));
        }
    }
}

// Checks the JSON grammar by hand before converting, because the C conversion functions accept
// more, such as leading spaces, hex and "inf".
Decoded<Json> TextSource::number_token() {
    std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(syntax("invalid number"));
    // A leading zero must stand alone: "0" and "0.5" go on, "01" is refused.
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < text_.size() && is_digit(text_[pos_])) return std::unexpected(syntax("invalid number"));
    } else {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    // The spelling decides the type, not the value: "1.0" and "1e2" become floats, "100" an
    // integer.
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a value"));
        if (!is_digit(text_[pos_])) return std::unexpected(syntax("invalid number"));
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a value"));
        if (!is_digit(text_[pos_])) return std::unexpected(syntax("invalid number"));
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    // The C functions need a terminating null, which a view into the text does not have.
    std::string token(text_.substr(start, pos_ - start));
    if (!is_float) {
        // Overflow is reported through errno, which a successful call does not reset, so it is
        // cleared first. 18446744073709551615 still fits as unsigned; one more sets errno and
        // falls through to the float below.
        errno = 0;
        if (!negative) {
            auto u = std::strtoull(token.c_str(), nullptr, 10);
            if (errno == 0) return Json(static_cast<std::uint64_t>(u));
        } else {
            auto s = std::strtoll(token.c_str(), nullptr, 10);
            if (errno == 0) return Json(static_cast<std::int64_t>(s));
        }
        // Integers beyond 64 bits are read as the nearest float.
    }
    double d = std::strtod(token.c_str(), nullptr);
    // "1e400" overflows to infinity, which JSON cannot express, so it is refused with the position
    // of the number's first byte.
    if (std::isinf(d)) return std::unexpected(at("number out of range", start));
    return Json(d);
}

Decoded<Json> TextSource::scalar() {
    auto k = peek();
    if (!k) return std::unexpected(k.error());
    switch (*k) {
        case Kind::Null: return literal("null", Json(nullptr));
        case Kind::Boolean: return text_[pos_] == 't' ? literal("true", Json(true)) : literal("false", Json(false));
        case Kind::String: {
            auto s = string_token();
            if (!s) return std::unexpected(s.error());
            return Json(std::move(*s));
        }
        case Kind::Number: return number_token();
        // An object or array is refused with its bracket unread.
        default: return std::unexpected(syntax("expected value"));
    }
}

// Callers must have seen the opening bracket, as it is stepped over unchecked. For an uncounted
// container the test stops at its first operand and depth_ stays as it was.
Decoded<void> TextSource::enter(bool object, bool counted) {
    if (counted && ++depth_ > kMaxJsonDepth) return std::unexpected(syntax("recursion limit exceeded"));
    ++pos_;
    frames_.push_back({object, counted});
    return {};
}

void TextSource::leave() {
    // The frame remembers whether it was counted, so depth_ gives back exactly what enter added.
    if (frames_.back().counted) --depth_;
    frames_.pop_back();
}

Decoded<void> TextSource::begin_object() { return enter(true, true); }
Decoded<void> TextSource::begin_array() { return enter(false, true); }

// Gives the next key with the cursor just past its colon, or an empty optional once the closing
// brace is consumed. The key's value must be read or skipped before the next call.
Decoded<std::optional<std::string>> TextSource::next_key() {
    Frame& f = frames_.back();
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing an object"));
    if (text_[pos_] == '}') {
        ++pos_;
        // This removes the frame that f refers to, so f must not be used afterwards.
        leave();
        return std::optional<std::string>{};
    }
    // A comma is required only from the second key on. Looking for a brace right after it is what
    // tells a trailing comma apart from a missing key.
    if (!f.first) {
        if (text_[pos_] != ',') return std::unexpected(syntax("expected `,` or `}`"));
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a value"));
        if (text_[pos_] == '}') return std::unexpected(syntax("trailing comma"));
    }
    f.first = false;
    if (text_[pos_] != '"') return std::unexpected(syntax("key must be a string"));
    auto key = string_token();
    if (!key) return std::unexpected(key.error());
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing an object"));
    if (text_[pos_] != ':') return std::unexpected(syntax("expected `:`"));
    ++pos_;
    return std::optional<std::string>(std::move(*key));
}

// True leaves the cursor before the element without checking that one is there: for "[,1]" the
// caller's next peek refuses the comma.
Decoded<bool> TextSource::next_element() {
    Frame& f = frames_.back();
    skip_ws();
    if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a list"));
    if (text_[pos_] == ']') {
        ++pos_;
        leave();
        return false;
    }
    if (!f.first) {
        if (text_[pos_] != ',') return std::unexpected(syntax("expected `,` or `]`"));
        ++pos_;
        skip_ws();
        if (pos_ >= text_.size()) return std::unexpected(syntax("EOF while parsing a value"));
        if (text_[pos_] == ']') return std::unexpected(syntax("trailing comma"));
    }
    f.first = false;
    return true;
}

DecodeError TextSource::surplus_elements() { return syntax("trailing characters"); }

// Recursive, with its depth bounded by the counted begin calls.
Decoded<Json> TextSource::whole_value() {
    auto k = peek();
    if (!k) return std::unexpected(k.error());
    if (*k == Kind::Object) {
        if (auto e = begin_object(); !e) return std::unexpected(e.error());
        Json out = Json::object();
        for (;;) {
            auto key = next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) return out;
            // Tested before the value is read, so the message points at the colon after the
            // repeated key. With the flag off, a later value replaces the earlier one:
            // {"a":1,"a":2} gives 2.
            if (reject_duplicate_keys && out.contains(**key))
                return std::unexpected(fail(fmt::format("duplicate field `{}`", **key)));
            auto v = whole_value();
            if (!v) return v;
            out[**key] = std::move(*v);
        }
    }
    if (*k == Kind::Array) {
        if (auto e = begin_array(); !e) return std::unexpected(e.error());
        Json out = Json::array();
        for (;;) {
            auto more = next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) return out;
            auto v = whole_value();
            if (!v) return v;
            out.push_back(std::move(*v));
        }
    }
    return scalar();
}

Decoded<Json> TextSource::value() { return whole_value(); }

// Walks nested containers with frames_ instead of recursion and enters them uncounted, so the
// nesting limit does not apply to a skipped value. Its scalars and punctuation are still checked,
// but repeated keys are not.
Decoded<void> TextSource::skip() {
    const std::size_t base = frames_.size();
    bool at_value = true;
    for (;;) {
        if (at_value) {
            auto k = peek();
            if (!k) return std::unexpected(k.error());
            if (*k == Kind::Object || *k == Kind::Array) {
                if (auto e = enter(*k == Kind::Object, false); !e) return e;
            } else if (auto s = scalar(); !s) {
                return std::unexpected(s.error());
            }
        }
        // Back at the starting height, the value is complete. A lone scalar ends here at once; for
        // "[1,{}]" the stack goes 1, 2, 1, 0 above the base. The test must precede back(), since
        // the stack may be empty.
        if (frames_.size() == base) return {};
        if (frames_.back().object) {
            auto key = next_key();
            if (!key) return std::unexpected(key.error());
            // No key means the object has just closed, so the next round skips reading a value and
            // checks the height again.
            at_value = key->has_value();
        } else {
            auto more = next_element();
            if (!more) return std::unexpected(more.error());
            at_value = *more;
        }
    }
}

// Reading a value stops right after it, so without this call "1 2" would pass as 1.
Decoded<void> TextSource::finish() {
    skip_ws();
    if (pos_ < text_.size()) return std::unexpected(syntax("trailing characters"));
    return {};
}

Decoded<Json> parse_json_text(std::string_view text) {
    TextSource source(text);
    // Must be set before reading, and then holds for objects at every depth.
    source.reject_duplicate_keys = true;
    auto v = source.value();
    if (!v) return v;
    if (auto end = source.finish(); !end) return std::unexpected(end.error());
    return v;
}

}  // namespace korvu::records
