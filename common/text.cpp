/*
 * Lower-cases, trims, splits and cuts UTF-8 text, and reads decimal numbers and JSON escapes. The
 * white-space functions and the cut by characters walk the text with one decoder that moves a byte
 * index forward, so slices start and end where it stepped. Functions that return views hand out
 * slices of the caller's buffer, which must outlive them. No state is kept between calls; only the
 * JSON escape reader writes to its arguments, moving the position and appending to the output.
 */
#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace korvu {
namespace {

// U8_NEXT yields a negative value for ill-formed bytes; testing that first makes them non-blank,
// so trimming and splitting keep them.
bool is_ws(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Steps over one character; broken bytes step one byte and report -1.
UChar32 next_char(std::string_view s, std::size_t& i) {
    int32_t pos = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    return c;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The unique_ptr closes the case map on each return path below.
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return ascii_lower(text);
    // Lower-casing can change the byte length, so the first buffer has 16 spare bytes; a longer
    // result takes the second pass.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU calls return at once when handed a failed status, so the overflow of the first pass
        // must be cleared before the second.
        status = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                         static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow, n is the full length needed. An exact fit without room for a terminator
            // is only a warning in ICU, which U_FAILURE lets through.
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) return ascii_lower(text);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return ascii_lower(text);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Equal sizes also keep b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string_view trim_unicode_ws(std::string_view text) {
    // first == text.size() means no non-blank character seen yet; a real start is always smaller.
    // For "  a b ", first becomes 2 and last ends at 5, giving "a b": inner blanks never move
    // last.
    std::size_t first = text.size(), last = 0, i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        UChar32 c = next_char(text, i);
        if (!is_ws(c)) {
            if (first == text.size()) first = start;
            last = i;
        }
    }
    if (first == text.size()) return {};
    return text.substr(first, last - first);
}

std::vector<std::string_view> split_unicode_ws(std::string_view text) {
    std::vector<std::string_view> out;
    // npos marks that no piece is open, so a run of blanks closes a piece once and adds no empty
    // ones.
    std::size_t i = 0, piece = std::string_view::npos;
    while (i < text.size()) {
        std::size_t start = i;
        UChar32 c = next_char(text, i);
        if (is_ws(c)) {
            if (piece != std::string_view::npos) out.push_back(text.substr(piece, start - piece));
            piece = std::string_view::npos;
        } else if (piece == std::string_view::npos) {
            piece = start;
        }
    }
    // A piece that runs to the end of the text has no blank to close it.
    if (piece != std::string_view::npos) out.push_back(text.substr(piece));
    return out;
}

std::string collapse_unicode_ws(std::string_view text) {
    std::string out;
    for (auto piece : split_unicode_ws(text)) {
        // Pieces are never empty, so out is empty only before the first one and no leading blank
        // appears.
        if (!out.empty()) out += ' ';
        out += piece;
    }
    return out;
}

std::string_view take_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0, n = 0;
    while (i < text.size() && n < max_chars) {
        next_char(text, i);
        ++n;
    }
    return text.substr(0, i);
}

std::string_view take_bytes_on_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The text is longer than max_bytes here, so text[cut] is in range. With bytes 61 C3 A9 and a
    // limit of 2, text[2] is a continuation byte, so cut drops to 1 and the whole two-byte
    // character is left out.
    std::size_t cut = max_bytes;
    // Continuation bytes are 10xxxxxx; step back to the character's lead byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value never passes max. With max 255 and value 25, digit 5
        // gives 250 / 10 = 25 and is taken; digit 6 gives 249 / 10 = 24 and is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

JsonEscapeFault read_json_escape(std::string_view text, std::size_t& pos, std::string& out) {
    if (pos >= text.size()) return JsonEscapeFault::truncated;
    switch (text[pos++]) {
        case '"': out += '"'; return JsonEscapeFault::none;
        case '\\': out += '\\'; return JsonEscapeFault::none;
        case '/': out += '/'; return JsonEscapeFault::none;
        case 'b': out += '\b'; return JsonEscapeFault::none;
        case 'f': out += '\f'; return JsonEscapeFault::none;
        case 'n': out += '\n'; return JsonEscapeFault::none;
        case 'r': out += '\r'; return JsonEscapeFault::none;
        case 't': out += '\t'; return JsonEscapeFault::none;
        case 'u': break;
        // Undoes the increment in the switch so that pos names the unknown letter.
        default: --pos; return JsonEscapeFault::invalid;
    }
    auto hex4 = [&](std::uint32_t& v) {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos >= text.size()) return JsonEscapeFault::truncated;
            const int h = hex_digit_value(text[pos]);
            if (h < 0) return JsonEscapeFault::invalid;
            // pos moves only after a digit is accepted, so a fault leaves it on the bad digit.
            v = v * 16 + static_cast<std::uint32_t>(h);
            ++pos;
        }
        return JsonEscapeFault::none;
    };
    std::uint32_t cp = 0;
    if (auto fault = hex4(cp); fault != JsonEscapeFault::none) return fault;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return JsonEscapeFault::lone_surrogate;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // Text that ends right after a high half lands here too, and is reported as unpaired_high
        // rather than truncated.
        if (pos + 1 >= text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return JsonEscapeFault::unpaired_high;
        pos += 2;
        std::uint32_t low = 0;
        if (auto fault = hex4(low); fault != JsonEscapeFault::none) return fault;
        if (low < 0xDC00 || low > 0xDFFF) return JsonEscapeFault::lone_surrogate;
        // Each half carries ten bits. For D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    // Reached only with a complete scalar value, so out is unchanged on every fault.
    append_utf8(out, cp);
    return JsonEscapeFault::none;
}

}  // namespace korvu
