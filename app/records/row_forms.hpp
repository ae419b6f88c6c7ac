#pragma once
// JSON forms of knowledge-base rows. A row type's columns (its `fields()`
// table) give the keys in order, snake_case as stored or turned into
// camelCase (`sink_uri` → `sinkUri`); every key is always written, an absent
// value as null; JSON held as text stays a string. Reading back follows the
// decoding rules: every non-optional column is required.
//
// This header holds the rule only; each area's row types get their forms in
// app/records/<area>_row_forms.hpp, beside that area's rows.hpp, so a change to
// one area's rows rebuilds only the code that writes or reads them.
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "app/records/json_writer.hpp"
#include "app/records/record.hpp"

namespace korvu::records {

enum class KeyCase { Snake, Camel };

//! A column whose key differs from the case rule: `key` replaces the derived
//! key; an empty `key` leaves the column out of the form altogether (a row
//! number the form does not carry). Left-out columns are not read back; the
//! record keeps the member's initial value.
struct KeyOverride {
    std::string_view column;
    std::string_view key;
};

//! Specialised per row type: `static constexpr std::string_view name` (as in
//! "struct {name}") and `static constexpr KeyCase keys`; optionally
//! `static constexpr std::array<KeyOverride, N> overrides`.
template <class R>
struct RowForm;

template <class R>
concept HasRowForm = requires {
    RowForm<R>::name;
    RowForm<R>::keys;
    R::fields();
};

template <class R>
concept HasKeyOverrides = requires { RowForm<R>::overrides; };

//! "sink_uri" → "sinkUri"; a text without underscores is unchanged.
std::string camel_key(std::string_view column);

//! The key of each column in column order; an empty key marks a column the
//! form leaves out.
template <HasRowForm R>
const std::vector<std::string>& row_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        auto key_of = [](std::string_view column) -> std::string {
            if constexpr (HasKeyOverrides<R>) {
                for (const auto& o : RowForm<R>::overrides)
                    if (o.column == column) return std::string(o.key);
            }
            return RowForm<R>::keys == KeyCase::Camel ? camel_key(column) : std::string(column);
        };
        std::apply([&](const auto&... f) { (out.push_back(key_of(f.column)), ...); }, R::fields());
        return out;
    }();
    return keys;
}

//! How many keys the form writes (columns minus the ones left out).
template <HasRowForm R>
std::size_t row_key_count() {
    std::size_t n = 0;
    for (const auto& k : row_keys<R>()) n += k.empty() ? 0 : 1;
    return n;
}

template <class R>
    requires HasRowForm<R>
struct Encoder<R> {
    static Json encode(const R& row) {
        Json out = Json::object();
        const auto& keys = row_keys<R>();
        std::size_t i = 0;
        auto put = [&](const auto& f) {
            const std::string& key = keys[i++];
            if (!key.empty()) out[key] = Encoder<std::decay_t<decltype(row.*(f.member))>>::encode(row.*(f.member));
        };
        std::apply([&](const auto&... f) { (put(f), ...); }, R::fields());
        return out;
    }
};

//! The direct writer of a row: the same keys as its JSON value, in column order.
template <class R>
    requires HasRowForm<R>
struct Writer<R> {
    static void write(std::string& out, const R& row) {
        const auto& keys = row_keys<R>();
        std::size_t i = 0;
        bool first = true;
        out += '{';
        auto put = [&](const auto& f) {
            const std::string& key = keys[i++];
            if (key.empty()) return;
            if (!first) out += ',';
            first = false;
            append_json_string(out, key);
            out += ':';
            Writer<std::decay_t<decltype(row.*(f.member))>>::write(out, row.*(f.member));
        };
        std::apply([&](const auto&... f) { (put(f), ...); }, R::fields());
        out += '}';
    }
};

template <class R>
    requires HasRowForm<R>
struct Decoder<R> {
    static constexpr std::size_t N = std::tuple_size_v<decltype(R::fields())>;
    static std::string expected() { return fmt::format("struct {}", RowForm<R>::name); }

    static Decoded<R> read(Source& s) {
        auto k = s.peek();
        if (!k) return std::unexpected(k.error());
        if (*k == Source::Kind::Object) return read_object(s);
        if (*k == Source::Kind::Array) return read_array(s);
        return std::unexpected(type_mismatch(s, expected()));
    }

private:
    template <class F>
    static std::optional<DecodeError> read_column(Source& s, const F& f, R& out) {
        auto r = Decoder<std::decay_t<decltype(out.*(f.member))>>::read(s);
        if (!r) return r.error();
        out.*(f.member) = std::move(*r);
        return std::nullopt;
    }
    static std::optional<DecodeError> read_field(Source& s, std::size_t index, R& out) {
        std::optional<DecodeError> err;
        std::size_t i = 0;
        std::apply([&](const auto&... f) {
            ((i++ == index ? (err = read_column(s, f, out), 0) : 0), ...);
        }, R::fields());
        return err;
    }
    static bool optional_at(std::size_t index) {
        bool result = false;
        std::size_t i = 0;
        std::apply([&](const auto&... f) {
            ((i++ == index ? (result = is_optional<std::decay_t<decltype(R{}.*(f.member))>>::value, 0) : 0), ...);
        }, R::fields());
        return result;
    }

    static Decoded<R> read_object(Source& s) {
        if (auto b = s.begin_object(); !b) return std::unexpected(b.error());
        const auto& keys = row_keys<R>();
        R out{};
        std::array<bool, N> seen{};
        for (;;) {
            auto key = s.next_key();
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            std::size_t index = 0;
            while (index < N && (keys[index].empty() || keys[index] != **key)) ++index;
            if (index == N) {
                if (auto sk = s.skip(); !sk) return std::unexpected(sk.error());
                continue;
            }
            if (seen[index]) return std::unexpected(s.fail(fmt::format("duplicate field `{}`", keys[index])));
            seen[index] = true;
            if (auto err = read_field(s, index, out)) return std::unexpected(std::move(*err));
        }
        for (std::size_t i = 0; i < N; ++i)
            if (!seen[i] && !keys[i].empty() && !optional_at(i)) return std::unexpected(s.fail(fmt::format("missing field `{}`", keys[i])));
        return out;
    }

    static Decoded<R> read_array(Source& s) {
        if (auto b = s.begin_array(); !b) return std::unexpected(b.error());
        const auto& keys = row_keys<R>();
        R out{};
        std::size_t read = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (keys[i].empty()) continue;
            auto more = s.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) {
                std::size_t n = row_key_count<R>();
                return std::unexpected(s.fail(fmt::format("invalid length {}, expected struct {} with {} element{}", read,
                                                          RowForm<R>::name, n, n == 1 ? "" : "s")));
            }
            if (auto err = read_field(s, i, out)) return std::unexpected(std::move(*err));
            ++read;
        }
        auto more = s.next_element();
        if (!more) return std::unexpected(more.error());
        if (*more) return std::unexpected(s.surplus_elements());
        return out;
    }
};

//! Gives a row type its form (inside namespace korvu::records).
#define KORVU_ROW_FORM(Type, Case)                              \
    template <>                                                 \
    struct RowForm<::korvu::Type> {                             \
        static constexpr std::string_view name = #Type;         \
        static constexpr KeyCase keys = KeyCase::Case;          \
    };

}  // namespace korvu::records
