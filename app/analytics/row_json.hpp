#pragma once
// The JSON form of a knowledge-base row as the analysis commands answer it:
// every column of the row type in order, absent values as null, JSON held as
// text kept as a string; keys as stored or in camelCase.
#include <cctype>
#include <string>
#include <string_view>
#include <tuple>

#include "app/util/json.hpp"

namespace korvu::analytics {

inline std::string camel_case_key(std::string_view column) {
    std::string out;
    bool upper = false;
    for (char c : column) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        upper = false;
    }
    return out;
}

template <class R>
Json row_json(const R& row, bool camel = false) {
    Json out = Json::object();
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fld) {
                std::string key = camel ? camel_case_key(fld.column) : std::string(fld.column);
                const auto& value = row.*(fld.member);
                if constexpr (requires { value.has_value(); })
                    out[key] = value ? Json(*value) : Json(nullptr);
                else
                    out[key] = value;
            };
            (one(f), ...);
        },
        R::fields());
    return out;
}

}  // namespace korvu::analytics
