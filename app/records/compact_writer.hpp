#pragma once
// The compact writer that works straight from the record declarations: a
// value is written into one growing byte buffer, field by field, with no JSON
// value built in between. Its bytes are exactly those of `to_json_text` over
// the record's JSON value (`encode`): keys in declaration order, keys marked
// to be left out missing when absent, other absent values null, maps in
// ascending byte order of their keys, floats in their shortest exact form
// (null when not finite), invalid UTF-8 replaced.
//
// A type with neither a declaration nor a writer of its own is written
// through its JSON value, so every encodable type can be written. The
// strings, numbers and JSON values themselves are appended by the primitives
// of common/json.hpp that `to_json_text` also uses.
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/records/record.hpp"

namespace korvu::records {

template <class T>
struct Writer {
    static void write(std::string& out, const T& v) { append_json_value(out, Encoder<T>::encode(v)); }
};

template <class T>
void write_compact(std::string& out, const T& value) {
    Writer<T>::write(out, value);
}

template <>
struct Writer<std::string> {
    static void write(std::string& out, const std::string& v) { append_json_string(out, v); }
};

template <>
struct Writer<bool> {
    static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <class T>
    requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
struct Writer<T> {
    static void write(std::string& out, T v) { out += std::to_string(v); }
};

template <>
struct Writer<Usize> {
    static void write(std::string& out, const Usize& v) { out += std::to_string(v.value); }
};

template <>
struct Writer<double> {
    static void write(std::string& out, double v) { append_json_number(out, v); }
};

template <>
struct Writer<float> {
    static void write(std::string& out, float v) { append_json_number(out, float32_as_double(v)); }
};

template <>
struct Writer<Json> {
    static void write(std::string& out, const Json& v) { append_json_value(out, v); }
};

template <class T>
struct Writer<std::optional<T>> {
    static void write(std::string& out, const std::optional<T>& v) {
        if (v) Writer<T>::write(out, *v);
        else out += "null";
    }
};

template <class T>
struct Writer<std::vector<T>> {
    static void write(std::string& out, const std::vector<T>& v) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            Writer<T>::write(out, v[i]);
        }
        out += ']';
    }
};

template <class T>
struct Writer<std::map<std::string, T>> {
    static void write(std::string& out, const std::map<std::string, T>& v) {
        out += '{';
        bool first = true;
        for (const auto& [k, e] : v) {
            if (!first) out += ',';
            first = false;
            append_json_string(out, k);
            out += ':';
            Writer<T>::write(out, e);
        }
        out += '}';
    }
};

template <class A, class B>
struct Writer<std::pair<A, B>> {
    static void write(std::string& out, const std::pair<A, B>& v) {
        out += '[';
        Writer<A>::write(out, v.first);
        out += ',';
        Writer<B>::write(out, v.second);
        out += ']';
    }
};

template <class T>
    requires Declared<T>
struct Writer<T> {
    static void write(std::string& out, const T& v) {
        static constexpr auto decl = declaration_of<T>();
        out += '{';
        bool first = true;
        std::apply([&](const auto&... f) { (put(out, v, f, first), ...); }, decl.fields);
        out += '}';
    }

private:
    template <class F>
    static void put(std::string& out, const T& v, const F& f, bool& first) {
        const auto& member = v.*(f.member);
        if constexpr (F::optional) {
            if (!member && f.omit_absent) return;
        }
        if (!first) out += ',';
        first = false;
        append_json_string(out, f.key);
        out += ':';
        Writer<typename F::Member>::write(out, member);
    }
};

template <class E>
    requires Enumerated<E>
struct Writer<E> {
    static void write(std::string& out, const E& v) { append_json_string(out, variant_name(v)); }
};

//! The compact JSON text of a value.
template <class T>
std::string to_text(const T& value) {
    std::string out;
    out.reserve(128);
    Writer<T>::write(out, value);
    return out;
}

}  // namespace korvu::records
