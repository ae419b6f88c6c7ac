#pragma once
// Identifier autocomplete: table, column, entity, metric and dimension names
// completed case-insensitively from a typed prefix. Each identifier is packed
// into one index key, "lowercase \x1F kind code \x1F as written \x1F parent";
// the distinct keys are kept sorted, and a prefix query reads them from the
// prefix's lower bound until the first key that no longer starts with it. As
// 0x1F sorts below every printable byte, matches come by lowercase name (a
// name before its extensions), then kind code, written form and parent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/semantic_model.hpp"
#include "app/util/result.hpp"

namespace korvu::index {

//! A search answers 20 matches unless the caller asks otherwise, never more than 200.
inline constexpr std::uint32_t kDefaultAutocompleteLimit = 20;
inline constexpr std::uint32_t kMaxAutocompleteLimit = 200;

//! The index key of an entry.
std::string encode_identifier_key(const IdentifierEntry& entry);

class IdentifierIndex {
public:
    //! At most `limit` matches of `prefix` (A to Z lowered), in key order; keys
    //! that do not split into a valid kind, value and parent are skipped.
    std::vector<IdentifierMatch> search_prefix(std::string_view prefix, std::uint32_t limit) const;

    std::size_t size() const { return keys_.size(); }

private:
    friend Result<IdentifierIndex> build_identifier_index(std::vector<IdentifierEntry> entries);
    std::vector<std::string> keys_;  //!< distinct, ascending by bytes
};

//! Encodes, sorts and de-duplicates the entries (consumed) into an index.
//! Fails only if keys were to arrive out of order, which the sort rules out;
//! the autocomplete command reports that as "FST build failed: {}".
Result<IdentifierIndex> build_identifier_index(std::vector<IdentifierEntry> entries);

}  // namespace korvu::index
