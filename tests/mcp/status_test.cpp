// mcp_server_status through the dispatcher: from the port setting while no
// server listens, from the bound port while one does.
#include <gtest/gtest.h>

#include <thread>

#include "app/mcp/http_server.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

// Each test reaches the command through the fixture's value() helper, so the answer is checked as
// a client of the dispatcher would get it.
class McpStatus : public testsupport::CommandFixture {};

// Must match the status text character for character, indentation included, because the snippet is
// compared as a string and not parsed.
std::string snippet(const std::string& url) {
    return "{\n  \"mcpServers\": {\n    \"korvudb\": {\n      \"url\": \"" + url + "\"\n    }\n  }\n}";
}

TEST_F(McpStatus, NotListeningAnswersTheConfiguredPort) {
    struct Case { std::optional<std::string> env; int port; };
    // An unset, malformed or too large setting gives 53180: "70000" is above 65535 and "80a" has a
    // trailing letter. "+8080" passes as 8080, and "0" is kept as 0.
    for (const auto& c : std::vector<Case>{{std::nullopt, 53180}, {"8080", 8080}, {"+8080", 8080}, {"70000", 53180},
                                           {"-1", 53180}, {"80a", 53180}, {"", 53180}, {"80 80", 53180}, {"0", 0}}) {
        // Set anew for each case after the fixture exists, so the command has to read the variable
        // when it is called.
        testsupport::ScopedEnv env("KORVUDB_MCP_PORT", c.env);
        Json s = value("mcp_server_status");
        const std::string url = "http://127.0.0.1:" + std::to_string(c.port) + "/mcp";
        EXPECT_EQ(s.dump(), Json({{"running", false}, {"url", url}, {"port", c.port},
                                  {"claude_desktop_config_snippet", snippet(url)}})
                                .dump())
            << c.env.value_or("<unset>");
    }
}

TEST_F(McpStatus, ListeningAnswersTheBoundPort) {
    // Port 0 lets the system pick a free port, so a fixed one cannot clash.
    testsupport::ScopedEnv env("KORVUDB_MCP_PORT", "0");
    mcp::start_mcp_http_server(app_->kb, app_->engine);
    while (!mcp::mcp_listening_port()) std::this_thread::yield();
    // Read only after the loop above has seen a value, since the port may not be bound yet when
    // the start call returns.
    const int port = *mcp::mcp_listening_port();
    EXPECT_NE(port, 0);
    Json s = value("mcp_server_status");
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["port"], port);
    EXPECT_EQ(s["url"], "http://127.0.0.1:" + std::to_string(port) + "/mcp");
}

}  // namespace
}  // namespace korvu
