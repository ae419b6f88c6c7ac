#pragma once
// JSON forms of knowledge-base rows. A row type's columns (its `fields()`
// table) give the keys in order, snake_case as stored or turned into
// camelCase (`sink_uri` → `sinkUri`); every key is always written, an absent
// value as null; JSON held as text stays a string. Reading back follows the
// decoding rules: every non-optional column is required.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "app/memory/rows/all_rows.hpp"
#include "app/records/json_writer.hpp"
#include "app/records/record.hpp"

namespace korvu::records {

enum class KeyCase { Snake, Camel };

//! Specialised per row type: `static constexpr std::string_view name` (as in
//! "struct {name}") and `static constexpr KeyCase keys`.
template <class R>
struct RowForm;

template <class R>
concept HasRowForm = requires {
    RowForm<R>::name;
    RowForm<R>::keys;
    R::fields();
};

//! "sink_uri" → "sinkUri"; a text without underscores is unchanged.
std::string camel_key(std::string_view column);

template <HasRowForm R>
const std::vector<std::string>& row_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        std::apply([&](const auto&... f) {
            ((out.push_back(RowForm<R>::keys == KeyCase::Camel ? camel_key(f.column) : std::string(f.column))), ...);
        }, R::fields());
        return out;
    }();
    return keys;
}

template <class R>
    requires HasRowForm<R>
struct Encoder<R> {
    static Json encode(const R& row) {
        Json out = Json::object();
        const auto& keys = row_keys<R>();
        std::size_t i = 0;
        std::apply([&](const auto&... f) {
            ((out[keys[i++]] = Encoder<std::decay_t<decltype(row.*(f.member))>>::encode(row.*(f.member))), ...);
        }, R::fields());
        return out;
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
            while (index < N && keys[index] != **key) ++index;
            if (index == N) {
                if (auto sk = s.skip(); !sk) return std::unexpected(sk.error());
                continue;
            }
            if (seen[index]) return std::unexpected(s.fail(fmt::format("duplicate field `{}`", keys[index])));
            seen[index] = true;
            if (auto err = read_field(s, index, out)) return std::unexpected(std::move(*err));
        }
        for (std::size_t i = 0; i < N; ++i)
            if (!seen[i] && !optional_at(i)) return std::unexpected(s.fail(fmt::format("missing field `{}`", keys[i])));
        return out;
    }

    static Decoded<R> read_array(Source& s) {
        if (auto b = s.begin_array(); !b) return std::unexpected(b.error());
        R out{};
        for (std::size_t i = 0; i < N; ++i) {
            auto more = s.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more)
                return std::unexpected(s.fail(fmt::format("invalid length {}, expected struct {} with {} element{}", i,
                                                          RowForm<R>::name, N, N == 1 ? "" : "s")));
            if (auto err = read_field(s, i, out)) return std::unexpected(std::move(*err));
        }
        auto more = s.next_element();
        if (!more) return std::unexpected(more.error());
        if (*more) return std::unexpected(s.surplus_elements());
        return out;
    }
};

#define KORVU_ROW_FORM(Type, Case)                              \
    template <>                                                 \
    struct RowForm<::korvu::Type> {                             \
        static constexpr std::string_view name = #Type;         \
        static constexpr KeyCase keys = KeyCase::Case;          \
    };

// Catalog, publishing and lineage rows.
KORVU_ROW_FORM(CatalogDatasetRow, Camel)
KORVU_ROW_FORM(PublishedAssetRow, Snake)
KORVU_ROW_FORM(CatalogSnapshotRow, Camel)
KORVU_ROW_FORM(CatalogZonePromotionRow, Camel)
KORVU_ROW_FORM(SinkProfileRow, Camel)
KORVU_ROW_FORM(IngestRegistrationRow, Snake)

#undef KORVU_ROW_FORM

//! The pretty form of a catalog dataset (the text of the `describe_dataset` tool).
inline std::string catalog_dataset_pretty(const CatalogDatasetRow& row) { return to_json_text_pretty(encode(row)); }

}  // namespace korvu::records
