#pragma once
// One result row of a statement, read by column name. Every knowledge-base row
// type goes through here, so the rule lives in one place: a field reads the
// column whose name matches byte for byte, a NULL gives the empty value of the
// field's kind (empty text, 0, 0.0, or none for optional fields), and any other
// storage class is an error that names the column. Nothing is converted: an
// INTEGER never reads as REAL and a TEXT never reads as a number.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <tuple>

#include "common/result.hpp"

namespace korvu::sqlite {

class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
    //! A row whose statement's column names were read once for all its rows.
    Row(sqlite3_stmt* stmt, const std::vector<std::string>* names) : stmt_(stmt), names_(names) {}

    //! The index of the result column named exactly `name`.
    std::optional<int> column_index(std::string_view name) const;
    int column_count() const;

    //! Reads the column named `column` into `out` by the kind of `out`.
    Result<void> read(std::string_view column, std::string& out) const;
    Result<void> read(std::string_view column, std::optional<std::string>& out) const;
    Result<void> read(std::string_view column, std::int64_t& out) const;
    Result<void> read(std::string_view column, std::optional<std::int64_t>& out) const;
    Result<void> read(std::string_view column, double& out) const;
    Result<void> read(std::string_view column, std::optional<double>& out) const;

    //! Reads the column at `index`; errors name the column by its result name.
    template <class T>
    Result<void> read_at(int index, T& out) const {
        return read_index(index, out);
    }

    //! The value of `column` as T (one of the six field kinds).
    template <class T>
    Result<T> get(std::string_view column) const {
        T out{};
        KORVU_TRY_VOID(read(column, out));
        return out;
    }

private:
    Result<int> find(std::string_view column) const;
    Result<void> read_index(int index, std::string& out) const;
    Result<void> read_index(int index, std::optional<std::string>& out) const;
    Result<void> read_index(int index, std::int64_t& out) const;
    Result<void> read_index(int index, std::optional<std::int64_t>& out) const;
    Result<void> read_index(int index, double& out) const;
    Result<void> read_index(int index, std::optional<double>& out) const;

    sqlite3_stmt* stmt_;
    const std::vector<std::string>* names_ = nullptr;
};

//! Copies of the result column names of a stepped statement, in order (a
//! missing name is empty and matches nothing).
std::vector<std::string> column_names(sqlite3_stmt* stmt);

//! One field of a row type: the column it reads and the member it fills.
template <class C, class T>
struct Field {
    std::string_view column;
    T C::*member;
};

template <class C, class T>
constexpr Field<C, T> field(std::string_view column, T C::*member) {
    return Field<C, T>{column, member};
}

//! A field whose column name is the member's own name.
#define KORVU_FIELD(Type, member) ::korvu::sqlite::field(#member, &Type::member)

//! Builds R from a row by R::fields(), in order; the first failing field ends
//! the read and no partial record comes back.
template <class R>
Result<R> read_fields(const Row& row) {
    R out{};
    std::optional<Error> error;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fld) {
                if (error) return;
                if (auto r = row.read(fld.column, out.*(fld.member)); !r) error = std::move(r).error();
            };
            (one(f), ...);
        },
        R::fields());
    if (error) return fail(std::move(*error));
    return out;
}

//! The comma-separated column names of R, in field order ("run_id, goal, ...").
template <class R>
std::string column_list() {
    std::string out;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& fld) {
                if (!out.empty()) out += ", ";
                out += fld.column;
            };
            (one(f), ...);
        },
        R::fields());
    return out;
}

//! True when `bytes` is well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

}  // namespace korvu::sqlite
