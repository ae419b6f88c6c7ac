#pragma once
// Identifier autocomplete: table, column, entity, metric and dimension names
// completed case-insensitively from a typed prefix. Each identifier is packed
// into one index key, "lowercase \x1F kind code \x1F as written \x1F parent";
// the distinct keys are kept sorted, and a prefix query reads them from the
// prefix's lower bound until the first key that no longer starts with it. As
// 0x1F sorts below every printable byte, matches come by lowercase name (a
// name before its extensions), then kind code, written form and parent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/semantic_model.hpp"
#include "common/result.hpp"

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

    std::size_t size() const { return ends_.size(); }
    //! The i-th key in ascending order.
    std::string_view key(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }

private:
    friend Result<IdentifierIndex> build_identifier_index(std::vector<IdentifierEntry> entries);
    // The distinct keys, ascending by bytes, packed end to end in one buffer:
    // a search reads contiguous memory from its lower bound on.
    std::string bytes_;
    std::vector<std::size_t> ends_;  //!< where each key ends in bytes_
};

//! Encodes, sorts and de-duplicates the entries (consumed) into an index.
//! Fails only if keys were to arrive out of order, which the sort rules out;
//! the autocomplete command reports that as "FST build failed: {}".
Result<IdentifierIndex> build_identifier_index(std::vector<IdentifierEntry> entries);

}  // namespace korvu::index
