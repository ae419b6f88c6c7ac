/*
 * Builds the id, text and record of a dataset's index document, and answers which documents carry
 * a set of tags. The record is derived from the text, whose hash becomes its source hash. The tag
 * index gives each document a small number, keeps one bitmap of numbers per tag, intersects
 * bitmaps for a query and maps the numbers back to ids.
 */
#include "workspace_index/index_docs.hpp"

#include <fmt/format.h>

#include "common/column_types.hpp"
#include "common/text.hpp"

namespace korvu::index {

std::string format_index_doc_id(IndexDocKind kind, std::string_view workspace_id, std::string_view ref) {
    return fmt::format("{}:{}:{}", index_doc_kind_text(kind), workspace_id, ref);
}

std::string dataset_doc_text(const DatasetDocInput& input) {
    std::string text = fmt::format("dataset {} (layer: {})", input.name, input.layer);
    if (input.description) {
        // A description of nothing but whitespace adds no separator either, so it yields the same
        // text and hash as an absent one.
        std::string_view d = trim_unicode_ws(*input.description);
        if (!d.empty()) {
            text += " \u2014 ";
            text += d;
        }
    }
    if (input.sink_uri) {
        text += " \u2014 at ";
        text += *input.sink_uri;
    }
    return text;
}

IndexDoc dataset_index_doc(const DatasetDocInput& input, std::string_view workspace_id, std::int64_t updated_at) {
    IndexDoc doc;
    doc.id = format_index_doc_id(IndexDocKind::Dataset, workspace_id, input.dataset_id);
    doc.kind = IndexDocKind::Dataset;
    doc.workspace_id = std::string(workspace_id);
    doc.ref_name = input.dataset_id;
    doc.text = dataset_doc_text(input);
    doc.embedding = std::nullopt;
    // The hash covers the text alone, so a new updated_at leaves it unchanged.
    doc.source_hash = blake3_digest(doc.text);
    doc.updated_at = updated_at;
    doc.is_pii = false;
    return doc;
}

DocTagIndex DocTagIndex::from_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
    DocTagIndex index;
    for (const auto& [doc, tag] : pairs) {
        // A new document gets the current count as its number, which is also its position in
        // docs_; a known one keeps its number. The pairs (a,x), (b,x), (a,y) give a = 0, b = 1, x
        // = {0,1} and y = {0}, so asking for x and y leaves {0}.
        auto [it, added] = index.number_of_.try_emplace(doc, static_cast<std::uint32_t>(index.docs_.size()));
        if (added) index.docs_.push_back(doc);
        index.by_tag_[tag].add(it->second);
    }
    return index;
}

std::optional<Roaring> DocTagIndex::docs_with_all_tags(const std::vector<std::string>& tags) const {
    if (tags.empty()) return std::nullopt;
    Roaring result;
    bool first = true;
    for (const auto& tag : tags) {
        auto it = by_tag_.find(tag);
        if (it == by_tag_.end()) return Roaring();
        // The first bitmap is copied, because intersecting with the empty starting value would
        // always give nothing.
        if (first) result = it->second;
        else result &= it->second;
        first = false;
    }
    return result;
}

std::vector<std::string> DocTagIndex::doc_ids_of(const Roaring& docs) const {
    std::vector<std::string> out;
    for (std::uint32_t n : docs) {
        if (n < docs_.size()) out.push_back(docs_[n]);
    }
    return out;
}

}  // namespace korvu::index
