#pragma once
// The shapes many stores share: an upsert whose write and read-back of the
// row it left run in one write transaction, so the answer is this write's row
// and no other command's; and a delete by one key.
#include <optional>
#include <string_view>
#include <utility>

#include "app/memory/knowledge_base.hpp"
#include "common/result.hpp"

namespace korvu {

//! Runs `write_sql` with `params`, then `read_sql` with `id`. None when the
//! read-back finds no row; the write is committed either way.
template <class Row, class... P>
Result<std::optional<Row>> write_and_read_back(const KnowledgeBase& kb, std::string_view write_sql,
                                               std::string_view read_sql, std::string_view id, const P&... params) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<std::optional<Row>> {
        KORVU_TRY(c.execute(write_sql, params...));
        return c.query_optional<Row>(read_sql, id);
    });
}

//! The row of a read-back, or `missing` when there was none.
template <class Row>
Result<Row> expect_row(Result<std::optional<Row>> row, Error missing) {
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::unexpected(std::move(missing));
    return std::move(**row);
}

//! Runs a delete by one key; true when a row went.
inline Result<bool> delete_where(const KnowledgeBase& kb, std::string_view sql, std::string_view id) {
    auto conn = KORVU_TRY(kb.connection());
    return KORVU_TRY(conn->execute(sql, id)) > 0;
}

}  // namespace korvu
