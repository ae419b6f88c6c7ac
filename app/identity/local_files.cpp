/*
 * Wraps environment and file access so that failures come back as values with the system's text,
 * not as exceptions from the file-system calls. The JSON reader builds on the text reader.
 */
#include "app/identity/local_files.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace korvu::identity {

namespace {

std::string errno_text(int e) { return std::generic_category().message(e) + " (os error " + std::to_string(e) + ")"; }

}  // namespace

std::optional<std::string> env_var_utf8(const char* name) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) return std::nullopt;
    const std::string_view v(raw);
    int32_t i = 0;
    const auto n = static_cast<int32_t>(v.size());
    while (i < n) {
        UChar32 c;
        // U8_NEXT moves `i` past one character and sets `c` negative on a malformed sequence,
        // which makes the variable count as unset.
        U8_NEXT(reinterpret_cast<const uint8_t*>(v.data()), i, n, c);
        if (c < 0) return std::nullopt;
    }
    return std::string(v);
}

Result<std::string> read_local_text_file(const std::filesystem::path& path) {
    std::error_code ec;
    // Opening a directory for reading can succeed on Linux and fail only at the first read, so it
    // is ruled out beforehand.
    if (std::filesystem::is_directory(path, ec)) return fail("Is a directory (os error 21)");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(errno_text(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail(errno_text(errno));
    return text.str();
}

Result<Json> read_local_json_file(const std::filesystem::path& path) {
    auto text = read_local_text_file(path);
    if (!text) return std::unexpected(text.error());
    return parse_outside_json(*text);
}

Result<std::vector<std::filesystem::path>> list_local_directory(const std::filesystem::path& path) {
    std::error_code ec;
    std::vector<std::filesystem::path> out;
    std::filesystem::directory_iterator it(path, ec), end;
    if (ec) return fail(ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return fail(ec.message());
        out.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // is seen only here.
    if (ec) return fail(ec.message());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace korvu::identity
