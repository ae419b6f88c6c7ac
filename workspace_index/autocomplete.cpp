#include "workspace_index/autocomplete.hpp"

#include <algorithm>

#include "app/util/json.hpp"
#include "app/util/text.hpp"

namespace korvu::index {

std::string encode_identifier_key(const IdentifierEntry& entry) {
    std::string key;
    key.reserve(entry.key.size() + entry.value.size() + (entry.parent_table ? entry.parent_table->size() : 0) + 5);
    key += entry.key;
    key += kIdentifierSeparator;
    key += identifier_kind_code(entry.kind);
    key += kIdentifierSeparator;
    key += entry.value;
    key += kIdentifierSeparator;
    if (entry.parent_table) key += *entry.parent_table;
    return key;
}

Result<IdentifierIndex> build_identifier_index(std::vector<IdentifierEntry> entries) {
    IdentifierIndex index;
    index.keys_.reserve(entries.size());
    for (const auto& e : entries) index.keys_.push_back(encode_identifier_key(e));
    entries.clear();
    std::sort(index.keys_.begin(), index.keys_.end());
    index.keys_.erase(std::unique(index.keys_.begin(), index.keys_.end()), index.keys_.end());
    return index;
}

std::vector<IdentifierMatch> IdentifierIndex::search_prefix(std::string_view prefix, std::uint32_t limit) const {
    std::vector<IdentifierMatch> out;
    if (limit == 0) return out;
    const std::string lowered = ascii_lower(prefix);
    for (auto it = std::lower_bound(keys_.begin(), keys_.end(), lowered); it != keys_.end(); ++it) {
        const std::string_view key = *it;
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
        if (std::size_t d = parent.find(kIdentifierSeparator); d != std::string_view::npos) parent = parent.substr(0, d);
        if (!utf8_well_formed(code) || !utf8_well_formed(value) || !utf8_well_formed(parent)) continue;
        if (code.size() != 1) continue;
        auto kind = identifier_kind_of_code(code.front());
        if (!kind) continue;
        IdentifierMatch m{std::string(value), *kind, std::nullopt};
        if (!parent.empty()) m.parent_table = std::string(parent);
        out.push_back(std::move(m));
        if (out.size() >= limit) break;
    }
    return out;
}

}  // namespace korvu::index
