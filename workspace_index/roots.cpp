/*
 * Turns a semantic layer into digests in stages: the `Canonical` templates drive a
 * `CanonicalJsonWriter` over each item, `hash_items` digests the resulting text, and
 * `compute_workspace_roots` folds the digests into the semantic root and then the workspace root.
 * The writer keeps one stack of open containers and a second one of open objects, whose members
 * wait there until the object closes. The first error ends the work and travels up as the result.
 * Every byte written on this path feeds a hash, so a change in formatting changes the roots.
 */
#include "workspace_index/roots.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "common/column_types.hpp"

namespace korvu::index {

namespace {

constexpr const char* kMisuse = "oh no";

//! A JSON string of the canonical form: only the quotation mark, the
//! backslash and the bytes below 0x20 are escaped; every other byte, broken
//! UTF-8 included, stands as it is.
void append_canonical_string(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        // Where `char` is signed, a byte such as 0xC3 is negative and would pass the `c < 0x20`
        // test below; the cast keeps it at 195, so it is copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) out += fmt::format("\\u{:04x}", c);
                else out += ch;
        }
    }
    out += '"';
}

// There is no general definition, so a member type that matches none of the specializations below
// stops the build instead of being hashed in some default form.
template <class T>
struct Canonical;

template <>
struct Canonical<std::string> {
    static Result<void> write(CanonicalJsonWriter& w, const std::string& v) { return w.string(v); }
};

template <class T>
struct Canonical<std::optional<T>> {
    static Result<void> write(CanonicalJsonWriter& w, const std::optional<T>& v) {
        // Absent and empty stay distinct: an empty optional is written as null, an optional
        // holding an empty string as two quotation marks.
        return v ? Canonical<T>::write(w, *v) : w.null();
    }
};

template <class T>
struct Canonical<std::vector<T>> {
    static Result<void> write(CanonicalJsonWriter& w, const std::vector<T>& v) {
        KORVU_TRY_VOID(w.begin_array());
        // Elements keep their list order, so reordering a list inside an item changes its hash.
        for (const auto& e : v) KORVU_TRY_VOID(Canonical<T>::write(w, e));
        return w.end_array();
    }
};

template <records::Enumerated E>
struct Canonical<E> {
    // The hash depends on the text from `variant_name`; changing that text changes the hash of
    // each item that uses the variant.
    static Result<void> write(CanonicalJsonWriter& w, const E& v) { return w.string(records::variant_name(v)); }
};

// Fields are written in declaration order; the writer puts them in key order.
template <records::Declared T>
struct Canonical<T> {
    static Result<void> write(CanonicalJsonWriter& w, const T& v) {
        KORVU_TRY_VOID(w.begin_object());
        Result<void> status;
        constexpr auto decl = records::declaration_of<T>();
        // The fold visits the fields from left to right. Once `status` holds an error, the
        // conditional only passes it on and `put` is not called again, so the first error is the
        // one returned.
        std::apply([&](const auto&... f) { ((status = status ? put(w, v, f) : status), ...); }, decl.fields);
        KORVU_TRY_VOID(status);
        return w.end_object();
    }

private:
    template <class F>
    static Result<void> put(CanonicalJsonWriter& w, const T& v, const F& f) {
        KORVU_TRY_VOID(w.key(f.key));
        return Canonical<typename F::Member>::write(w, v.*(f.member));
    }
};

template <class T>
Result<std::string> canonical(const T& item) {
    // Each item needs its own writer. The members stay in `objects_` until the outermost object
    // closes, so `text()` is complete only after `write` has succeeded.
    CanonicalJsonWriter w;
    KORVU_TRY_VOID(Canonical<T>::write(w, item));
    return w.text();
}

template <class T>
IndexResult<std::vector<ItemHash>> hash_items(const std::map<std::string, T>& items) {
    std::vector<ItemHash> out;
    out.reserve(items.size());
    for (const auto& [key, item] : items) {
        auto json = canonical_item_json(item);
        if (!json) return std::unexpected(IndexLoadError{IndexLoadError::CanonicalSerialization{json.error().message()}});
        out.push_back(ItemHash{item.name, blake3_digest(*json)});
    }
    // The map iterates by key, but the result is ordered by the item's own name, which may differ
    // from the key. The stable sort leaves items with equal names in key order, so the outcome is
    // deterministic.
    std::stable_sort(out.begin(), out.end(), [](const ItemHash& a, const ItemHash& b) { return a.name < b.name; });
    return out;
}

// Each item adds its name, one NUL and the 32 raw digest bytes: an item named `orders` adds 6 + 1
// + 32 = 39 bytes. An empty list still adds its heading.
void append_pairs(std::string& out, std::string_view heading, const std::vector<ItemHash>& items) {
    out += heading;
    for (const auto& i : items) {
        out += i.name;
        out += '\0';
        out.append(reinterpret_cast<const char*>(i.hash.data()), i.hash.size());
    }
}

void hex_list(const std::vector<ItemHash>& items, std::vector<korvu::ItemHash>& into) {
    for (const auto& i : items) into.push_back(korvu::ItemHash{i.name, root_to_hex(i.hash)});
}

}  // namespace

// Gives the buffer that is current now: `out_` when no object is open, otherwise one in the
// innermost object. Arrays have no buffer of their own and write into the enclosing one. Pushing
// or popping `objects_` changes the answer, so callers ask again after doing so.
std::string& CanonicalJsonWriter::dest() {
    if (objects_.empty()) return out_;
    Object& o = objects_.back();
    return o.key_done ? o.value : o.key;
}

// Runs before each value. In an object it demands a pending key; in an array it writes the comma
// before every element but the first.
Result<void> CanonicalJsonWriter::before_value() {
    if (frames_.empty()) return {};
    Frame& f = frames_.back();
    if (f.is_object) {
        if (!objects_.back().key_done) return fail(kMisuse);
        return {};
    }
    if (!f.first) dest() += ',';
    f.first = false;
    return {};
}

// Files a finished value under its key if the enclosing container is an object. A closing
// container must pop its own frame first, so that the frame seen here is its parent's.
void CanonicalJsonWriter::after_value() {
    if (frames_.empty() || !frames_.back().is_object) return;
    Object& o = objects_.back();
    o.members.insert_or_assign(std::move(o.key), std::move(o.value));
    // A moved-from string has unspecified content, and a repeated key may not be moved at all, so
    // both buffers are emptied for the next member.
    o.key.clear();
    o.value.clear();
    o.key_done = false;
}

Result<void> CanonicalJsonWriter::key(std::string_view k) {
    if (frames_.empty() || !frames_.back().is_object) return fail(kMisuse);
    Object& o = objects_.back();
    o.key.clear();
    append_canonical_string(o.key, k);
    // From here on `dest()` returns the value buffer, until `after_value` resets the flag.
    o.key_done = true;
    return {};
}

Result<void> CanonicalJsonWriter::string(std::string_view s) {
    KORVU_TRY_VOID(before_value());
    append_canonical_string(dest(), s);
    after_value();
    return {};
}

Result<void> CanonicalJsonWriter::null() {
    KORVU_TRY_VOID(before_value());
    dest() += "null";
    after_value();
    return {};
}

Result<void> CanonicalJsonWriter::begin_array() {
    KORVU_TRY_VOID(before_value());
    dest() += '[';
    frames_.push_back({false});
    return {};
}

Result<void> CanonicalJsonWriter::end_array() {
    if (frames_.empty() || frames_.back().is_object) return fail(kMisuse);
    frames_.pop_back();
    dest() += ']';
    after_value();
    return {};
}

Result<void> CanonicalJsonWriter::begin_object() {
    KORVU_TRY_VOID(before_value());
    // The brace must be written before `emplace_back`; afterwards `dest()` would return the new
    // object's key buffer.
    dest() += '{';
    objects_.emplace_back();
    frames_.push_back({true});
    return {};
}

Result<void> CanonicalJsonWriter::end_object() {
    if (frames_.empty() || !frames_.back().is_object) return fail(kMisuse);
    // The object is moved out and both stacks are popped before `dest()` is called, so the members
    // land in the parent's buffer, right behind the opening brace. Members added as b, then a,
    // come out as a, then b.
    Object o = std::move(objects_.back());
    objects_.pop_back();
    frames_.pop_back();
    std::string& to = dest();
    bool first = true;
    for (const auto& [k, v] : o.members) {
        if (!first) to += ',';
        first = false;
        to += k;
        to += ':';
        to += v;
    }
    to += '}';
    after_value();
    return {};
}

Result<std::string> canonical_item_json(const Entity& item) { return canonical(item); }
Result<std::string> canonical_item_json(const Metric& item) { return canonical(item); }
Result<std::string> canonical_item_json(const SemanticDimension& item) { return canonical(item); }

IndexResult<WorkspaceRootHashes> compute_workspace_roots(const SemanticLayer& layer, const Root& catalog_root,
                                                         const Root& index_meta) {
    WorkspaceRootHashes r;
    auto entities = hash_items(layer.entities);
    if (!entities) return std::unexpected(std::move(entities.error()));
    auto metrics = hash_items(layer.metrics);
    if (!metrics) return std::unexpected(std::move(metrics.error()));
    auto dimensions = hash_items(layer.dimensions);
    if (!dimensions) return std::unexpected(std::move(dimensions.error()));
    // The lists are moved into the result only after all three have been hashed without error.
    r.entity_hashes = std::move(*entities);
    r.metric_hashes = std::move(*metrics);
    r.dimension_hashes = std::move(*dimensions);

    // Names are neither escaped nor length-prefixed: the NUL after each name
    // is the only separator, and stored roots depend on exactly these bytes.
    std::string semantic = "semantic_root_v1\n";
    append_pairs(semantic, "\nentities\n", r.entity_hashes);
    append_pairs(semantic, "\nmetrics\n", r.metric_hashes);
    append_pairs(semantic, "\ndimensions\n", r.dimension_hashes);
    r.semantic_root = blake3_digest(semantic);

    r.catalog_root = catalog_root;
    r.index_meta = index_meta;
    // The label has 18 bytes and each root 32, so the hashed text always has 18 + 96 = 114 bytes
    // and the parts need no separators. Their order is part of the hash.
    std::string workspace = "workspace_root_v1\n";
    for (const Root* part : {&r.semantic_root, &r.catalog_root, &r.index_meta})
        workspace.append(reinterpret_cast<const char*>(part->data()), part->size());
    r.root = blake3_digest(workspace);
    return r;
}

korvu::WorkspaceRootHashes to_form(const WorkspaceRootHashes& roots) {
    korvu::WorkspaceRootHashes form;
    form.semantic_root = root_to_hex(roots.semantic_root);
    form.catalog_root = root_to_hex(roots.catalog_root);
    form.index_meta = root_to_hex(roots.index_meta);
    form.root = root_to_hex(roots.root);
    hex_list(roots.entity_hashes, form.entity_hashes);
    hex_list(roots.metric_hashes, form.metric_hashes);
    hex_list(roots.dimension_hashes, form.dimension_hashes);
    return form;
}

std::string root_to_hex(const Root& root) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : root) {
        // The high half comes first: 0xA7 gives 'a', then '7'.
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::expected<Root, std::string> root_from_hex(std::string_view text) {
    if (text.size() != 64) return std::unexpected(fmt::format("expected 64 hex chars, got {}", text.size()));
    auto nibble = [](unsigned char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Root out{};
    // The length check above keeps `text[i + 1]` in range, and the last pair, at 62, fills byte
    // 31. For "a7" the halves are 10 and 7, and (10 << 4) | 7 is 0xA7. The high digit is tested
    // first, so the error names the earlier bad byte.
    for (std::size_t i = 0; i < 64; i += 2) {
        const auto hi = static_cast<unsigned char>(text[i]), lo = static_cast<unsigned char>(text[i + 1]);
        const int h = nibble(hi);
        if (h < 0) return std::unexpected(fmt::format("non-hex byte: 0x{:02x}", hi));
        const int l = nibble(lo);
        if (l < 0) return std::unexpected(fmt::format("non-hex byte: 0x{:02x}", lo));
        out[i / 2] = static_cast<std::uint8_t>((h << 4) | l);
    }
    return out;
}

}  // namespace korvu::index
