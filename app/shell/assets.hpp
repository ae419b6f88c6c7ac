#pragma once
// The front end, embedded in the binary as Brotli-compressed files, and the
// rule that answers a request path with one of them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvu {

struct EmbeddedAsset {
    const char* path;              //!< with one leading "/"
    const unsigned char* data;     //!< Brotli-compressed bytes
    std::size_t served_size;       //!< size once decompressed
    const char* script_hash;       //!< "'sha256-<base64>'" for scripts, "" otherwise
};

std::span<const EmbeddedAsset> embedded_assets();
std::size_t embedded_asset_stored_size(std::size_t index);

struct ServedAsset {
    std::string path;
    std::string content_type;
    std::string body;
};

//! Strips one "/", maps "" to "index.html", then tries the path, path + ".html",
//! path + "/index.html" and finally "index.html", so unknown paths serve the
//! start page. No value only when the start page itself is missing.
std::optional<ServedAsset> lookup_asset(std::string_view request_path);

//! An asset found for a request, by the rule of lookup_asset, without copying
//! its bytes: the stored Brotli bytes and the decompressed ones (decompressed
//! once per process and kept) are both views into memory that lives as long
//! as the process.
struct AssetRef {
    std::size_t index = 0;
    const EmbeddedAsset* asset = nullptr;
    std::string content_type;

    std::string_view brotli() const;
    //! Empty only when the stored bytes do not decompress (a broken build).
    std::optional<std::string_view> plain() const;
    //! Build outputs under /assets/ carry a content hash in their names and
    //! never change under the same name; everything else (the start page,
    //! unknown paths answered with it) must be fetched again every time.
    bool immutable() const;
    const char* cache_control() const;
};
std::optional<AssetRef> find_asset(std::string_view request_path);

inline constexpr const char* kImmutableCacheControl = "public, max-age=31536000, immutable";

//! The content security policy every page is served with: nothing loads from
//! anywhere but the application itself.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'none'";

}  // namespace korvu
