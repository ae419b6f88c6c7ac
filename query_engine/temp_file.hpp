#pragma once
// Temporary files named ".tmp" + six random letters or digits + a suffix in the
// system's temporary folder, created exclusively, deleted when dropped.
#include <cstdio>
#include <string>

#include "common/result.hpp"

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

//! Private folders (an engine's spill space) that must not outlive the
//! process even when it ends by a signal, where no destructor runs.
void keep_private_dir(const std::string& path);
void forget_private_dir(const std::string& path);
//! Removes every kept folder; safe to call once the process is stopping.
void remove_private_dirs();

}  // namespace korvu::qe
