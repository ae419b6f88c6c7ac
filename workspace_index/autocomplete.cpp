/*
 * Packs identifier entries into byte-sorted keys and answers prefix queries by a binary search
 * followed by a forward scan. Building encodes all entries first, then sorts, de-duplicates and
 * copies the distinct keys into the index. Searching splits each hit back into its fields, so the
 * two sides must agree on field order and separator. The query is lowered here but an entry's key
 * is packed as given, so it has to be lowercase already to be found.
 */
#include "workspace_index/autocomplete.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"

namespace korvu::index {

namespace {

// The third separator is written even without a parent, because the search skips keys that have
// fewer than three.
void append_identifier_key(std::string& out, const IdentifierEntry& entry) {
    out += entry.key;
    out += kIdentifierSeparator;
    out += identifier_kind_code(entry.kind);
    out += kIdentifierSeparator;
    out += entry.value;
    out += kIdentifierSeparator;
    if (entry.parent_table) out += *entry.parent_table;
}

}  // namespace

std::string encode_identifier_key(const IdentifierEntry& entry) {
    std::string key;
    append_identifier_key(key, entry);
    return key;
}

Result<IdentifierIndex> build_identifier_index(std::vector<IdentifierEntry> entries) {
    // Keys are encoded end to end into one scratch buffer and sorted as views,
    // so no key costs an allocation of its own.
    std::string scratch;
    std::vector<std::size_t> scratch_ends;
    scratch_ends.reserve(entries.size());
    for (const auto& e : entries) {
        append_identifier_key(scratch, e);
        scratch_ends.push_back(scratch.size());
    }
    entries.clear();
    // Views are cut only now that scratch has stopped growing, since an append could move its
    // bytes. With ends 5 and 9 they cover bytes 0 to 5 and 5 to 9.
    std::vector<std::string_view> views;
    views.reserve(scratch_ends.size());
    for (std::size_t i = 0, begin = 0; i < scratch_ends.size(); begin = scratch_ends[i++])
        views.push_back(std::string_view(scratch).substr(begin, scratch_ends[i] - begin));
    std::sort(views.begin(), views.end());
    views.erase(std::unique(views.begin(), views.end()), views.end());

    IdentifierIndex index;
    index.bytes_.reserve(scratch.size());
    index.ends_.reserve(views.size());
    for (std::string_view v : views) {
        // Requires each key to be strictly greater than the one stored before it, so a duplicate
        // would be refused as well.
        if (!index.ends_.empty() && v <= index.key(index.ends_.size() - 1))
            return fail(fmt::format("out of order key {}", index.ends_.size()));
        index.bytes_.append(v);
        index.ends_.push_back(index.bytes_.size());
    }
    return index;
}

std::vector<IdentifierMatch> IdentifierIndex::search_prefix(std::string_view prefix, std::uint32_t limit) const {
    std::vector<IdentifierMatch> out;
    if (limit == 0) return out;
    const std::string lowered = ascii_lower(prefix);
    // Finds the first key not below the prefix; lo ends at size() when there is none, and the scan
    // then does nothing.
    std::size_t lo = 0, hi = size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (key(mid) < lowered) lo = mid + 1;
        else hi = mid;
    }
    for (std::size_t i = lo; i < size(); ++i) {
        const std::string_view key = this->key(i);
        // Keys sharing a prefix are adjacent in the sorted order, so the first mismatch ends the
        // scan.
        if (!key.starts_with(lowered)) break;
        // key \x1F code \x1F value \x1F parent [\x1F ...]
        const std::size_t a = key.find(kIdentifierSeparator);
        if (a == std::string_view::npos) continue;
        const std::size_t b = key.find(kIdentifierSeparator, a + 1);
        if (b == std::string_view::npos) continue;
        const std::size_t c = key.find(kIdentifierSeparator, b + 1);
        if (c == std::string_view::npos) continue;
        const std::string_view code = key.substr(a + 1, b - a - 1);
        const std::string_view value = key.substr(b + 1, c - b - 1);
        std::string_view parent = key.substr(c + 1);
        // Fields after the parent are ignored.
        if (std::size_t d = parent.find(kIdentifierSeparator); d != std::string_view::npos) parent = parent.substr(0, d);
        if (!utf8_well_formed(code) || !utf8_well_formed(value) || !utf8_well_formed(parent)) continue;
        if (code.size() != 1) continue;
        auto kind = identifier_kind_of_code(code.front());
        if (!kind) continue;
        IdentifierMatch m{std::string(value), *kind, std::nullopt};
        if (!parent.empty()) m.parent_table = std::string(parent);
        out.push_back(std::move(m));
        // Counts accepted matches only, so skipped keys do not use up the limit.
        if (out.size() >= limit) break;
    }
    return out;
}

}  // namespace korvu::index
