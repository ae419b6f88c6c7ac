/*
 * Cuts text into numbered pieces, maps model ids to their vector sizes, and flattens record fields
 * into tags and embedding text. The two JSON readers treat their input leniently: a document or
 * entry of the wrong shape adds nothing, and no error reaches the caller.
 */
#include "app/util/text_chunks.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {

std::vector<TextChunk> chunk_text(std::string_view text, std::uint64_t max_chars) {
    std::vector<TextChunk> out;
    auto rest = trim_unicode_ws(text);
    // A request of 10 becomes 64 and one of 100,000 becomes 8,192; the lower bound also keeps a
    // zero from asking for empty pieces, which would never shorten the rest.
    const std::uint64_t size = std::clamp<std::uint64_t>(max_chars, 64, 8192);
    while (!rest.empty()) {
        auto piece = take_chars(rest, size);
        // The limit counts characters, but the view advances by the bytes of the piece.
        rest.remove_prefix(piece.size());
        // Trimming only decides whether to keep the piece; its own edge blanks stay. With size 64,
        // 64 letters, 64 spaces and 64 letters give indexes 0 and 1.
        if (!trim_unicode_ws(piece).empty()) out.push_back({out.size(), std::string(piece)});
    }
    return out;
}

Json KnownEmbeddingModel::to_json() const {
    Json j = Json::object();
    j["model_id"] = model_id;
    j["dim"] = dim;
    j["approx_mb"] = approx_mb;
    j["initialized"] = initialized;
    return j;
}

Result<std::vector<std::vector<float>>> LocalEmbeddingAdapter::embed_batch(const std::vector<std::string>&) const {
    // The batch is not looked at, so even an empty one fails.
    return fail(kLocalEmbeddingDisabled);
}

Result<LocalEmbeddingAdapter> resolve_embedding_model(std::string_view model_id) {
    LocalEmbeddingAdapter adapter;
    adapter.model_id = std::string(model_id);
    if (model_id == "bge-base-en-v1.5") adapter.dim = 768;
    else if (model_id == "bge-small-en-v1.5") adapter.dim = 384;
    else return fail(fmt::format("unknown embedding model id: {}", model_id));
    return adapter;
}

// The layer tag comes first, then array order; duplicates are kept.
std::vector<std::string> index_doc_tags(std::string_view layer, std::string_view tags_json) {
    std::vector<std::string> tags;
    if (!layer.empty()) tags.push_back(fmt::format("layer:{}", layer));
    Json doc = parse_outside_json_or_discarded(tags_json);
    if (doc.is_array()) {
        for (const auto& t : doc) {
            if (!t.is_string()) continue;
            auto trimmed = trim_unicode_ws(t.get_ref<const std::string&>());
            if (!trimmed.empty()) tags.emplace_back(trimmed);
        }
    }
    return tags;
}

std::string dq_rule_embedding_text(std::string_view name, std::string_view rule_json, std::string_view severity) {
    std::vector<std::string> parts{std::string(name), fmt::format("severity={}", severity)};
    Json doc = parse_outside_json_or_discarded(rule_json);
    if (doc.is_object()) {
        auto scope = doc.find("scope");
        if (scope != doc.end() && scope->is_string()) parts.push_back(fmt::format("scope={}", scope->get<std::string>()));
        auto exps = doc.find("expectations");
        if (exps != doc.end() && exps->is_array()) {
            for (const auto& e : *exps) {
                if (!e.is_object()) continue;
                auto x = e.find("expectation");
                if (x != e.end() && x->is_string()) parts.push_back(x->get<std::string>());
                auto c = e.find("column");
                if (c != e.end() && c->is_string()) parts.push_back(fmt::format("column={}", c->get<std::string>()));
            }
        }
    }
    // Every part takes its blank, empty ones included, so the text stays a
    // plain join of its parts.
    std::string out;
    // The blank depends on position, not on content: an empty name with severity high gives "
    // severity=high".
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ' ';
        out += parts[i];
    }
    return out;
}

}  // namespace korvu
