#pragma once
// Reading typed values out of JSON, with the error texts every reader of the
// system shares ("invalid type: ..., expected ..."). Every reader is written
// once against `Source`, which is either an already parsed value (no position
// in messages) or JSON text read as a stream (messages end in a position).
// Record and enumeration declarations (record.hpp) build on these primitives.
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.hpp"

namespace korvu::records {

using DecodeError = std::string;
template <class T>
using Decoded = std::expected<T, DecodeError>;

//! How an offending value is shown in a message: "null", "boolean `true`",
//! "integer `-1`", "floating point `2.0`", "string \"x\"", "sequence", "map".
//! A string is cut to a short prefix and passes secret redaction first, so a
//! secret sent in the wrong field never reaches the page or a log whole.
std::string unexpected_text(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

//! "`a`", "`a` or `b`", "one of `a`, `b`, `c`": the list of an unknown-field
//! or unknown-variant message.
std::string name_list(const std::vector<std::string_view>& names);

//! A size field: same range as u64, reported as "usize".
struct Usize {
    std::uint64_t value = 0;
    operator std::uint64_t() const { return value; }
    friend bool operator==(const Usize&, const Usize&) = default;
};

//! Where a reader takes its value from. The reader asks for the next value's
//! kind, then consumes it as a scalar, as a whole value, by skipping it, or by
//! walking into it as an object or an array.
class Source {
public:
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    virtual ~Source() = default;

    //! Kind of the value at the current place, without consuming it.
    virtual Decoded<Kind> peek() = 0;
    //! Consumes a null, boolean, number or string.
    virtual Decoded<Json> scalar() = 0;
    //! Consumes a whole value of any kind.
    virtual Decoded<Json> value() = 0;
    //! Consumes a whole value without keeping it; nesting inside it does not
    //! count against the depth limit.
    virtual Decoded<void> skip() = 0;
    //! Walks into an object; then `next_key` until it yields none.
    virtual Decoded<void> begin_object() = 0;
    //! The next key (the place moves to its value), or none at the object's end.
    virtual Decoded<std::optional<std::string>> next_key() = 0;
    //! Walks into an array; then `next_element` until it yields false.
    virtual Decoded<void> begin_array() = 0;
    virtual Decoded<bool> next_element() = 0;
    //! The error for an array that holds more elements than its record reads
    //! (called when `next_element` has said there is one more).
    virtual DecodeError surplus_elements() = 0;
    //! A message of the decoding rules, with the place of the fault where the
    //! source knows it.
    virtual DecodeError fail(std::string message) = 0;

    //! Open while a record that carries secrets is read: its strings are not
    //! shown in messages, not even their redacted prefix.
    class SecretScope {
    public:
        SecretScope(Source& s, bool on) : s_(on ? &s : nullptr) {
            if (s_) ++s_->secret_records_;
        }
        ~SecretScope() {
            if (s_) --s_->secret_records_;
        }
        SecretScope(const SecretScope&) = delete;
        SecretScope& operator=(const SecretScope&) = delete;

    private:
        Source* s_;
    };
    bool hiding_secrets() const { return secret_records_ > 0; }

private:
    int secret_records_ = 0;
};

//! The invalid-type error for the value at the current place (a scalar is
//! consumed to show it).
DecodeError type_mismatch(Source& source, std::string_view expected);

template <class T>
struct Decoder;  // specialised per type: static std::string expected(); static Decoded<T> read(Source&);

//! A source over an already parsed value: messages carry no position. The
//! value came from elsewhere, so it is held to the same nesting bound as text
//! (objects and arrays entered, plus the depth of a value taken whole); a
//! skipped value is not looked into.
class JsonSource final : public Source {
public:
    explicit JsonSource(const Json& root) : current_(&root) {}
    Decoded<Kind> peek() override;
    Decoded<Json> scalar() override { return *current_; }
    Decoded<Json> value() override;
    Decoded<void> skip() override { return {}; }
    Decoded<void> begin_object() override;
    Decoded<std::optional<std::string>> next_key() override;
    Decoded<void> begin_array() override;
    Decoded<bool> next_element() override;
    DecodeError surplus_elements() override;
    DecodeError fail(std::string message) override { return message; }

private:
    struct Frame {
        const Json* container;
        Json::const_iterator next;
    };
    const Json* current_;
    std::vector<Frame> stack_;
};

//! Reads a T from a parsed value by the decoding rules.
template <class T>
Decoded<T> decode(const Json& value) {
    JsonSource source(value);
    return Decoder<T>::read(source);
}

template <>
struct Decoder<std::string> {
    static std::string expected() { return "a string"; }
    static Decoded<std::string> read(Source& s) {
        auto k = s.peek();
        if (!k) return std::unexpected(k.error());
        if (*k != Source::Kind::String) return std::unexpected(type_mismatch(s, expected()));
        auto v = s.scalar();
        if (!v) return std::unexpected(v.error());
        return v->get<std::string>();
    }
};

template <>
struct Decoder<bool> {
    static std::string expected() { return "a boolean"; }
    static Decoded<bool> read(Source& s) {
        auto k = s.peek();
        if (!k) return std::unexpected(k.error());
        if (*k != Source::Kind::Boolean) return std::unexpected(type_mismatch(s, expected()));
        auto v = s.scalar();
        if (!v) return std::unexpected(v.error());
        return v->get<bool>();
    }
};

namespace detail {
template <class F>
Decoded<F> read_float(Source& s, std::string_view expected) {
    auto k = s.peek();
    if (!k) return std::unexpected(k.error());
    if (*k != Source::Kind::Number) return std::unexpected(type_mismatch(s, expected));
    auto v = s.scalar();
    if (!v) return std::unexpected(v.error());
    return static_cast<F>(v->get<double>());
}

// Integers: floats (even whole ones) are a type error; integers out of range an
// invalid-value error, both with the field's own expected text.
template <class T>
Decoded<T> read_integer(Source& s, std::string_view expected) {
    auto k = s.peek();
    if (!k) return std::unexpected(k.error());
    if (*k != Source::Kind::Number) return std::unexpected(type_mismatch(s, expected));
    auto got = s.scalar();
    if (!got) return std::unexpected(got.error());
    const Json& v = *got;
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(s.fail(invalid_value(v, expected)));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (n < 0 || static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(s.fail(invalid_value(v, expected)));
        } else {
            if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return std::unexpected(s.fail(invalid_value(v, expected)));
        }
        return static_cast<T>(n);
    }
    return std::unexpected(s.fail(invalid_type(v, expected)));
}
}  // namespace detail

template <>
struct Decoder<double> {
    static std::string expected() { return "f64"; }
    static Decoded<double> read(Source& s) { return detail::read_float<double>(s, "f64"); }
};

template <>
struct Decoder<float> {
    static std::string expected() { return "f32"; }
    static Decoded<float> read(Source& s) { return detail::read_float<float>(s, "f32"); }
};

//! Any JSON value, null included, held unchanged.
template <>
struct Decoder<Json> {
    static std::string expected() { return "any value"; }
    static Decoded<Json> read(Source& s) { return s.value(); }
};

#define KORVU_INTEGER_DECODER(T, TEXT)                                                        \
    template <>                                                                               \
    struct Decoder<T> {                                                                       \
        static std::string expected() { return TEXT; }                                        \
        static Decoded<T> read(Source& s) { return detail::read_integer<T>(s, TEXT); }        \
    };
KORVU_INTEGER_DECODER(std::uint8_t, "u8")
KORVU_INTEGER_DECODER(std::uint16_t, "u16")
KORVU_INTEGER_DECODER(std::uint32_t, "u32")
KORVU_INTEGER_DECODER(std::uint64_t, "u64")
KORVU_INTEGER_DECODER(std::int8_t, "i8")
KORVU_INTEGER_DECODER(std::int16_t, "i16")
KORVU_INTEGER_DECODER(std::int32_t, "i32")
KORVU_INTEGER_DECODER(std::int64_t, "i64")
#undef KORVU_INTEGER_DECODER

template <>
struct Decoder<Usize> {
    static std::string expected() { return "usize"; }
    static Decoded<Usize> read(Source& s) {
        auto r = detail::read_integer<std::uint64_t>(s, "usize");
        if (!r) return std::unexpected(r.error());
        return Usize{*r};
    }
};

//! null gives none; anything else is read as T, with T's expected text.
template <class T>
struct Decoder<std::optional<T>> {
    static std::string expected() { return Decoder<T>::expected(); }
    static Decoded<std::optional<T>> read(Source& s) {
        auto k = s.peek();
        if (!k) return std::unexpected(k.error());
        if (*k == Source::Kind::Null) {
            auto consumed = s.scalar();
            if (!consumed) return std::unexpected(consumed.error());
            return std::optional<T>{};
        }
        auto r = Decoder<T>::read(s);
        if (!r) return std::unexpected(r.error());
        return std::optional<T>(std::move(*r));
    }
};

template <class T>
struct Decoder<std::vector<T>> {
    static std::string expected() { return "a sequence"; }
    static Decoded<std::vector<T>> read(Source& s) {
        auto k = s.peek();
        if (!k) return std::unexpected(k.error());
        if (*k != Source::Kind::Array) return std::unexpected(type_mismatch(s, expected()));
        if (auto b = s.begin_array(); !b) return std::unexpected(b.error());
        std::vector<T> out;
        for (;;) {
            auto more = s.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto r = Decoder<T>::read(s);
            if (!r) return std::unexpected(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    }
};

//! A map from text to T; a key that stands twice keeps its last value.
template <class T>
struct Decoder<std::map<std::string, T>> {
    static std::string expected() { return "a map"; }
    static Decoded<std::map<std::string, T>> read(Source& s) {
        auto k = s.peek();
        if (!k) return std::unexpected(k.error());
        if (*k != Source::Kind::Object) return std::unexpected(type_mismatch(s, expected()));
        if (auto b = s.begin_object(); !b) return std::unexpected(b.error());
        std::map<std::string, T> out;
        for (;;) {
            auto key = s.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            auto r = Decoder<T>::read(s);
            if (!r) return std::unexpected(r.error());
            out.insert_or_assign(std::move(**key), std::move(*r));
        }
        return out;
    }
};

}  // namespace korvu::records
