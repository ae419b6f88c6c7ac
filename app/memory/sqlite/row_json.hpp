#pragma once
// A row's fields as one JSON object, keys in field order: the column name, or
// its camelCase spelling. Texts are strings, integers numbers, an absent value
// null; no key is left out. JSON held as text stays a string.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/json.hpp"

namespace korvu::rows_json {

//! "upstream_dataset_id" → "upstreamDatasetId".
inline std::string camel(std::string_view column) {
    std::string out;
    bool upper = false;
    for (char c : column) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += (upper && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

template <class T>
Json value(const T& v) {
    if constexpr (requires { v.has_value(); *v; }) {
        return v ? Json(*v) : Json(nullptr);
    } else {
        return Json(v);
    }
}

template <class R>
Json object(const R& row, bool camel_keys) {
    Json out = Json::object();
    std::apply(
        [&](const auto&... f) {
            ((out[camel_keys ? camel(f.column) : std::string(f.column)] = value(row.*(f.member))), ...);
        },
        R::fields());
    return out;
}

//! Each row's object, in order.
template <class R>
Json array(const std::vector<R>& rows, bool camel_keys) {
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(object(row, camel_keys));
    return out;
}

}  // namespace korvu::rows_json
