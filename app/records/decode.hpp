#pragma once
// Reading typed values out of parsed JSON, with the error texts every reader of
// the system shares ("invalid type: ..., expected ..."). Record declarations
// build on these primitives.
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/util/json.hpp"

namespace korvu::records {

using DecodeError = std::string;
template <class T>
using Decoded = std::expected<T, DecodeError>;

//! How an offending value is shown in a message: "null", "boolean `true`",
//! "integer `-1`", "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string unexpected_text(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

//! A size field: same range as u64, reported as "usize".
struct Usize {
    std::uint64_t value = 0;
    operator std::uint64_t() const { return value; }
};

template <class T>
struct Decoder;  // specialised per type: static Decoded<T> decode(const Json&); static std::string expected();

template <class T>
Decoded<T> decode(const Json& value) {
    return Decoder<T>::decode(value);
}

template <>
struct Decoder<std::string> {
    static std::string expected() { return "a string"; }
    static Decoded<std::string> decode(const Json& v) {
        if (!v.is_string()) return std::unexpected(invalid_type(v, expected()));
        return v.get<std::string>();
    }
};

template <>
struct Decoder<bool> {
    static std::string expected() { return "a boolean"; }
    static Decoded<bool> decode(const Json& v) {
        if (!v.is_boolean()) return std::unexpected(invalid_type(v, expected()));
        return v.get<bool>();
    }
};

template <>
struct Decoder<double> {
    static std::string expected() { return "f64"; }
    static Decoded<double> decode(const Json& v) {
        if (!v.is_number()) return std::unexpected(invalid_type(v, expected()));
        return v.get<double>();
    }
};

template <>
struct Decoder<Json> {
    static std::string expected() { return "any value"; }
    static Decoded<Json> decode(const Json& v) { return v; }
};

namespace detail {
// Integers: floats (even whole ones) are a type error; integers out of range an
// invalid-value error, both with the field's own expected text.
template <class T>
Decoded<T> decode_integer(const Json& v, std::string_view expected) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(invalid_value(v, expected));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto s = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (s < 0) return std::unexpected(invalid_value(v, expected));
            if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(invalid_value(v, expected));
        } else {
            if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(invalid_value(v, expected));
        }
        return static_cast<T>(s);
    }
    return std::unexpected(invalid_type(v, expected));
}
}  // namespace detail

#define KORVU_INTEGER_DECODER(T, TEXT)                                                     \
    template <>                                                                            \
    struct Decoder<T> {                                                                    \
        static std::string expected() { return TEXT; }                                     \
        static Decoded<T> decode(const Json& v) { return detail::decode_integer<T>(v, TEXT); } \
    };
KORVU_INTEGER_DECODER(std::uint8_t, "u8")
KORVU_INTEGER_DECODER(std::uint16_t, "u16")
KORVU_INTEGER_DECODER(std::uint32_t, "u32")
KORVU_INTEGER_DECODER(std::uint64_t, "u64")
KORVU_INTEGER_DECODER(std::int32_t, "i32")
KORVU_INTEGER_DECODER(std::int64_t, "i64")
#undef KORVU_INTEGER_DECODER

template <>
struct Decoder<Usize> {
    static std::string expected() { return "usize"; }
    static Decoded<Usize> decode(const Json& v) {
        auto r = detail::decode_integer<std::uint64_t>(v, "usize");
        if (!r) return std::unexpected(r.error());
        return Usize{*r};
    }
};

template <class T>
struct Decoder<std::optional<T>> {
    static std::string expected() { return Decoder<T>::expected(); }
    static Decoded<std::optional<T>> decode(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto r = Decoder<T>::decode(v);
        if (!r) return std::unexpected(r.error());
        return std::optional<T>(std::move(*r));
    }
};

template <class T>
struct Decoder<std::vector<T>> {
    static std::string expected() { return "a sequence"; }
    static Decoded<std::vector<T>> decode(const Json& v) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, expected()));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto r = Decoder<T>::decode(element);
            if (!r) return std::unexpected(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    }
};

template <class T>
struct Decoder<std::map<std::string, T>> {
    static std::string expected() { return "a map"; }
    static Decoded<std::map<std::string, T>> decode(const Json& v) {
        if (!v.is_object()) return std::unexpected(invalid_type(v, expected()));
        std::map<std::string, T> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto r = Decoder<T>::decode(it.value());
            if (!r) return std::unexpected(r.error());
            out.insert_or_assign(it.key(), std::move(*r));
        }
        return out;
    }
};

}  // namespace korvu::records
