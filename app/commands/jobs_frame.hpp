#pragma once
// What the commands that keep jobs, pipelines, governance and BI assets share:
// the knowledge-base handle with each command's not-initialized text, and the
// `limit` of a list. Arguments are read before the handle, so a bad argument
// answers before anything is read or written; a failure answers its
// outermost message (the dispatcher's rule).
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "app/dispatch/command.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/records/record.hpp"
#include "common/result.hpp"

namespace korvu::jobs {

inline constexpr std::string_view kNoDatabase = "Database not initialized";

//! The handle copied out of its slot, which is let go at once: no body holds
//! the slot while its statements run, so commands never wait on each other
//! for it (the pool and SQLite order their writes). `not_open` while empty.
Result<std::shared_ptr<KnowledgeBase>> knowledge_base(Context& ctx, std::string_view not_open = kNoDatabase);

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
        auto kb = KORVU_TRY(knowledge_base(ctx));
        return records::encode(KORVU_TRY(List(*kb, limit)));
    };
}

}  // namespace korvu::jobs
