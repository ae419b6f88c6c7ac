/*
 * Decides which log events are wanted and writes events to standard output with secrets hidden.
 * `init_logging` runs its setup once: it reads the filter from KORVUDB_LOG and builds a logger
 * whose sink redacts each message before a colour console sink formats it. `log_enabled` and
 * `log_event` share that state but are independent: `log_event` does not consult the filter, so a
 * caller has to ask `log_enabled` itself. Before setup, `log_enabled` answers from the default
 * filter and `log_event` drops the message.
 */
#include "app/platform/logging.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "app/dispatch/runtime.hpp"
#include "app/util/redaction.hpp"

namespace korvu {

namespace {

// Case is ignored, so "WARN" gives Warn, but the word must match whole: "warning" and an empty
// word give no value.
std::optional<LogLevel> parse_level(std::string_view word) {
    std::string w;
    for (char c : word) w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (w == "trace") return LogLevel::Trace;
    if (w == "debug") return LogLevel::Debug;
    if (w == "info") return LogLevel::Info;
    if (w == "warn") return LogLevel::Warn;
    if (w == "error") return LogLevel::Error;
    if (w == "off") return LogLevel::Off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        // The cast matters because `std::isalnum` is undefined for negative values, which a plain
        // char can hold for non-ASCII bytes.
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.')) return false;
    }
    return true;
}

// Driver and client errors often quote the connection string or token the user
// typed, and log calls pass them through as they are; so the one sink every
// line goes through hides secrets in the message before anything is written.
// Time stamp and level come from the pattern and stay as they are.
class RedactingSink final : public spdlog::sinks::sink {
public:
    explicit RedactingSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}

    void log(const spdlog::details::log_msg& msg) override {
        const std::string text = redact_secrets(std::string_view(msg.payload.data(), msg.payload.size()));
        // The copy keeps level and time. Its payload only points into `text`, which therefore has
        // to outlive the inner call.
        spdlog::details::log_msg copy = msg;
        copy.payload = spdlog::string_view_t(text.data(), text.size());
        inner_->log(copy);
    }
    void flush() override { inner_->flush(); }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    // The inner sink does the formatting, so a pattern set on the logger takes effect only if it
    // is passed on.
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }

private:
    std::shared_ptr<spdlog::sinks::sink> inner_;
};

struct Logger {
    LogFilter filter = LogFilter::default_filter();
    std::shared_ptr<spdlog::logger> sink_logger;
};

Logger& logger() {
    // Never deleted, so code that logs during static destruction still finds it.
    static Logger* l = new Logger();
    return *l;
}

std::once_flag g_init_once;

}  // namespace

// Reads comma-separated parts, each a bare level or `target=level`. "info, db=debug" sets the
// fallback to Info and adds the prefix "db" at Debug. Empty parts are skipped, a later bare level
// replaces an earlier one, and a single bad part rejects the whole text.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
    LogFilter f;
    bool any = false;
    while (true) {
        auto comma = text.find(',');
        auto part = trim(text.substr(0, comma));
        if (!part.empty()) {
            any = true;
            auto eq = part.find('=');
            if (eq == std::string_view::npos) {
                auto level = parse_level(part);
                if (!level) return std::nullopt;
                f.fallback_ = *level;
            } else {
                auto target = trim(part.substr(0, eq));
                auto level = parse_level(trim(part.substr(eq + 1)));
                if (!level || !valid_target(target)) return std::nullopt;
                f.targets_.emplace_back(std::string(target), *level);
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Text with no parts, such as "" or " , ", is no filter at all.
    if (!any) return std::nullopt;
    return f;
}

// `kDefaultText` must parse, since the result is dereferenced unchecked.
LogFilter LogFilter::default_filter() { return *parse(kDefaultText); }

bool LogFilter::enabled(std::string_view target, LogLevel level) const {
    LogLevel threshold = fallback_;
    std::size_t best = 0;
    bool matched = false;
    for (const auto& [prefix, lvl] : targets_) {
        // The longest matching prefix wins, and on equal length the later one. With
        // "db=warn,db::pool=debug" the target "db::pool::x" gets Debug. The match is plain text,
        // so "db" also covers "dbx".
        if (target.starts_with(prefix) && (!matched || prefix.size() >= best)) {
            best = prefix.size();
            threshold = lvl;
            matched = true;
        }
    }
    return threshold != LogLevel::Off && level >= threshold;
}

void init_logging() {
    std::call_once(g_init_once, [] {
        auto& l = logger();
        if (const char* env = std::getenv("KORVUDB_LOG")) {
            // Text that does not parse leaves the default filter in place.
            if (auto parsed = LogFilter::parse(env)) l.filter = *parsed;
        }
        const char* no_color = std::getenv("NO_COLOR");
        // An empty NO_COLOR counts as unset.
        auto mode = (no_color && *no_color) ? spdlog::color_mode::never : spdlog::color_mode::automatic;
        auto out = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
        auto sink = std::make_shared<RedactingSink>(std::move(out));
        l.sink_logger = std::make_shared<spdlog::logger>("korvu", sink);
        // The "Z" is literal text, true only because the time is rendered in UTC; the default is
        // local time.
        l.sink_logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
        // spdlog's own default level is info, which would drop trace and debug events that the
        // filter admits.
        l.sink_logger->set_level(spdlog::level::trace);
        l.sink_logger->flush_on(spdlog::level::trace);
    });
}

bool log_enabled(std::string_view target, LogLevel level) { return logger().filter.enabled(target, level); }

void log_event(LogLevel level, std::string_view target, std::string_view message) {
    auto& l = logger();
    if (!l.sink_logger) return;
    // Indexed by the numeric value of `LogLevel`, so the order here must follow that enum.
    static const spdlog::level::level_enum map[] = {spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
                                                    spdlog::level::warn, spdlog::level::err, spdlog::level::off};
    // `message` is an argument, not the format string, so braces inside it are printed as they
    // are.
    l.sink_logger->log(map[static_cast<int>(level)], "{} {}: {}", current_thread_name(), target, message);
}

}  // namespace korvu
