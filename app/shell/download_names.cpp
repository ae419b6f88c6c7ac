/*
 * Turns a name suggested by a page into a path inside the download folder that nothing occupies
 * yet. The name is cleaned first, so that joining it to the folder cannot lead out of it, and then
 * numbered until a free entry turns up.
 */
#include "app/shell/download_names.hpp"

#include <system_error>

namespace korvu {

std::string safe_download_name(std::string_view suggested) {
    std::string out;
    out.reserve(suggested.size());
    for (char c : suggested) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not taken for negative
        // values below 0x20 and replaced.
        const auto u = static_cast<unsigned char>(c);
        out.push_back(c == '/' || c == '\\' || u < 0x20 || u == 0x7f ? '_' : c);
    }
    const auto first = out.find_first_not_of(' ');
    out = first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of(' ') - first + 1);
    // "." and ".." name folders, not files.
    if (out.empty() || out == "." || out == "..") return "download";
    return out;
}

std::filesystem::path free_download_path(const std::filesystem::path& dir, std::string_view suggested) {
    const std::string name = safe_download_name(suggested);
    // The last dot counts: "a.tar.gz" becomes "a.tar (1).gz", while ".profile" becomes ".profile
    // (1)".
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : std::string();
    std::error_code ec;
    std::filesystem::path candidate = dir / name;
    // symlink_status does not follow links, so a dangling link also counts as taken.
    for (int n = 1; std::filesystem::symlink_status(candidate, ec).type() != std::filesystem::file_type::not_found; ++n)
        candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    return candidate;
}

}  // namespace korvu
