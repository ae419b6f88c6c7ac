#pragma once
// Record and enumeration declarations, and the one reader and one writer that
// work from them. A record is declared once, as a table of its fields, and
// gets both directions from it:
//
//   struct PollInput {
//       std::string base_url;
//       std::string poll_path = "/status";          // a default is the member's initial value
//       std::optional<std::string> bearer_token;    // optional: null or absent gives none
//       static constexpr auto record_decl() {
//           using records::field;
//           return records::record<PollInput>("PollInput",
//               field("baseUrl", &PollInput::base_url),
//               field("pollPath", &PollInput::poll_path).defaulted(),
//               field("bearerToken", &PollInput::bearer_token).defaulted());
//       }
//   };
//   records::decode<PollInput>(json);   records::encode(input);
//
// A type owned elsewhere is declared by specialising `records::Declare<T>`
// with the same `static constexpr auto record_decl()`. An enumeration whose
// variants carry no data is declared by a `variants_of(E)` function found
// next to the enumeration, returning an array of `records::Variant<E>`.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/records/decode.hpp"

namespace korvu::records {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

//! One field of a record: its key, the member it fills, and its presence.
//! Without marks a field is required, or optional when the member is a
//! std::optional; `defaulted()` lets it be absent (also from the end of the
//! positional form), keeping the member's initial value.
template <class C, class M>
struct Field {
    using Member = M;
    std::string_view key;
    M C::*member;
    std::string_view second_key{};  //!< a second spelling, only where a record's form names one
    bool has_default = false;
    bool omit_absent = false;  //!< the writer leaves the key out when the value is none
    static constexpr bool optional = is_optional<M>::value;

    constexpr Field defaulted() const {
        Field f = *this;
        f.has_default = true;
        return f;
    }
    constexpr Field also_key(std::string_view k) const {
        Field f = *this;
        f.second_key = k;
        return f;
    }
    constexpr Field omit_when_absent() const {
        static_assert(optional, "only an optional field can be left out when absent");
        Field f = *this;
        f.omit_absent = true;
        return f;
    }
    constexpr bool required() const { return !optional && !has_default; }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
    return Field<C, M>{key, member};
}

template <class T, class... F>
struct Record {
    using Type = T;
    std::string_view name;
    bool closed = false;
    std::tuple<F...> fields;
    bool secret = false;
    static constexpr std::size_t size = sizeof...(F);

    //! The record carries secrets (tokens, keys, passwords): a string of the
    //! wrong type anywhere inside it is shown as "[REDACTED]" in messages,
    //! since the value in a misplaced key may well be the secret itself.
    constexpr Record hides_secrets() const {
        Record r = *this;
        r.secret = true;
        return r;
    }
};

//! An open record: keys it does not define are skipped.
template <class T, class... F>
constexpr Record<T, F...> record(std::string_view name, F... fields) {
    return Record<T, F...>{name, false, std::tuple<F...>{fields...}};
}
//! A closed record: a key it does not define fails the read.
template <class T, class... F>
constexpr Record<T, F...> closed_record(std::string_view name, F... fields) {
    return Record<T, F...>{name, true, std::tuple<F...>{fields...}};
}

//! Declarations of types whose headers belong to others.
template <class T>
struct Declare;

template <class T>
concept MemberDeclared = requires { T::record_decl(); };
template <class T>
concept ExternDeclared = requires { Declare<T>::record_decl(); };
template <class T>
concept Declared = MemberDeclared<T> || ExternDeclared<T>;

template <Declared T>
constexpr auto declaration_of() {
    if constexpr (MemberDeclared<T>) return T::record_decl();
    else return Declare<T>::record_decl();
}

template <class E>
struct Variant {
    E value;
    std::string_view name;
};

template <class E>
concept Enumerated = std::is_enum_v<E> && requires(E e) { variants_of(e); };

namespace detail {

template <class Tuple, class Fn, std::size_t... I>
void visit_at(Tuple& t, std::size_t index, Fn&& fn, std::index_sequence<I...>) {
    ((index == I ? (fn(std::get<I>(t)), 0) : 0), ...);
}

template <class Tuple, class Fn, std::size_t... I>
void each(const Tuple& t, Fn&& fn, std::index_sequence<I...>) {
    (fn(std::get<I>(t)), ...);
}

template <class T, class F>
std::optional<DecodeError> read_member(Source& s, const F& f, T& out) {
    auto r = Decoder<typename F::Member>::read(s);
    if (!r) return r.error();
    out.*(f.member) = std::move(*r);
    return std::nullopt;
}

}  // namespace detail

//! The reader of a declared record, in its object and positional forms.
template <class T>
    requires Declared<T>
struct Decoder<T> {
    static constexpr auto decl = declaration_of<T>();
    static constexpr std::size_t N = decltype(decl)::size;
    using Indices = std::make_index_sequence<N>;

    static std::string expected() { return fmt::format("struct {}", decl.name); }

    static std::vector<std::string_view> keys() {
        std::vector<std::string_view> out;
        detail::each(decl.fields, [&](const auto& f) { out.push_back(f.key); }, Indices{});
        return out;
    }

    static Decoded<T> read(Source& s) {
        Source::SecretScope hide(s, decl.secret);
        auto k = s.peek();
        if (!k) return std::unexpected(k.error());
        if (*k == Source::Kind::Object) return read_object(s);
        if (*k == Source::Kind::Array) return read_array(s);
        return std::unexpected(type_mismatch(s, expected()));
    }

private:
    static std::optional<DecodeError> read_field(Source& s, std::size_t index, T& out) {
        std::optional<DecodeError> err;
        detail::visit_at(decl.fields, index, [&](const auto& f) { err = detail::read_member(s, f, out); }, Indices{});
        return err;
    }

    static Decoded<T> read_object(Source& s) {
        if (auto b = s.begin_object(); !b) return std::unexpected(b.error());
        T out{};
        std::array<bool, N> seen{};
        for (;;) {
            auto key = s.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            const std::string& name = **key;
            std::size_t index = N, i = 0;
            std::string_view declared_key;
            detail::each(decl.fields, [&](const auto& f) {
                if (index == N && (name == f.key || (!f.second_key.empty() && name == f.second_key))) {
                    index = i;
                    declared_key = f.key;
                }
                ++i;
            }, Indices{});
            if (index == N) {
                if (decl.closed) {
                    if constexpr (N == 0) return std::unexpected(s.fail(fmt::format("unknown field `{}`, there are no fields", name)));
                    else return std::unexpected(s.fail(fmt::format("unknown field `{}`, expected {}", name, name_list(keys()))));
                }
                if (auto sk = s.skip(); !sk) return std::unexpected(sk.error());
                continue;
            }
            if constexpr (N > 0) {
                if (seen[index]) return std::unexpected(s.fail(fmt::format("duplicate field `{}`", declared_key)));
                seen[index] = true;
            }
            if (auto err = read_field(s, index, out)) return std::unexpected(std::move(*err));
        }
        std::optional<DecodeError> missing;
        std::size_t i = 0;
        detail::each(decl.fields, [&](const auto& f) {
            if (!missing && !seen[i] && f.required()) missing = s.fail(fmt::format("missing field `{}`", f.key));
            ++i;
        }, Indices{});
        if (missing) return std::unexpected(std::move(*missing));
        return out;
    }

    static std::string length_text() {
        return fmt::format("struct {} with {} element{}", decl.name, N, N == 1 ? "" : "s");
    }

    static Decoded<T> read_array(Source& s) {
        if (auto b = s.begin_array(); !b) return std::unexpected(b.error());
        T out{};
        bool ended = false;
        std::optional<DecodeError> err;
        std::size_t i = 0;
        detail::each(decl.fields, [&](const auto& f) {
            if (err) return;
            if (!ended) {
                auto more = s.next_element();
                if (!more) {
                    err = more.error();
                    return;
                }
                ended = !*more;
            }
            if (ended) {
                if (!f.has_default) err = s.fail(fmt::format("invalid length {}, expected {}", i, length_text()));
            } else {
                err = detail::read_member(s, f, out);
            }
            ++i;
        }, Indices{});
        if (err) return std::unexpected(std::move(*err));
        if (!ended) {
            auto more = s.next_element();
            if (!more) return std::unexpected(more.error());
            if (*more) return std::unexpected(s.surplus_elements());
        }
        return out;
    }
};

//! The reader of an enumeration without data: a string naming the variant,
//! or an object whose one entry names it and holds null.
template <class E>
    requires Enumerated<E>
struct Decoder<E> {
    static constexpr auto variants = variants_of(E{});

    static std::string expected() { return "string or map"; }

    static DecodeError unknown(Source& s, const std::string& text) {
        if (variants.empty()) return s.fail(fmt::format("unknown variant `{}`, there are no variants", text));
        std::vector<std::string_view> names;
        for (const auto& v : variants) names.push_back(v.name);
        return s.fail(fmt::format("unknown variant `{}`, expected {}", text, name_list(names)));
    }
    static const Variant<E>* find(std::string_view text) {
        for (const auto& v : variants)
            if (v.name == text) return &v;
        return nullptr;
    }

    static Decoded<E> read(Source& s) {
        auto k = s.peek();
        if (!k) return std::unexpected(k.error());
        if (*k == Source::Kind::String) {
            auto v = s.scalar();
            if (!v) return std::unexpected(v.error());
            const auto& text = v->template get_ref<const std::string&>();
            if (auto* found = find(text)) return found->value;
            return std::unexpected(unknown(s, text));
        }
        if (*k != Source::Kind::Object) return std::unexpected(type_mismatch(s, expected()));
        if (auto b = s.begin_object(); !b) return std::unexpected(b.error());
        auto key = s.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return std::unexpected(s.fail("invalid value: map, expected map with a single key"));
        const Variant<E>* found = find(**key);
        if (!found) return std::unexpected(unknown(s, **key));
        auto unit = s.peek();
        if (!unit) return std::unexpected(unit.error());
        if (*unit != Source::Kind::Null) return std::unexpected(type_mismatch(s, "unit"));
        if (auto consumed = s.scalar(); !consumed) return std::unexpected(consumed.error());
        auto end = s.next_key();
        if (!end) return std::unexpected(end.error());
        if (*end) return std::unexpected(s.fail("invalid value: map, expected map with a single key"));
        return found->value;
    }
};

//! The name of an enumeration's variant, as written.
template <Enumerated E>
std::string_view variant_name(E value) {
    for (const auto& v : Decoder<E>::variants)
        if (v.value == value) return v.name;
    return {};
}

// ---------------------------------------------------------------------------
// The writer direction: a value into an ordered JSON value. Keys stand in the
// order of the declaration; an absent optional value is null unless its field
// is marked `omit_when_absent()`.

template <class T>
struct Encoder {
    static Json encode(const T& v) { return Json(v); }
};

template <class T>
Json encode(const T& value) {
    return Encoder<T>::encode(value);
}

//! A 32-bit float stands as the double nearest to its own shortest text, so
//! 0.1f is written 0.1, not 0.10000000149011612.
double float32_as_double(float v);

template <>
struct Encoder<float> {
    static Json encode(const float& v) { return Json(float32_as_double(v)); }
};

//! A pair is a two-element array.
template <class A, class B>
struct Encoder<std::pair<A, B>> {
    static Json encode(const std::pair<A, B>& v) {
        return Json::array({Encoder<A>::encode(v.first), Encoder<B>::encode(v.second)});
    }
};

template <>
struct Encoder<Usize> {
    static Json encode(const Usize& v) { return Json(v.value); }
};

template <class T>
struct Encoder<std::optional<T>> {
    static Json encode(const std::optional<T>& v) { return v ? Encoder<T>::encode(*v) : Json(nullptr); }
};

template <class T>
struct Encoder<std::vector<T>> {
    static Json encode(const std::vector<T>& v) {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(Encoder<T>::encode(e));
        return out;
    }
};

//! Maps are written with their keys in ascending byte order.
template <class T>
struct Encoder<std::map<std::string, T>> {
    static Json encode(const std::map<std::string, T>& v) {
        Json out = Json::object();
        for (const auto& [k, e] : v) out[k] = Encoder<T>::encode(e);
        return out;
    }
};

template <class T>
    requires Declared<T>
struct Encoder<T> {
    static Json encode(const T& v) {
        Json out = Json::object();
        constexpr auto decl = declaration_of<T>();
        std::apply([&](const auto&... f) { (put(out, v, f), ...); }, decl.fields);
        return out;
    }

private:
    template <class F>
    static void put(Json& out, const T& v, const F& f) {
        const auto& member = v.*(f.member);
        if constexpr (F::optional) {
            if (!member && f.omit_absent) return;
        }
        out[std::string(f.key)] = Encoder<typename F::Member>::encode(member);
    }
};

template <class E>
    requires Enumerated<E>
struct Encoder<E> {
    static Json encode(const E& v) { return Json(std::string(variant_name(v))); }
};

}  // namespace korvu::records

// The compact text of a value (`to_text`) comes from the direct writer, which
// builds on the declarations above.
#include "app/records/compact_writer.hpp"
