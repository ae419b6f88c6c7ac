/*
 * Looks in three environment variables for a path to local model files and reports the outcome as
 * an engine name plus readable notes. It checks only that the path exists and does not open or
 * load anything.
 */
#include "app/util/local_model.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

namespace korvu {

namespace {

// Trims Unicode White_Space at both ends; no value when the text is not UTF-8.
std::optional<std::string> trim_unicode(const std::string& s) {
    // Byte offsets are recorded per code point so that trimming can work by index and still cut on
    // character boundaries. A no-break space (two bytes), "/m" and a space give offsets 0-2, 2-3,
    // 3-4 and 4-5; a stops at 1 and b at 3, so the result is two bytes from offset 2.
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size());
    std::vector<std::pair<int32_t, int32_t>> cps;  // start offsets and end offsets of each code point
    std::vector<bool> ws;
    int32_t i = 0;
    while (i < len) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) return std::nullopt;
        cps.emplace_back(start, i);
        ws.push_back(u_hasBinaryProperty(c, UCHAR_WHITE_SPACE));
    }
    std::size_t a = 0, b = cps.size();
    while (a < b && ws[a]) ++a;
    while (b > a && ws[b - 1]) --b;
    // Blank or empty text must leave here, because cps[a] and cps[b - 1] below need at least one
    // kept character.
    if (a == b) return std::string();
    return s.substr(cps[a].first, cps[b - 1].second - cps[a].first);
}

}  // namespace

LocalLlmProductizationStatus local_llm_productization_status() {
    LocalLlmProductizationStatus status;
    status.notes.push_back(
        "Gemma and the llama.cpp runtime are not included in this desktop build; the remote LLM adapters remain the "
        "default path.");
    status.notes.push_back("See docs/local-model-plan.md for the design record of the local-model integration plan.");
    struct Var {
        const char* name;
        const char* label;
    };
    // Order is precedence: the first variable whose path exists ends the search.
    const Var vars[] = {{kLocalModelWeightsVar, "weights"}, {kLocalModelPathVar, "model path"}, {kLocalModelVar, "model"}};
    for (const auto& v : vars) {
        const char* raw = std::getenv(v.name);
        if (!raw) continue;
        auto trimmed = trim_unicode(raw);
        // A blank or non-UTF-8 value is treated like an unset variable and adds no note.
        if (!trimmed || trimmed->empty()) continue;
        std::error_code ec;
        // The error_code form reports a failed lookup instead of throwing, and such a path counts
        // as absent.
        auto st = std::filesystem::status(*trimmed, ec);
        if (!ec && std::filesystem::exists(st)) {
            status.engine = kLocalModelDetectedEngine;
            // Placed ahead of the fixed notes; notes about earlier variables with missing paths
            // stay in the list. Returning here also skips the closing hint.
            status.notes.insert(status.notes.begin(),
                                fmt::format("llama.cpp Gemma {} detected at `{}` pointing to an on-disk path ({}).",
                                            v.label, v.name, *trimmed));
            return status;
        }
        status.notes.push_back(fmt::format("`{}` is set but the path does not exist on this machine (value length {}).",
                                           v.name, trimmed->size()));
    }
    status.notes.push_back(fmt::format(
        "Set `{}` (or `{}`) to a local file or directory to mark llama.cpp Gemma weights as present.",
        kLocalModelWeightsVar, kLocalModelPathVar));
    return status;
}

}  // namespace korvu
