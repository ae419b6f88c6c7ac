#pragma once
// The strict reader of the semantic model's YAML files. One file holds one
// document whose top node is the record's mapping; the record types and their
// key lists are those of app/records/semantic_model.hpp.
//
// The reader is stricter than a YAML-to-tree load, and keeps what such a load
// throws away:
//   - a key given twice is refused ("duplicate field `x`"), whatever the values;
//   - a plain scalar and a quoted one differ: an unquoted empty value, ~, null,
//     Null or NULL is "absent" for an optional text, while '' or "null" is text;
//     a text field takes any scalar as written (42, true, ~ give "42", "true", "~");
//   - an unquoted empty value is an empty list or a record without entries;
//   - every message ends in the place of the fault: "at line L column C".
// Aliases are expanded, but only up to `kMaxYamlNodes` nodes in all, so a small
// file cannot expand into a huge tree.
#include <cstddef>
#include <string>
#include <string_view>

#include "app/records/semantic_model.hpp"

namespace korvu::index {

//! The most nodes one document may hold once its aliases are expanded.
inline constexpr std::size_t kMaxYamlNodes = 100'000;

//! A read failure: the message, positioned where the file says where.
struct YamlReadError {
    std::string message;
};

template <class T>
using YamlRead = std::expected<T, YamlReadError>;

//! Reads `text` as exactly one YAML document holding one record. No document
//! gives "EOF while parsing a value"; two or more give "deserializing from
//! YAML containing more than one document is not supported".
YamlRead<Entity> read_entity_yaml(std::string_view text);
YamlRead<Metric> read_metric_yaml(std::string_view text);
YamlRead<SemanticDimension> read_dimension_yaml(std::string_view text);

}  // namespace korvu::index
