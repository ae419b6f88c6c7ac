#pragma once
// The text of date and time cells, the same from every engine and result path:
// DATE "YYYY-MM-DD", TIME "HH:MM:SS[.ffffff]", TIMESTAMP "YYYY-MM-DD HH:MM:SS[.ffffff]",
// zone-aware values with their offset ("+00:00"). A fraction is written only when
// it is not zero, with all its digits (6 for microseconds, 9 for nanoseconds).
// Years before 1 read as the embedded engine writes them: the year counted back
// from 1 BC and " (BC)" after the date; the infinite values as "infinity" / "-infinity".
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvu {

//! Days since 1970-01-01.
void append_date_text(std::string& out, std::int32_t days);
//! Microseconds (or nanoseconds) since midnight.
void append_time_text(std::string& out, std::int64_t micros);
void append_time_ns_text(std::string& out, std::int64_t nanos);
//! Microseconds since midnight and the zone's offset east of UTC in seconds.
void append_time_tz_text(std::string& out, std::int64_t micros, std::int32_t offset_seconds);

enum class TimestampUnit { Second, Milli, Micro, Nano };
//! A count of `unit` since 1970-01-01 00:00:00; `utc_offset` adds "+00:00"
//! (zone-aware values are kept in UTC).
void append_timestamp_text(std::string& out, std::int64_t value, TimestampUnit unit, bool utc_offset = false);

// The same texts at a raw cursor, each returning the end of what it wrote;
// none is longer than kTemporalTextBound.
constexpr std::size_t kTemporalTextBound = 64;
char* write_date_text(char* at, std::int32_t days);
char* write_time_text(char* at, std::int64_t micros);
char* write_time_ns_text(char* at, std::int64_t nanos);
char* write_time_tz_text(char* at, std::int64_t micros, std::int32_t offset_seconds);
char* write_timestamp_text(char* at, std::int64_t value, TimestampUnit unit, bool utc_offset = false);

std::string date_text(std::int32_t days);
std::string timestamp_text(std::int64_t value, TimestampUnit unit, bool utc_offset = false);

}  // namespace korvu
