#pragma once
// Process logging. A filter is a comma-separated list of directives: a bare
// level sets the level of every target no other directive names; "target=level"
// sets the level of targets that begin with "target" (the longest such prefix
// wins). Lines go to standard output through spdlog.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace korvu {

enum class LogLevel { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

class LogFilter {
public:
    //! No value when any directive does not parse.
    static std::optional<LogFilter> parse(std::string_view text);
    static LogFilter default_filter();
    static constexpr const char* kDefaultText =
        "info,korvu_desktop=info,korvu_index=info,webview=warn,sqlite=warn,http_client=warn,http=warn";

    bool enabled(std::string_view target, LogLevel level) const;

private:
    LogLevel fallback_ = LogLevel::Error;  // with no bare level, only errors pass
    std::vector<std::pair<std::string, LogLevel>> targets_;
};

//! Installs the process logger: filter from KORVUDB_LOG (or the default when it
//! is unset or does not parse), colours unless NO_COLOR is non-empty. Safe to
//! call twice; the second call changes nothing.
void init_logging();

bool log_enabled(std::string_view target, LogLevel level);
void log_event(LogLevel level, std::string_view target, std::string_view message);

template <class... A>
void log_at(LogLevel level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    if (log_enabled(target, level)) log_event(level, target, fmt::format(f, std::forward<A>(args)...));
}
#define KORVU_LOG_INFO(target, ...) ::korvu::log_at(::korvu::LogLevel::Info, target, __VA_ARGS__)
#define KORVU_LOG_WARN(target, ...) ::korvu::log_at(::korvu::LogLevel::Warn, target, __VA_ARGS__)
#define KORVU_LOG_ERROR(target, ...) ::korvu::log_at(::korvu::LogLevel::Error, target, __VA_ARGS__)
#define KORVU_LOG_DEBUG(target, ...) ::korvu::log_at(::korvu::LogLevel::Debug, target, __VA_ARGS__)
#define KORVU_LOG_TRACE(target, ...) ::korvu::log_at(::korvu::LogLevel::Trace, target, __VA_ARGS__)

}  // namespace korvu
