#pragma once
// What the workspace index's documents are called and what a dataset's
// document says, and the tag index that narrows a search to the documents
// carrying every requested tag. The documents themselves are those of the
// knowledge base's document store (app/memory/documents/index_documents.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <roaring/roaring.hh>

#include "app/memory/documents/index_documents.hpp"

namespace korvu::index {

//! "{kind}:{workspace}:{reference}", nothing escaped: stored ids rely on these
//! exact bytes, so a colon inside a part stays a colon.
std::string format_index_doc_id(IndexDocKind kind, std::string_view workspace_id, std::string_view ref);

//! The part of a catalog dataset that its document shows.
struct DatasetDocInput {
    std::string dataset_id;
    std::string name;
    std::string layer;
    std::optional<std::string> description;
    std::optional<std::string> sink_uri;  //!< none when the dataset has no sink location
};

//! "dataset {name} (layer: {layer})", then the trimmed description when it is
//! not blank, then "at {sink_uri}" when present, joined by " — ".
std::string dataset_doc_text(const DatasetDocInput& input);

//! The dataset's document, not yet embedded: its id, text and BLAKE3 source
//! hash depend only on the input and the workspace; `updated_at` is the time
//! of the materialisation run (Unix milliseconds).
IndexDoc dataset_index_doc(const DatasetDocInput& input, std::string_view workspace_id, std::int64_t updated_at);

//! Documents numbered in order of first appearance, with one bitmap of
//! document numbers per tag.
class DocTagIndex {
public:
    //! Repeated pairs change nothing.
    static DocTagIndex from_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

    //! None without tags (no filter); otherwise the documents carrying every
    //! tag, empty as soon as one tag is unknown.
    std::optional<Roaring> docs_with_all_tags(const std::vector<std::string>& tags) const;
    //! The ids of `docs` in ascending number order (first appearance), numbers
    //! without an id skipped.
    std::vector<std::string> doc_ids_of(const Roaring& docs) const;

    const std::vector<std::string>& docs() const { return docs_; }

private:
    std::vector<std::string> docs_;
    std::unordered_map<std::string, std::uint32_t> number_of_;
    std::map<std::string, Roaring> by_tag_;  //!< tags in ascending byte order
};

}  // namespace korvu::index
