// The WebHDFS probe through the dispatcher against a loopback name node: the
// switch read exactly, the URL built from base and path, statuses answered
// from the head alone, and a peer that never answers.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/loopback_server.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace korvu {
namespace {

using testsupport::ScopedEnv;

// Keeps a name node that records what it was asked. Requests are noted in the server's handler
// while the test body reads them, so `seen_` is touched only under `mu_`.
class HdfsProbe : public testsupport::CommandFixture {
protected:
    HdfsProbe() {
        auto& s = node_.server();
        // The route is set before `start()`, so the first probe already finds it. The captured
        // group is the part of the path after /webhdfs/v1/, and it chooses the answer: 404, an
        // endless body, or an empty listing.
        s.Get(R"(/webhdfs/v1/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard l(mu_);
                // The raw target keeps the query string, which lets a test compare
                // "?op=LISTSTATUS" along with the path.
                seen_.push_back(req.target);
            }
            const std::string path = req.matches[1];
            if (path == "missing") {
                res.status = 404;
                res.set_content(R"({"RemoteException":{"exception":"FileNotFoundException"}})", "application/json");
            } else if (path == "huge") {
                // A listing that never ends: only a probe that stops at the head answers.
                res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
                    const std::string chunk(64 * 1024, ' ');
                    // `write` reports false once the client has gone, and returning that ends the
                    // otherwise endless body.
                    return sink.write(chunk.data(), chunk.size());
                });
            } else {
                res.set_content(R"({"FileStatuses":{"FileStatus":[]}})", "application/json");
            }
        });
        node_.start();
    }
    std::string base() const { return node_.base_url() + "/webhdfs/v1"; }
    // Returns a copy taken under the lock, so the caller can look through it while the server goes
    // on recording.
    std::vector<std::string> seen() {
        std::lock_guard l(mu_);
        return seen_;
    }

    fakes::LoopbackServer node_;
    std::mutex mu_;
    std::vector<std::string> seen_;
};

TEST_F(HdfsProbe, OnlyTheExactSwitchRunsIt) {
    // A working base is set, so the switch is the only thing that can hold the probe back.
    ScopedEnv b("KORVUDB_WEBHDFS_BASE", base());
    const Json off = {{"enabled", false},
                      {"reachable", false},
                      {"details", "Set KORVUDB_ENABLE_HDFS_PROBE=1 and KORVUDB_WEBHDFS_BASE to run a WebHDFS LISTSTATUS probe."}};
    // The null entry stands for an unset variable; its cast gives the list one element type. The
    // near misses show that the value is neither trimmed nor read as a boolean, and "\xff" is not
    // valid UTF-8.
    for (const char* value_of_switch : {static_cast<const char*>(nullptr), "0", "true", "yes", " 1", "1 ", "\xff"}) {
        ScopedEnv on("KORVUDB_ENABLE_HDFS_PROBE", value_of_switch);
        EXPECT_EQ(value("customer_hdfs_probe"), off) << (value_of_switch ? value_of_switch : "<unset>");
    }
    // The answer alone could hide a request that was sent and ignored; the node's own record rules
    // that out.
    EXPECT_TRUE(seen().empty());
}

TEST_F(HdfsProbe, NoBaseIsAnError) {
    ScopedEnv on("KORVUDB_ENABLE_HDFS_PROBE", "1");
    // Unset, empty and blank bases get the same error, so blanks count as no value here, unlike in
    // the switch.
    for (const char* b : {static_cast<const char*>(nullptr), "", "  \t"}) {
        ScopedEnv unset("KORVUDB_WEBHDFS_BASE", b);
        EXPECT_EQ(error("customer_hdfs_probe"),
                  "KORVUDB_ENABLE_HDFS_PROBE=1 requires KORVUDB_WEBHDFS_BASE (example: "
                  "http://namenode.example.com:9870/webhdfs/v1)");
    }
}

TEST_F(HdfsProbe, TheUrlJoinsBaseAndPathAndTheStatusComesFromTheHead) {
    ScopedEnv on("KORVUDB_ENABLE_HDFS_PROBE", "1");
    struct Case {
        std::string base;
        std::optional<std::string> path;
        std::string url_tail;  // after the name node's address
        long status;
    };
    // Slashes where base and path meet shrink to one: "///" and "//tmp" give "/v1/tmp". An unset
    // path and an empty one both list the root, and blanks around a path are dropped.
    const std::vector<Case> cases = {
        {base() + "///", "//tmp", "/webhdfs/v1/tmp?op=LISTSTATUS", 200},
        {base(), std::nullopt, "/webhdfs/v1/?op=LISTSTATUS", 200},
        {base() + "/", "", "/webhdfs/v1/?op=LISTSTATUS", 200},
        {base(), " /user/data ", "/webhdfs/v1/user/data?op=LISTSTATUS", 200},
        {base(), "missing", "/webhdfs/v1/missing?op=LISTSTATUS", 404},
        {base(), "huge", "/webhdfs/v1/huge?op=LISTSTATUS", 200},
    };
    for (const auto& c : cases) {
        ScopedEnv b("KORVUDB_WEBHDFS_BASE", c.base);
        ScopedEnv p("KORVUDB_WEBHDFS_PATH", c.path);
        auto probe = value("customer_hdfs_probe");
        const std::string url = node_.base_url() + c.url_tail;
        // The six keys are those checked below; the count catches an added one.
        EXPECT_EQ(probe.size(), 6u) << probe.dump();
        EXPECT_EQ(probe["enabled"], true);
        // A 404 is still an answer with a status, not an error, but it does not count as
        // reachable.
        EXPECT_EQ(probe["reachable"], c.status == 200) << url;
        EXPECT_EQ(probe["httpStatus"], c.status) << url;
        EXPECT_TRUE(probe["latencyMs"].is_number_integer());
        EXPECT_EQ(probe["url"], url);
        EXPECT_EQ(probe["details"], "WebHDFS LISTSTATUS probe (read-only)");
        // Stops the test here if nothing arrived, because `back()` on an empty vector is
        // undefined.
        ASSERT_FALSE(seen().empty());
        EXPECT_EQ(seen().back(), c.url_tail);
    }
}

// A socket that listens and never accepts: the connection is made by the
// kernel, and the answer never comes.
TEST_F(HdfsProbe, APeerThatNeverAnswersIsAnErrorNotUnreachable) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; it is read back
    // below to build the URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ScopedEnv on("KORVUDB_ENABLE_HDFS_PROBE", "1");
    ScopedEnv b("KORVUDB_WEBHDFS_BASE", fmt::format("http://127.0.0.1:{}/webhdfs/v1", ntohs(addr.sin_port)));
    auto refused = error("customer_hdfs_probe");
    EXPECT_FALSE(refused.empty());
    // The failure must come as a plain error text, not as a report object with its `enabled`
    // field.
    EXPECT_EQ(refused.find("enabled"), std::string::npos);
    ::close(fd);
}

}  // namespace
}  // namespace korvu
