#pragma once
// What the commands that keep jobs, pipelines, governance and BI assets share:
// the `limit` of a list. Their knowledge-base handle is `require_kb`'s copy
// (answering "Database not initialized"): no body holds the slot while its
// statements run, so commands never wait on each other for it (the pool and
// SQLite order their writes). Arguments are read before the handle, so a bad
// argument answers before anything is read or written; a failure answers its
// outermost message (the dispatcher's rule).
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "app/dispatch/command.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/records/record.hpp"
#include "common/result.hpp"
#include "app/state/app_state.hpp"

namespace korvu::jobs {

//! A list's `limit`: a signed 64-bit integer; absent or null gives `fallback`.
Result<std::int64_t> limit_arg(const Args& args, std::int64_t fallback);
//! As above, brought into `lo`..`hi`.
Result<std::int64_t> limit_arg(const Args& args, std::int64_t fallback, std::int64_t lo, std::int64_t hi);

//! The body of a list read by `List(kb, limit)` under `limit` (default
//! `fallback`, brought into `lo`..`hi`), answered in the rows' JSON form.
template <auto List>
CommandBody listing(std::int64_t fallback, std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                    std::int64_t hi = std::numeric_limits<std::int64_t>::max()) {
    return [fallback, lo, hi](Context& ctx, const Args& args) -> Result<Json> {
        auto limit = KORVU_TRY(limit_arg(args, fallback, lo, hi));
        auto kb = KORVU_TRY(require_kb(*ctx.app, KbMissing::database));
        return records::encode(KORVU_TRY(List(*kb, limit)));
    };
}

}  // namespace korvu::jobs
