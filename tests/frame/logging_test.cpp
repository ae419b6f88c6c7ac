/*
 * Tests the log filter, which decides from a target name and a level whether a record is kept. The
 * cases cover the built-in default, directive lists made of bare levels and target=level pairs,
 * and texts that must be refused. No logger is set up; the filter is asked directly.
 */
#include <gtest/gtest.h>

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
    // In the webview cases webview::window matches two prefixes and takes debug from the longer
    // one, while webview::serve matches only webview=warn, so Info is refused. The last case shows
    // that letter case, blanks and a trailing comma do not matter.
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

// A bare word must be a level, so a target name alone is refused. Text that holds no directive at
// all is refused as well.
TEST(LogFilter, AnyBadDirectiveRejectsTheWholeText) {
    for (const char* bad : {"", ",", "verbose", "info,x=loud", "info,=debug", "info,a b=debug", "x=", "korvu_desktop"}) {
        EXPECT_FALSE(LogFilter::parse(bad)) << '"' << bad << '"';
    }
}

}  // namespace
}  // namespace korvu
