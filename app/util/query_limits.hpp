#pragma once
// The three limits every user query runs under (time-out, row cap, byte cap),
// cutting a finished result down to them, classifying a failed query's text, and
// the records of queued query jobs that the page polls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace korvu {

inline constexpr const char* kQueryTimeoutVar = "KORVUDB_QUERY_TIMEOUT_MS";
inline constexpr const char* kQueryRowCapVar = "KORVUDB_QUERY_ROW_CAP";
inline constexpr const char* kQueryByteCapVar = "KORVUDB_QUERY_BYTE_CAP";

struct QueryLimits {
    std::uint64_t timeout_ms = 30'000;
    std::uint64_t row_cap = 10'000;
    std::uint64_t byte_cap = 5'242'880;
};

//! Read anew at every call; a bad value falls back to its default.
QueryLimits query_limits_from_env();
//! One variable: unset, non-UTF-8 or not "[+]digits" gives `fallback`; 0 gives 1;
//! above `max` gives `max`.
std::uint64_t env_u64_capped(const char* name, std::uint64_t fallback, std::uint64_t max);

//! The rows of a result after the caps. Callers put `rows` back into their
//! QueryResult and set its row_count to rows.size().
struct CappedRows {
    std::vector<std::vector<Json>> rows;
    bool truncated = false;
    std::optional<std::string> truncation_reason;
};

//! Keeps rows in order while their compact-JSON byte total stays within
//! `byte_cap`, and at most `row_cap` of them; never measures past either cap.
CappedRows apply_result_caps(std::vector<std::vector<Json>> rows, std::uint64_t row_cap, std::uint64_t byte_cap);

struct QueryExecutionErrorInfo {
    std::string code;
    std::string category;
    std::string message;  //!< the error text exactly as passed in
    bool retryable = true;

    Json to_json() const;
};

QueryExecutionErrorInfo classify_query_error(std::string_view message);
//! The record a caller builds itself when its time-out fires first.
QueryExecutionErrorInfo query_timeout_error(std::uint64_t timeout_ms);

//! Whitespace runs collapsed to one blank, then the first 240 characters.
std::string sql_preview(std::string_view sql);

//! Unix milliseconds; 0 before 1970.
std::int64_t now_unix_ms();

//! One queued query. `result` holds the JSON form of the capped QueryResult.
struct QueryExecutionJob {
    std::string job_id;
    std::string sql;
    std::string status;
    std::int64_t created_at_ms = 0;
    std::optional<std::int64_t> started_at_ms;
    std::optional<std::int64_t> finished_at_ms;
    bool cancel_requested = false;
    std::optional<std::string> error;
    std::optional<QueryExecutionErrorInfo> error_info;
    std::optional<Json> result;
    bool result_truncated = false;
    std::optional<std::string> truncation_reason;
    std::optional<std::int64_t> queue_wait_ms;
    std::optional<std::int64_t> execution_ms;
    std::optional<std::int64_t> total_duration_ms;
    std::uint64_t session_epoch = 0;
    //! The SQL was written by a model, not typed by a person: it runs as the
    //! engine's read-only run. Not part of the job's answer form.
    bool read_only = false;

    Json to_json() const;
    //! The answer of get_query_execution_result for this job.
    Json result_json() const;
};

}  // namespace korvu
