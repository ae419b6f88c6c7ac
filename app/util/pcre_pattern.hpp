#pragma once
// A PCRE2 pattern compiled once (UTF mode, Unicode properties, invalid UTF-8
// tolerated) and then shared read-only: matching one code object from many
// threads is safe, each call has its own match data.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace korvu {

class PcrePattern {
public:
    explicit PcrePattern(std::string_view pattern);
    //! A fixed pattern of the program: one that does not compile is a defect,
    //! reported on the standard error stream with `name` and PCRE2's message
    //! before the process aborts.
    PcrePattern(std::string_view pattern, std::string_view name);
    ~PcrePattern();
    PcrePattern(const PcrePattern&) = delete;
    PcrePattern& operator=(const PcrePattern&) = delete;

    //! Whether the pattern compiled.
    bool ok() const { return code_ != nullptr; }
    //! Group `group` of every match, left to right, each match starting after
    //! the end of the previous one; an unset group yields an empty view.
    std::vector<std::string_view> all_captures(std::string_view text, int group = 1) const;
    //! Group `group` of the leftmost match, or none.
    std::optional<std::string_view> first_capture(std::string_view text, int group = 1) const;

private:
    pcre2_real_code_8* code_ = nullptr;
};

}  // namespace korvu
