/*
 * Picks the embedded file that answers a request path and hands out its bytes, either as stored or
 * decompressed. find_asset cleans the path and tries its candidates in order; the AssetRef it
 * returns keeps the table index, which later gives both the stored size and the slot for the
 * decompressed bytes. Those slots are the only state kept between calls and are shared by all
 * threads. lookup_asset goes the same way but returns its own copy of the bytes.
 */
#include "app/shell/assets.hpp"

#include <brotli/decode.h>

#include <memory>
#include <mutex>
#include <string>

namespace korvu {

namespace {

// Expects `path` without its leading slash, since the table's paths are compared with theirs cut
// off. `index` is written only on a match.
const EmbeddedAsset* find(std::string_view path, std::size_t* index) {
    auto all = embedded_assets();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (std::string_view(all[i].path).substr(1) == path) {
            *index = i;
            return &all[i];
        }
    }
    return nullptr;
}

std::string content_type_for(std::string_view path) {
    auto ends = [&](std::string_view s) { return path.ends_with(s); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".ico")) return "image/x-icon";
    if (ends(".json")) return "application/json";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".woff")) return "font/woff";
    if (ends(".ttf")) return "font/ttf";
    if (ends(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

// One slot per embedded asset for its decompressed bytes, filled on first use.
struct PlainSlot {
    // Threads asking for the same asset at once wait here for a single decompression. A failed
    // decode also uses up the flag, so it is not tried again.
    std::once_flag once;
    bool ok = false;
    std::string bytes;
};

PlainSlot& plain_slot(std::size_t index) {
    // Sized once and never resized: a once_flag can be neither copied nor moved, and views into
    // `bytes` need the slots to stay put.
    static const std::unique_ptr<PlainSlot[]> slots(new PlainSlot[embedded_assets().size()]);
    return slots[index];
}

}  // namespace

std::string_view AssetRef::brotli() const {
    return {reinterpret_cast<const char*>(asset->data), embedded_asset_stored_size(index)};
}

std::optional<std::string_view> AssetRef::plain() const {
    PlainSlot& slot = plain_slot(index);
    std::call_once(slot.once, [&] {
        slot.bytes.resize(asset->served_size);
        // Goes in as the room available and comes out as the number of bytes written; a
        // served_size that is too small makes the decode fail.
        std::size_t decoded = slot.bytes.size();
        auto rc = BrotliDecoderDecompress(embedded_asset_stored_size(index), asset->data, &decoded,
                                          reinterpret_cast<uint8_t*>(slot.bytes.data()));
        slot.ok = rc == BROTLI_DECODER_RESULT_SUCCESS;
        slot.bytes.resize(slot.ok ? decoded : 0);
    });
    if (!slot.ok) return std::nullopt;
    return std::string_view(slot.bytes);
}

// Tests the path of the asset found, not the one requested: an unknown "/assets/x.js" falls back
// to "/index.html" and so gets "no-store".
bool AssetRef::immutable() const { return std::string_view(asset->path).starts_with("/assets/"); }

const char* AssetRef::cache_control() const { return immutable() ? kImmutableCacheControl : "no-store"; }

std::optional<AssetRef> find_asset(std::string_view request_path) {
    std::string_view p = request_path;
    if (auto q = p.find_first_of("?#"); q != std::string_view::npos) p = p.substr(0, q);
    if (p.starts_with('/')) p.remove_prefix(1);
    std::string path = p.empty() ? std::string("index.html") : std::string(p);
    // For "/settings?tab=2" these are "settings", "settings.html", "settings/index.html" and
    // "index.html"; the first one in the table wins.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const auto& c : candidates) {
        std::size_t index = 0;
        const EmbeddedAsset* a = find(c, &index);
        if (!a) continue;
        return AssetRef{index, a, content_type_for(c)};
    }
    return std::nullopt;
}

std::optional<ServedAsset> lookup_asset(std::string_view request_path) {
    auto ref = find_asset(request_path);
    if (!ref) return std::nullopt;
    auto plain = ref->plain();
    if (!plain) return std::nullopt;
    return ServedAsset{ref->asset->path, ref->content_type, std::string(*plain)};
}

}  // namespace korvu
