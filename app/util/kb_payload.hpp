#pragma once
// The size guard of every JSON or long text column of the knowledge base, and
// the merge of stored tag lists.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace korvu {

inline constexpr std::size_t kb_payload_limit = 262'144;

//! Fails with "KB metadata contract violation: '<label>' payload is N bytes (limit
//! 262144 bytes)" when `payload` is longer than the limit in bytes.
Result<void> check_kb_payload_size(std::string_view column_label, std::string_view payload);

//! The tags of `first` then `second` (JSON arrays of strings; anything else adds
//! nothing), each kept at its first appearance, as compact JSON; guarded as
//! "catalog_datasets.tags_json".
Result<std::string> merge_tags_json(std::string_view first, std::string_view second);

}  // namespace korvu
