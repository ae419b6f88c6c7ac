#pragma once
// Points TMPDIR at a folder of the test's own for its lifetime: what the code
// under test leaves in the temporary folder can be counted without tests that
// run in parallel mixing in, and its path marks the processes a run starts.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace korvu::test {

class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const std::string& prefix = "korvu-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) dir_ = pattern;
        if (const char* t = std::getenv("TMPDIR")) old_ = t;
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    ~ScopedTmpdir() {
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScopedTmpdir(const ScopedTmpdir&) = delete;
    ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

    const std::string& path() const { return dir_; }
    bool empty() const { return std::filesystem::is_empty(dir_); }

private:
    std::string dir_;
    std::optional<std::string> old_;
};

}  // namespace korvu::test
