// The shared frame of the jobs, pipelines, governance and BI commands.
#include "app/commands/jobs_frame.hpp"

#include <algorithm>
#include <string>

#include "app/state/app_state.hpp"

namespace korvu::jobs {

Result<std::int64_t> limit_arg(const Args& args, std::int64_t fallback) {
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    return limit.value_or(fallback);
}

Result<std::int64_t> limit_arg(const Args& args, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
    return std::clamp(KORVU_TRY(limit_arg(args, fallback)), lo, hi);
}

}  // namespace korvu::jobs
