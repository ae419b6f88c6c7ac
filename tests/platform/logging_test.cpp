#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/platform/logging.hpp"

namespace korvu {
namespace {

TEST(LogFilter, DefaultFilterKeepsTheAppAtInfoAndLibrariesAtWarn) {
    auto f = LogFilter::default_filter();
    EXPECT_TRUE(f.enabled("korvu_desktop_lib", LogLevel::Info));
    EXPECT_FALSE(f.enabled("korvu_desktop::commands", LogLevel::Debug));
    EXPECT_TRUE(f.enabled("korvu_index::sketch", LogLevel::Info));
    for (const char* lib : {"webview::window", "sqlite::pool", "http_client", "http::server"}) {
        EXPECT_FALSE(f.enabled(lib, LogLevel::Info)) << lib;
        EXPECT_TRUE(f.enabled(lib, LogLevel::Warn)) << lib;
    }
    EXPECT_TRUE(f.enabled("anything_else", LogLevel::Info));
    EXPECT_FALSE(f.enabled("anything_else", LogLevel::Debug));
}

TEST(LogFilter, ParsesDirectives) {
    struct Case {
        const char* text;
        const char* target;
        LogLevel level;
        bool enabled;
    };
    const Case cases[] = {
        {"debug", "webview::window", LogLevel::Debug, true},
        {"debug", "sqlite", LogLevel::Debug, true},
        {"debug", "x", LogLevel::Trace, false},
        {"warn,korvu_desktop=trace", "korvu_desktop::x", LogLevel::Trace, true},
        {"warn,korvu_desktop=trace", "other", LogLevel::Info, false},
        // The longest matching prefix decides.
        {"info,webview=warn,webview::window=debug", "webview::window", LogLevel::Debug, true},
        {"info,webview=warn,webview::window=debug", "webview::serve", LogLevel::Info, false},
        {"info,x=off", "x", LogLevel::Error, false},
        {" INFO , x = DEBUG ,", "x", LogLevel::Debug, true},
    };
    for (const auto& c : cases) {
        auto f = LogFilter::parse(c.text);
        ASSERT_TRUE(f) << c.text;
        EXPECT_EQ(f->enabled(c.target, c.level), c.enabled) << c.text << " / " << c.target;
    }
}

TEST(LogFilter, AnyBadDirectiveRejectsTheWholeText) {
    for (const char* bad : {"", ",", "verbose", "info,x=loud", "info,=debug", "info,a b=debug", "x=", "korvu_desktop"}) {
        EXPECT_FALSE(LogFilter::parse(bad)) << '"' << bad << '"';
    }
}

// The lines the process logger writes to standard output while `body` runs,
// keeping only those of `target` (workers started by other tests may log too).
template <class F>
std::vector<std::string> captured_lines(std::string_view target, F body) {
    init_logging();
    testing::internal::CaptureStdout();
    body();
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    const std::string mark = std::string(" ") + std::string(target) + ": ";
    for (std::string line; std::getline(out, line);) {
        if (line.find(mark) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

TEST(Logging, SecretsInAMessageNeverReachTheOutput) {
    const std::string token(48, 'k');
    auto lines = captured_lines("redact_probe", [&] {
        log_event(LogLevel::Error, "redact_probe", "connect failed: host=db password=hunter2 sslmode=require");
        KORVU_LOG_ERROR("redact_probe", "open {} failed", "postgres://alice:s3cr3tpw@db.example:5432/sales");
        log_event(LogLevel::Warn, "redact_probe", "bearer " + token + " rejected");
    });
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_NE(line.find("[REDACTED]"), std::string::npos) << line;
        for (const auto& secret : {std::string("hunter2"), std::string("s3cr3tpw"), token}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
    // Only the secret goes: the rest of each message, the URL's user included, stays.
    EXPECT_NE(lines[0].find("redact_probe: connect failed: host=db password="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" sslmode=require"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("postgres://alice:"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("@db.example:5432/sales failed"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("redact_probe: bearer [REDACTED] rejected"), std::string::npos) << lines[2];
}

TEST(Logging, AnOrdinaryLineKeepsItsFormat) {
    auto lines = captured_lines("plain_probe", [] {
        log_event(LogLevel::Info, "plain_probe", "opened 3 tables in C:/data, key columns: id, user_id (12 ms)");
    });
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    // "<UTC time> <level> <thread> <target>: <message>"
    ASSERT_GT(line.size(), 24u);
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], 'T');
    EXPECT_NE(line.find("Z  info "), std::string::npos) << line;
    const std::string tail = " plain_probe: opened 3 tables in C:/data, key columns: id, user_id (12 ms)";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
}

}  // namespace
}  // namespace korvu
