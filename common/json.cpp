/*
 * Writes JSON text, checks and repairs UTF-8, and parses JSON from outside under a nesting limit.
 * append_json_value walks a value and sends floats and strings to the append functions, which grow
 * a std::string. The write functions produce the same text through a raw pointer, check no bounds
 * and return the new end, so the caller must provide the room. Both string writers, the size count
 * and the UTF-8 helpers rest on utf8_at, so they agree on what is ill-formed.
 */
#include "common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace korvu {

// JSON has no infinity or NaN, so those become null. A finite double gets a point or an exponent,
// so it can be told from an integer: 3 is written as "3.0".
void append_json_number(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if (d == 0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits from the scientific form, then laid out
    // positionally for decimal exponents -5..15 and with an exponent beyond.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto e_at = sci.find('e');
    char digits[32];
    int n = 0;
    // Drops the point and keeps the digits: 12.5 arrives as "1.25e+01" and gives the digits "125",
    // n 3 and exponent 1. A double needs at most 17 digits to round-trip, so they fit the buffer.
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits[n++] = c;
    while (n > 1 && digits[n - 1] == '0') --n;
    int exp = 0;
    std::string_view e_text = sci.substr(e_at + 1);
    // std::from_chars doesn't accept a leading plus sign and would leave exp at 0.
    if (!e_text.empty() && e_text.front() == '+') e_text.remove_prefix(1);
    std::from_chars(e_text.data(), e_text.data() + e_text.size(), exp);
    const std::string_view ds(digits, static_cast<std::size_t>(n));
    if (exp >= -5 && exp <= 15) {
        // All digits stand before the point: 1500 has the digits "15" and exp 3, so two zeros and
        // ".0" follow.
        if (exp >= n - 1) {
            out += ds;
            out.append(static_cast<std::size_t>(exp + 1 - n), '0');
            out += ".0";
        } else if (exp >= 0) {
            // The point falls inside the digits: "125" with exp 1 gives "12.5".
            out += ds.substr(0, static_cast<std::size_t>(exp + 1));
            out += '.';
            out += ds.substr(static_cast<std::size_t>(exp + 1));
        } else {
            // The point is followed by -exp - 1 zeros: "12" with exp -4 gives "0.00012".
            out += "0.";
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += ds;
        }
        return;
    }
    out += ds[0];
    if (n > 1) {
        out += '.';
        out += ds.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    out += std::to_string(exp < 0 ? -exp : exp);
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 with `bad` set to
// the length of the maximal ill-formed part to replace.
std::size_t utf8_at(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t need;
    // The second byte has a narrower range after some lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED surrogates, and F4 code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // An ASCII byte lands here as well, so the loops below deal with ASCII before they call.
        bad = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        const unsigned char x = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) break;
    }
    if (k == need + 1) return need + 1;
    // k counts the bytes that fitted, at least the lead byte, so callers move forward. E2 82 41
    // gives 2, and 41 is read again as a character of its own.
    bad = k;
    return 0;
}

}  // namespace

std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out += s[i++];
            continue;
        }
        std::size_t bad = 0;
        if (std::size_t n = utf8_at(s, i, bad)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

// Returns 0 for an ill-formed sequence and also for an ASCII byte, since utf8_at knows only
// multi-byte sequences. `i` must be below s.size().
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    std::size_t bad = 0;
    return utf8_at(s, i, bad);
}

bool utf8_well_formed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        std::size_t n = utf8_at(s, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t plain = 0;  // start of the run of bytes copied as they stand
    auto flush = [&](std::size_t upto) {
        out.append(s.data() + plain, upto - plain);
    };
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t bad = 0;
            if (std::size_t n = utf8_at(s, i, bad)) {
                i += n;
                continue;
            }
            flush(i);
            out += "\xEF\xBF\xBD";
            i += bad;
            plain = i;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        // The run before this byte has to go out ahead of the escape; the next run starts after
        // it.
        flush(i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            }
        }
        ++i;
        plain = i;
    }
    flush(s.size());
    out += '"';
}

// Must give the same text as append_json_number, with the same limits on exp. It writes at most 24
// bytes, as in a sign, 17 digits, a point and "e-308", and adds no terminating null.
char* write_json_number(char* p, double d) {
    if (!std::isfinite(d)) {
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    if (d == 0) {
        if (std::signbit(d)) *p++ = '-';
        std::memcpy(p, "0.0", 3);
        return p + 3;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* s = buf;
    const char* end = res.ptr;
    if (*s == '-') {
        *p++ = '-';
        ++s;
    }
    char digits[32];
    int n = 0;
    for (; s != end && *s != 'e'; ++s)
        if (*s != '.') digits[n++] = *s;
    while (n > 1 && digits[n - 1] == '0') --n;
    int exp = 0;
    if (s != end) ++s;  // the 'e'
    if (s != end && *s == '+') ++s;
    std::from_chars(s, end, exp);
    if (exp >= -5 && exp <= 15) {
        if (exp >= n - 1) {
            std::memcpy(p, digits, static_cast<std::size_t>(n));
            p += n;
            std::memset(p, '0', static_cast<std::size_t>(exp + 1 - n));
            p += exp + 1 - n;
            *p++ = '.';
            *p++ = '0';
        } else if (exp >= 0) {
            std::memcpy(p, digits, static_cast<std::size_t>(exp + 1));
            p += exp + 1;
            *p++ = '.';
            std::memcpy(p, digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
            p += n - exp - 1;
        } else {
            *p++ = '0';
            *p++ = '.';
            std::memset(p, '0', static_cast<std::size_t>(-exp - 1));
            p += -exp - 1;
            std::memcpy(p, digits, static_cast<std::size_t>(n));
            p += n;
        }
        return p;
    }
    *p++ = digits[0];
    if (n > 1) {
        *p++ = '.';
        std::memcpy(p, digits + 1, static_cast<std::size_t>(n - 1));
        p += n - 1;
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    return std::to_chars(p, p + 8, exp < 0 ? -exp : exp).ptr;
}

// Rewrites a decimal text as write_json_number would print its double, without the conversion.
// Where it can't vouch for that it returns nullptr before anything is written to `p`, so the
// caller can fall back to another writer with the same `p`. The output is at most two bytes longer
// than the text: "5" gives "5.0".
char* write_json_decimal_text(char* p, std::string_view text) {
    const char* c = text.data();
    const char* const end = c + text.size();
    auto digit = [](char ch) { return static_cast<unsigned char>(ch - '0') < 10; };
    const bool negative = c != end && *c == '-';
    if (negative) ++c;
    const char* int_begin = c;
    while (c != end && digit(*c)) ++c;
    const char* int_end = c;
    const char* frac_begin = end;
    if (int_begin == int_end) return nullptr;
    if (c != end) {
        if (*c != '.') return nullptr;
        frac_begin = ++c;
        while (c != end && digit(*c)) ++c;
        if (c != end || c == frac_begin) return nullptr;
    }
    const char* frac_end = end;
    while (int_begin != int_end && *int_begin == '0') ++int_begin;
    while (frac_end != frac_begin && frac_end[-1] == '0') --frac_end;
    // Zeros at the outer ends are gone by now: "007.50" leaves "7" and "5", and "0.00" leaves
    // nothing on either side.
    const auto int_n = static_cast<std::size_t>(int_end - int_begin);
    const auto frac_n = static_cast<std::size_t>(frac_end - frac_begin);
    std::size_t significant = 0;
    if (int_n > 0) {
        // The decimal exponent of the first digit is int_n - 1.
        if (int_n > 16) return nullptr;
        significant = int_n + frac_n;
        if (frac_n == 0) {
            // Trailing zeros of a whole number aren't significant: 1200 counts as 2. The loop ends
            // because the first digit isn't zero.
            const char* last = int_end;
            while (last[-1] == '0') --last;
            significant = static_cast<std::size_t>(last - int_begin);
        }
    } else if (frac_n > 0) {
        const char* first = frac_begin;
        while (*first == '0') ++first;
        // The exponent is -(leading zeros) - 1; -5 is the last positional one.
        if (first - frac_begin > 4) return nullptr;
        significant = static_cast<std::size_t>(frac_end - first);
    }
    // Up to 15 significant digits survive the trip through a double and back; beyond that the
    // shortest digits could differ from the text.
    if (significant > 15) return nullptr;
    if (negative) *p++ = '-';
    if (int_n > 0) {
        std::memcpy(p, int_begin, int_n);
        p += int_n;
    } else {
        *p++ = '0';
    }
    *p++ = '.';
    if (frac_n > 0) {
        std::memcpy(p, frac_begin, frac_n);
        p += frac_n;
    } else {
        *p++ = '0';
    }
    return p;
}

namespace {

// True when one of the eight bytes of `w` is not plain printable ASCII, or is
// the quotation mark or the backslash.
inline bool word_needs_care(std::uint64_t w) {
    // has_zero gives nonzero only if some byte of v is zero, and the XOR turns a wanted byte into
    // zero. A borrow can mark further bytes, but it starts only at a byte that really matches, so
    // the yes or no stays right. 0x7F passes, as it does in the byte-wise path.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return ((w & highs) | ((w - 0x2020202020202020ULL) & ~w & highs) | has_zero(w ^ 0x2222222222222222ULL) |
            has_zero(w ^ 0x5C5C5C5C5C5C5C5CULL)) != 0;
}

}  // namespace

// The caller must leave room for json_string_size(s) bytes, which is at most six per input byte
// plus the two quotes.
char* write_json_string(char* p, std::string_view s) {
    *p++ = '"';
    const char* data = s.data();
    const std::size_t size = s.size();
    std::size_t i = 0;
    while (i < size) {
        // Plain ASCII goes eight bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            if (word_needs_care(w)) break;
            std::memcpy(p, data + i, 8);
            p += 8;
            i += 8;
        }
        if (i >= size) break;
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80) {
            std::size_t bad = 0;
            if (std::size_t n = utf8_at(s, i, bad)) {
                std::memcpy(p, data + i, n);
                p += n;
                i += n;
            } else {
                std::memcpy(p, "\xEF\xBF\xBD", 3);
                p += 3;
                i += bad;
            }
            continue;
        }
        ++i;
        if (c >= 0x20 && c != '"' && c != '\\') {
            *p++ = static_cast<char>(c);
            continue;
        }
        *p++ = '\\';
        switch (c) {
            case '"': *p++ = '"'; break;
            case '\\': *p++ = '\\'; break;
            case '\b': *p++ = 'b'; break;
            case '\f': *p++ = 'f'; break;
            case '\n': *p++ = 'n'; break;
            case '\r': *p++ = 'r'; break;
            case '\t': *p++ = 't'; break;
            default:
                std::memcpy(p, "u00", 3);
                p[3] = static_cast<char>('0' + (c >> 4));
                p[4] = "0123456789abcdef"[c & 15];
                p += 5;
        }
    }
    *p++ = '"';
    return p;
}

// Counts exactly what write_json_string writes, quotes included. A change to the escapes there
// must be made here too, or a buffer sized by this will not fit. A newline counts 2, the byte 0x01
// counts 6.
std::size_t json_string_size(std::string_view s) {
    std::size_t size = 2;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t bad = 0;
            if (std::size_t n = utf8_at(s, i, bad)) {
                size += n;
                i += n;
            } else {
                size += 3;  // U+FFFD
                i += bad;
            }
            continue;
        }
        ++i;
        if (c >= 0x20 && c != '"' && c != '\\') ++size;
        else if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') size += 2;
        else size += 6;
    }
    return size;
}

namespace {

template <class Int>
void append_decimal(std::string& out, Int v) {
    // The longest 64-bit value has 20 characters with its sign, so to_chars can't run out of room
    // here.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

// Recurses once per nesting level, so a deeper value needs more stack. No spaces are written, and
// integers stay apart from floats: 3 against 3.0.
void append_json_value(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        // Through a stack buffer: a scan writes numbers by the hundred thousand.
        case Json::value_t::number_integer: append_decimal(out, v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: append_decimal(out, v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: append_json_number(out, v.get<double>()); break;
        case Json::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                append_json_value(out, e);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, it.key());
                out += ':';
                append_json_value(out, it.value());
            }
            out += '}';
            break;
        }
        case Json::value_t::binary: {
            out += '[';
            bool first = true;
            for (auto byte : v.get_binary()) {
                if (!first) out += ',';
                first = false;
                out += std::to_string(static_cast<unsigned>(byte));
            }
            out += ']';
            break;
        }
    }
}

std::string to_json_text(const Json& value) {
    std::string out;
    out.reserve(128);
    append_json_value(out, value);
    return out;
}

namespace {

struct TooDeep {};

}  // namespace

// The library's parse errors quote the last input read; this cuts the message from there on. A
// message without that part comes back unchanged.
std::string parse_message_without_input(std::string message) {
    if (auto quoted = message.find("; last read:"); quoted != std::string::npos) message.erase(quoted);
    return message;
}

// Counts the nesting first, so that a text that is too deep never reaches the parser. Both that
// and a syntax error give a discarded value, so callers must test for it and can't tell the two
// apart.
Json parse_outside_json_or_discarded(std::string_view text, int max_depth) {
    if (json_nests_deeper_than(text, max_depth)) return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

Result<Json> parse_outside_json(std::string_view text, int max_depth) {
    // The callback hears each container open with the count of those it sits
    // in, before anything inside it is read.
    Json::parser_callback_t guard = [max_depth](int depth, Json::parse_event_t event, Json&) {
        // The outermost container has depth 0, so a limit of 2 admits [[]] and stops at the third
        // bracket of [[[]]]. Throwing ends the parse, whereas returning false would only drop the
        // container and read on.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= max_depth)
            throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), guard);
    } catch (const TooDeep&) {
        return fail("recursion limit exceeded");
    } catch (const Json::exception& e) {
        // This text may quote the input; parse_message_without_input can cut that part.
        return fail(e.what());
    }
}

// Scans the brackets without parsing, with the same limit as parse_outside_json. It judges nesting
// only: false doesn't mean that the text is valid JSON.
bool json_nests_deeper_than(std::string_view text, int max_depth) {
    int depth = 0;
    const char* const data = text.data();
    for (std::size_t i = 0, n = text.size(); i < n; ++i) {
        char c = data[i];
        if (c == '"') {
            // The closing quote is the first one after an even run of backslashes.
            for (;;) {
                const void* quote = std::memchr(data + i + 1, '"', n - i - 1);
                // An unclosed string swallows the rest, so no bracket can follow.
                if (quote == nullptr) return false;
                i = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
                // The count can't run back past the opening quote. After one backslash the quote
                // is escaped and the search goes on; two escape each other, so the quote closes
                // the string.
                std::size_t slashes = 0;
                while (data[i - 1 - slashes] == '\\') ++slashes;
                if (slashes % 2 == 0) break;
            }
        } else if (c == '{' || c == '[') {
            if (depth >= max_depth) return true;
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

}  // namespace korvu
