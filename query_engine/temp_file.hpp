#pragma once
// Temporary files named ".tmp" + six random letters or digits + a suffix in the
// system's temporary folder, created exclusively, deleted when dropped.
#include <cstdio>
#include <string>

#include "app/util/result.hpp"

namespace korvu::qe {

class TempFile {
public:
    static Result<TempFile> create(const std::string& suffix);
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile();

    const std::string& path() const { return path_; }
    std::FILE* file() { return file_; }

private:
    TempFile() = default;
    std::string path_;
    std::FILE* file_ = nullptr;
};

//! The system's temporary folder ($TMPDIR, else /tmp).
std::string temp_dir();

}  // namespace korvu::qe
