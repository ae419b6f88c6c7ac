/*
 * Reads the text in one pass, line by line, into a map of sections, and stops at the first bad
 * line with its number.
 */
#include "app/identity/ini.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu::identity {

Result<IniDocument> parse_ini(std::string_view text) {
    IniDocument doc;
    IniSection* section = nullptr;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    // `pos` goes one past the end after the last line, which ends the loop. Text ending in a
    // newline yields one more empty line, which is skipped.
    while (pos <= text.size()) {
        const auto end = text.find('\n', pos);
        std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
        ++line_no;
        const std::string_view line = trim_unicode_ws(raw);  // also drops a CR of CRLF files
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']') return fail(fmt::format("line {}: section header without closing `]`", line_no));
            const std::string name(trim_unicode_ws(line.substr(1, line.size() - 2)));
            if (name.empty()) return fail(fmt::format("line {}: empty section name", line_no));
            // Map entries do not move when others are added, so the pointer stays valid until the
            // next header.
            section = &doc[name];
            continue;
        }
        // Only the first "=" splits: "a = b=c" gives key "a" and value "b=c".
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) return fail(fmt::format("line {}: expected `key = value`", line_no));
        const std::string key(trim_unicode_ws(line.substr(0, eq)));
        if (key.empty()) return fail(fmt::format("line {}: empty key", line_no));
        if (section == nullptr) return fail(fmt::format("line {}: key `{}` outside any section", line_no, key));
        (*section)[key] = std::string(trim_unicode_ws(line.substr(eq + 1)));
    }
    return doc;
}

}  // namespace korvu::identity
