/*
 * Writes a Json value as compact text, without spaces, into one string that to_json_text owns.
 * write_value switches on the type and calls itself for the members of arrays and objects, so the
 * nesting of the value sets the depth of the recursion. Numbers that are not finite become null
 * and ill-formed UTF-8 is replaced, so neither stops the writing.
 */
#include "app/util/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvu {

namespace {

// Shortest text that reads back to the same double, always with a fraction or
// an exponent: positional for decimal exponents -5..15 ("0.00001",
// "1000000000000000.0"), otherwise "1e-6", "1.5e+20".
void write_float(std::string& out, double d) {
    // JSON has no spelling for NaN or the infinities.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // Negative zero compares equal to zero, so only signbit can keep its sign.
    if (d == 0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back. The scientific form
    // makes them easy to split: 1234.5 comes as "1.2345e+03", hence digits "12345" and exponent 3.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // The view has no terminating NUL, so it is copied before atoi reads it; "+03" gives 3 and
    // "-05" gives -5.
    int exp = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
    const int n = static_cast<int>(digits.size());
    if (exp >= -5 && exp <= 15) {
        // A whole number: 1500 has digits "15" and exponent 3, so two zeros are added before ".0".
        if (exp >= n - 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exp + 1 - n), '0');
            out += ".0";
        } else if (exp >= 0) {
            // The point falls inside the digits: 1234.5 takes four of them before it and leaves
            // "5" behind it.
            out.append(digits, 0, static_cast<std::size_t>(exp + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exp + 1));
        } else {
            out += "0.";
            // For 0.00015 the digits are "15" and the exponent is -4, which puts three zeros after
            // the point.
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += digits;
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    // Writing the exponent anew drops the padding of to_chars, so "1e-06" becomes "1e-6".
    out += std::to_string(exp < 0 ? -exp : exp);
}

// Number of bytes of the well-formed UTF-8 sequence at s[i] (0 when it is not
// one) and, through `bad`, the length of the maximal ill-formed part to replace.
std::size_t utf8_at(const std::string& s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t need;
    // These bounds hold for the second byte only; later bytes take the full 0x80 to 0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        // A lower second byte after E0 would be an overlong form, and a higher one after ED a
        // surrogate.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        // The same for four bytes: F0 has an overlong range below, and F4 would pass U+10FFFF
        // above.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Continuation bytes without a lead, C0, C1 and F5 upwards cannot start a sequence.
        bad = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        unsigned char x = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) break;
    }
    if (k == need + 1) return need + 1;
    // For E2 82 41 the loop stops at k = 2, so two bytes are replaced together and the 41 is read
    // afresh as "A".
    bad = k;
    return 0;
}

void write_string(std::string& out, const std::string& s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t bad = 0;
            std::size_t n = utf8_at(s, i, bad);
            if (n) {
                out.append(s, i, n);
                i += n;
            } else {
                // One U+FFFD for each ill-formed part, not for each byte.
                out += "\xEF\xBF\xBD";
                i += bad;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Control characters without a short escape take the four-digit form; esc has room
                // for its six characters and the NUL.
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void write_value(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        // Kept apart from the signed case because values above the int64 maximum would otherwise
        // come out negative.
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: write_float(out, v.get<double>()); break;
        case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                write_value(out, e);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            // Iterators give access to the key, and members come out in the order the Json object
            // holds them.
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                write_string(out, it.key());
                out += ':';
                write_value(out, it.value());
            }
            out += '}';
            break;
        }
        // JSON has no binary type, so bytes are written as an array of numbers: 01 FF gives
        // [1,255].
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

}  // namespace

std::string to_json_text(const Json& value) {
    std::string out;
    out.reserve(128);
    write_value(out, value);
    return out;
}

}  // namespace korvu
