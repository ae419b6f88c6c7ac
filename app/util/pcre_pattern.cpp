/*
 * Wraps a compiled PCRE2 pattern and returns capture groups as views into the searched text.
 * Constructors fill code_, the matchers read it, and the destructor frees it. Returned views stay
 * valid only as long as the caller's text does.
 */
#include "app/util/pcre_pattern.hpp"

// Must come before the include: it makes the unsuffixed PCRE2 names mean the 8-bit library,
// matching the pcre2_real_code_8 type declared in the header.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace korvu {

// A pattern that does not compile leaves code_ null; the matchers then find nothing, so callers
// who need to tell that apart must ask ok().
PcrePattern::PcrePattern(std::string_view pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr);
    // Compiled to machine code where the platform allows; pcre2_match uses
    // it by itself, and falls back to the interpreter when JIT is missing.
    if (code_) pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

PcrePattern::PcrePattern(std::string_view pattern, std::string_view name) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr);
    if (!code_) {
        PCRE2_UCHAR message[256] = {};
        pcre2_get_error_message(err, message, sizeof message);
        fmt::print(stderr, "{} failed to compile at offset {}: {}\n", name, offset, reinterpret_cast<const char*>(message));
        std::fflush(stderr);
        std::abort();
    }
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
}

// pcre2_code_free accepts null, so a pattern that failed to compile needs no test.
PcrePattern::~PcrePattern() { pcre2_code_free(code_); }

std::vector<std::string_view> PcrePattern::all_captures(std::string_view text, int group) const {
    std::vector<std::string_view> out;
    if (!code_) return out;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    if (!data) return out;
    PCRE2_SIZE at = 0;
    // The end position is included because an empty match can lie there. For a* on "b" with group
    // 0, at goes 0, 1, 2 and two empty views come out.
    while (at <= text.size()) {
        const int rc =
            pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, 0, data.get(), nullptr);
        // Negative covers both no match and a matching error; either way the captures gathered so
        // far are returned.
        if (rc < 0) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        // rc is one more than the highest group that was set, so pairs beyond it are not read. A
        // lower group can still be unset: (a)|(b) on "b" gives rc 3 with group 1 unset.
        if (rc > group && ov[2 * group] != PCRE2_UNSET)
            out.push_back(text.substr(ov[2 * group], ov[2 * group + 1] - ov[2 * group]));
        else
            out.emplace_back();
        // An empty match would find itself again: step one code unit on.
        at = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    return out;
}

std::optional<std::string_view> PcrePattern::first_capture(std::string_view text, int group) const {
    if (!code_) return std::nullopt;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    if (!data) return std::nullopt;
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(), nullptr);
    // For group 0 or above this also catches the negative codes.
    if (rc <= group) return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    // Here an unset group gives no value, while a group that matched empty text gives an empty
    // view; all_captures returns an empty view for both.
    if (ov[2 * group] == PCRE2_UNSET) return std::nullopt;
    return text.substr(ov[2 * group], ov[2 * group + 1] - ov[2 * group]);
}

}  // namespace korvu
