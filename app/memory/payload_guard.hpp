#pragma once
// The size guard of values written into the knowledge base, and the merge of
// stored tag lists. Stores call the guard before the statement that writes a
// free-text or JSON value, so an oversized value leaves the file unchanged.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace korvu {

//! The largest value, in bytes, that a store writes into one column.
inline constexpr std::size_t kKbPayloadLimitBytes = 262144;

//! Succeeds when `length` is at most kKbPayloadLimitBytes; otherwise
//! "KB metadata contract violation: '<label>' payload is <n> bytes (limit 262144 bytes)".
//! `label` names the table and column, as "agent_runs.goal".
Result<void> check_kb_payload_size(std::string_view label, std::size_t length);

//! The tags of `first` then `second` (JSON arrays of strings; anything else adds
//! nothing), each kept at its first appearance, as compact JSON; guarded as
//! "catalog_datasets.tags_json".
Result<std::string> merge_tags_json(std::string_view first, std::string_view second);

}  // namespace korvu
