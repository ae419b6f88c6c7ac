/*
 * Spawns a server process for each test and talks to it over HTTP. SetUp reads the child's
 * standard output through a pipe and takes the port and key from a printed line; invoke puts both
 * into each request, so it needs a SetUp that succeeded. TearDown kills the child and closes the
 * pipe.
 */
#pragma once
// A real `korvu_desktop --serve` with its data in a private folder, and one
// call over its loopback bridge. KORVU_DESKTOP_BIN names the binary.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include "common/json.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/child_lines.hpp"

extern char** environ;

namespace korvu::testsupport {

class ServeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the spawn, because the child gets its environment from environ at that
        // moment.
        setenv("KORVU_DATA_DIR", (dir_.path() / "data").c_str(), 1);
        setenv("HOME", dir_.path().c_str(), 1);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Port 0 lets the system pick a free port, so the real one is known only from the child's
        // output.
        const char* argv[] = {KORVU_DESKTOP_BIN, "--serve", "--port", "0", nullptr};
        ASSERT_EQ(posix_spawn(&pid_, KORVU_DESKTOP_BIN, &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end closed, a child that dies early ends the read at once
        // instead of using up the 20 seconds.
        close(out[1]);
        out_ = out[0];
        std::string seen;
        auto serving = read_line_matching(out_, std::regex(R"(^Korvudb is serving http://127\.0\.0\.1:(\d+)/#k=(\S+)$)"),
                                          seen, std::chrono::seconds(20));
        ASSERT_TRUE(serving) << seen;
        std::smatch m;
        // A line ending in ":41234/#k=abc" gives port_ "41234" and key_ "abc".
        ASSERT_TRUE(std::regex_search(*serving, m, std::regex(R"(:(\d+)/#k=(\S+))")));
        port_ = m[1];
        key_ = m[2];
        ASSERT_TRUE(read_line_matching(out_, std::regex("^Knowledge base initialized"), seen, std::chrono::seconds(20)))
            << seen;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a failed SetUp; kill with the initial -1 would
        // signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Reaps the killed child, which would otherwise stay a zombie.
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    //! {"ok":..., "value"/"error":...} of one call.
    Json invoke(const std::string& command, const Json& args) {
        CURL* curl = curl_easy_init();
        const std::string url = "http://127.0.0.1:" + port_ + "/ipc/invoke/" + command;
        const std::string body = to_json_text(args);
        std::string answer;
        curl_slist* headers = curl_slist_append(nullptr, ("X-Korvu-Key: " + key_).c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl keeps only the pointer, so body must outlive the transfer; setting it also makes
        // the request a POST.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
        const CURLcode rc = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        EXPECT_EQ(rc, CURLE_OK) << command;
        // An HTTP error status still counts as CURLE_OK here, so its body is parsed too.
        return rc == CURLE_OK ? Json::parse(answer) : Json();
    }

    testing::TempDir dir_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string port_, key_;
};

}  // namespace korvu::testsupport
