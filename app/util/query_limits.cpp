/*
 * Holds the limits on running a query and the records that report its outcome. Limits come from
 * the environment with defaults and ceilings, and apply_result_caps cuts a result to the row and
 * byte caps it is given. Failures become a code, category and retry flag, which the job's JSON
 * carries beside the result, its truncation reason and its timings.
 */
#include "app/util/query_limits.hpp"

#include <unicode/utf8.h>

#include <chrono>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {
namespace {

bool valid_utf8(std::string_view s) {
    int32_t i = 0, n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        // U8_NEXT moves i past the sequence it reads and sets c negative when that sequence is
        // ill-formed.
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

// Writes a missing value as null, so the key stays in the object whether or not the value is set.
template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// Measures one row as its compact JSON array text, written by the same writer
// that answers the page (so "1e-6" counts 4 bytes, not the 5 of "1e-06"), into
// a reused buffer so that the row itself is never copied.
std::uint64_t row_bytes(const std::vector<Json>& row, std::string& scratch) {
    try {
        scratch.clear();
        scratch += '[';
        // Brackets and commas count too: a row of 1 and "a" is [1,"a"], 7 bytes.
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) scratch += ',';
            append_json_value(scratch, row[i]);
        }
        scratch += ']';
        return scratch.size();
    } catch (...) {
        // A row that cannot be written adds nothing to the total, so it does not by itself exceed
        // the byte cap.
        return 0;
    }
}

}  // namespace

// An unset, non-UTF-8 or unparsable value gives the fallback, which is not itself checked against
// max. Zero is raised to 1, so a variable cannot set a limit of nothing, and larger values are
// lowered to max: 250000 for the row cap becomes 100000.
std::uint64_t env_u64_capped(const char* name, std::uint64_t fallback, std::uint64_t max) {
    const char* raw = std::getenv(name);
    if (raw == nullptr || !valid_utf8(raw)) return fallback;
    auto parsed = parse_unsigned_decimal(raw);
    if (!parsed) return fallback;
    if (*parsed == 0) return 1;
    return *parsed > max ? max : *parsed;
}

// The environment is read again on each call. Time is in milliseconds, 30 seconds by default and 5
// minutes at most; the byte cap is 5 MiB by default and 50 MiB at most.
QueryLimits query_limits_from_env() {
    QueryLimits limits;
    limits.timeout_ms = env_u64_capped(kQueryTimeoutVar, 30'000, 300'000);
    limits.row_cap = env_u64_capped(kQueryRowCapVar, 10'000, 100'000);
    limits.byte_cap = env_u64_capped(kQueryByteCapVar, 5'242'880, 52'428'800);
    return limits;
}

// Keeps the longest run of leading rows that fits both caps. With a byte cap of 10 and rows of 4,
// 5 and 3 bytes, the totals are 4, 9 and 12, so two rows stay and the reason names 9 bytes. Rows
// after the first overflow are dropped even if they are small, and a first row over the cap leaves
// no rows.
CappedRows apply_result_caps(std::vector<std::vector<Json>> rows, std::uint64_t row_cap, std::uint64_t byte_cap) {
    CappedRows out;
    // Taken before the resize below, because truncated compares the kept count with the original
    // one.
    const std::size_t returned = rows.size();
    std::string scratch;
    scratch.reserve(128);
    std::uint64_t total = 0, kept_total = 0;
    bool byte_overflow = false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size() && i < row_cap; ++i) {
        std::uint64_t len = row_bytes(rows[i], scratch);
        // The sum stops at the largest 64-bit value instead of wrapping, as a wrapped total would
        // look small and pass the cap.
        total = (total > std::numeric_limits<std::uint64_t>::max() - len) ? std::numeric_limits<std::uint64_t>::max()
                                                                          : total + len;
        if (total > byte_cap) {
            byte_overflow = true;
            break;
        }
        // Updated only after the cap test, so the reason reports the bytes kept, without the row
        // that overflowed.
        kept_total = total;
        ++kept;
    }
    rows.resize(kept);  // releases the dropped rows
    out.rows = std::move(rows);
    out.truncated = kept < returned;
    if (out.truncated) {
        out.truncation_reason = byte_overflow
                                    ? fmt::format("Result truncated at {} bytes (cap {} bytes).", kept_total, byte_cap)
                                    : fmt::format("Result truncated to {} rows (cap {} rows).", kept, row_cap);
    }
    return out;
}

Json QueryExecutionErrorInfo::to_json() const {
    Json j = Json::object();
    j["code"] = code;
    j["category"] = category;
    j["message"] = message;
    j["retryable"] = retryable;
    return j;
}

// Matches on lower-cased text but keeps the message as given. Order decides mixed messages:
// "canceling statement due to timeout" holds both words and becomes query_timeout, which is
// retryable, whereas a cancellation is not. Text that matches nothing is an engine failure marked
// retryable.
QueryExecutionErrorInfo classify_query_error(std::string_view message) {
    const std::string lower = unicode_lower(message);
    auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
    QueryExecutionErrorInfo info;
    info.message = std::string(message);
    if (has("timeout") || has("timed out")) {
        info.code = "query_timeout", info.category = "timeout", info.retryable = true;
    } else if (has("cancel")) {
        info.code = "query_canceled", info.category = "cancellation", info.retryable = false;
    } else if (has("stale analytical session")) {
        info.code = "stale_session", info.category = "session", info.retryable = true;
    } else {
        info.code = "query_execution_failed", info.category = "engine", info.retryable = true;
    }
    return info;
}

QueryExecutionErrorInfo query_timeout_error(std::uint64_t timeout_ms) {
    // Code, category and retry flag equal those of the timeout branch above, and the wording
    // contains "timed out", so classifying this message again gives the same result.
    return {"query_timeout", "timeout",
            fmt::format("Query timed out after {}ms. Refine the query or increase timeout.", timeout_ms), true};
}

std::string sql_preview(std::string_view sql) {
    // Whitespace is collapsed first, so indentation does not use up the 240 characters.
    std::string collapsed = collapse_unicode_ws(sql);
    return std::string(take_chars(collapsed, 240));
}

std::int64_t now_unix_ms() {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    // A clock set before the epoch gives 0, not a negative time.
    if (since.count() < 0) return 0;
    return duration_cast<milliseconds>(since).count();
}

// The full job record. Values not yet known are written as null, so readers find the same keys at
// every stage of the job.
Json QueryExecutionJob::to_json() const {
    Json j = Json::object();
    j["job_id"] = job_id;
    j["sql"] = sql;
    j["status"] = status;
    j["created_at_ms"] = created_at_ms;
    j["started_at_ms"] = opt(started_at_ms);
    j["finished_at_ms"] = opt(finished_at_ms);
    j["cancel_requested"] = cancel_requested;
    j["error"] = opt(error);
    j["error_info"] = error_info ? error_info->to_json() : Json(nullptr);
    j["result"] = result ? *result : Json(nullptr);
    j["result_truncated"] = result_truncated;
    j["truncation_reason"] = opt(truncation_reason);
    j["queue_wait_ms"] = opt(queue_wait_ms);
    j["execution_ms"] = opt(execution_ms);
    j["total_duration_ms"] = opt(total_duration_ms);
    j["session_epoch"] = session_epoch;
    return j;
}

// The same values as to_json without the SQL text, the three timestamps and cancel_requested. The
// two lists are kept by hand, so a new outcome field has to be added to both.
Json QueryExecutionJob::result_json() const {
    Json j = Json::object();
    j["job_id"] = job_id;
    j["status"] = status;
    j["result"] = result ? *result : Json(nullptr);
    j["error"] = opt(error);
    j["error_info"] = error_info ? error_info->to_json() : Json(nullptr);
    j["result_truncated"] = result_truncated;
    j["truncation_reason"] = opt(truncation_reason);
    j["queue_wait_ms"] = opt(queue_wait_ms);
    j["execution_ms"] = opt(execution_ms);
    j["total_duration_ms"] = opt(total_duration_ms);
    j["session_epoch"] = session_epoch;
    return j;
}

}  // namespace korvu
