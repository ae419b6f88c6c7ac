#include "app/shell/assets.hpp"

#include <brotli/decode.h>

#include <string>

namespace korvu {

namespace {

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

}  // namespace

std::optional<ServedAsset> lookup_asset(std::string_view request_path) {
    std::string_view p = request_path;
    if (auto q = p.find_first_of("?#"); q != std::string_view::npos) p = p.substr(0, q);
    if (p.starts_with('/')) p.remove_prefix(1);
    std::string path = p.empty() ? std::string("index.html") : std::string(p);
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const auto& c : candidates) {
        std::size_t index = 0;
        const EmbeddedAsset* a = find(c, &index);
        if (!a) continue;
        ServedAsset out;
        out.path = a->path;
        out.content_type = content_type_for(c);
        out.body.resize(a->served_size);
        std::size_t decoded = out.body.size();
        auto rc = BrotliDecoderDecompress(embedded_asset_stored_size(index), a->data, &decoded,
                                          reinterpret_cast<uint8_t*>(out.body.data()));
        if (rc != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
        out.body.resize(decoded);
        return out;
    }
    return std::nullopt;
}

}  // namespace korvu
