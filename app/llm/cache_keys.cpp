#include "app/llm/cache_keys.hpp"

#include <openssl/evp.h>

#include <memory>

#include "app/util/text.hpp"

namespace korvu::llm {

namespace {

//! One SHA-256 fed in parts.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    Sha256& add(std::string_view bytes) {
        EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
        return *this;
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest, &n);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        out.reserve(n * 2);
        for (unsigned int i = 0; i < n; ++i) {
            out += kHex[digest[i] >> 4];
            out += kHex[digest[i] & 0xF];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

template <class Text>
std::string prompt_key(std::string_view provider, std::string_view model, std::string_view operation,
                       std::string_view system, std::span<const ChatMessage> messages, bool json_mode, Text text) {
    Sha256 h;
    h.add(unicode_lower(provider)).add(unicode_lower(model)).add(unicode_lower(operation));
    h.add(json_mode ? "json" : "text");
    h.add(text(system));
    for (const auto& m : messages) h.add(m.role).add("\n").add(text(m.content)).add("\n---\n");
    return h.hex();
}

}  // namespace

std::string normalize_whitespace(std::string_view text) { return collapse_unicode_ws(unicode_lower(text)); }

std::string prompt_cache_key(std::string_view provider, std::string_view model, std::string_view operation,
                             std::string_view system, std::span<const ChatMessage> messages, bool json_mode) {
    return prompt_key(provider, model, operation, system, messages, json_mode,
                      [](std::string_view t) { return t; });
}

std::string normalized_prompt_cache_key(std::string_view provider, std::string_view model,
                                        std::string_view operation, std::string_view system,
                                        std::span<const ChatMessage> messages, bool json_mode) {
    return prompt_key(provider, model, operation, system, messages, json_mode,
                      [](std::string_view t) { return normalize_whitespace(t); });
}

std::string decomposition_cache_key(std::string_view goal, std::string_view second) {
    return Sha256().add(unicode_lower(trim_unicode_ws(goal))).add("::").add(second).hex();
}

}  // namespace korvu::llm
