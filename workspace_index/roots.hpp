#pragma once
// Reproducible content identities of a semantic layer. Each item is written in
// a canonical JSON form (no blanks, object members in ascending key-byte order,
// every field present, an absent optional text as null) and hashed with
// BLAKE3; the item hashes, sorted by name, fold into the semantic root, and the
// semantic root with the caller's catalog root and index-metadata root into the
// workspace root. Neither file order, key order, comments nor map order changes
// a hash.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/bundle_forms.hpp"
#include "app/records/semantic_model.hpp"
#include "workspace_index/load_error.hpp"
#include "workspace_index/loader.hpp"

namespace korvu::index {

using Root = std::array<std::uint8_t, 32>;

struct ItemHash {
    std::string name;  //!< the item's own `name`
    Root hash{};       //!< BLAKE3 of its canonical JSON

    friend bool operator==(const ItemHash&, const ItemHash&) = default;
};

struct WorkspaceRootHashes {
    Root semantic_root{};
    Root catalog_root{};  //!< as supplied
    Root index_meta{};    //!< as supplied
    Root root{};          //!< the workspace root
    std::vector<ItemHash> entity_hashes;  //!< ascending by name bytes, as are the two below
    std::vector<ItemHash> metric_hashes;
    std::vector<ItemHash> dimension_hashes;

    friend bool operator==(const WorkspaceRootHashes&, const WorkspaceRootHashes&) = default;
};

//! The JSON form: every 32-byte value as 64 lower-case hex digits.
korvu::WorkspaceRootHashes to_form(const WorkspaceRootHashes& roots);

//! The writer behind the canonical form: a stack of open objects, each
//! collecting its finished members in key-byte order (a repeated key replaces
//! the earlier member) and writing them out when it closes. Lists and scalars
//! go straight to the current destination. Misuse (closing or adding a member
//! with no object open) fails with the text "oh no".
class CanonicalJsonWriter {
public:
    Result<void> key(std::string_view k);
    Result<void> string(std::string_view s);
    Result<void> null();
    Result<void> begin_array();
    Result<void> end_array();
    Result<void> begin_object();
    Result<void> end_object();
    //! The text written so far at the top level.
    const std::string& text() const { return out_; }

private:
    std::string& dest();
    Result<void> before_value();
    void after_value();

    struct Object {
        std::map<std::string, std::string> members;  //!< written key -> written value, in key-byte order
        std::string key;
        std::string value;
        bool key_done = false;
    };
    struct Frame {
        bool is_object;
        bool first = true;
    };
    std::vector<Object> objects_;
    std::vector<Frame> frames_;
    std::string out_;
};

//! The canonical JSON bytes of one item, or the writer's error text.
Result<std::string> canonical_item_json(const Entity& item);
Result<std::string> canonical_item_json(const Metric& item);
Result<std::string> canonical_item_json(const SemanticDimension& item);

//! Item hashes, semantic root and workspace root of `layer`; a canonical
//! writer failure gives `CanonicalSerialization` and no partial result.
IndexResult<WorkspaceRootHashes> compute_workspace_roots(const SemanticLayer& layer, const Root& catalog_root,
                                                         const Root& index_meta);

//! 64 lower-case hex digits, first byte first.
std::string root_to_hex(const Root& root);
//! 64 hex digits of either case; fails with "expected 64 hex chars, got {}"
//! (the byte length) or "non-hex byte: 0x{:02x}" (the first offending byte).
std::expected<Root, std::string> root_from_hex(std::string_view text);

}  // namespace korvu::index
