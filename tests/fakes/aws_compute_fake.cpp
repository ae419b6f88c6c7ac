/*
 * Runs a node script as a child process and talks to it over loopback HTTP. The constructor
 * returns once the script has answered a probe on /_requests, so endpoint() and requests() can be
 * used at once; the destructor ends the child and reaps it.
 */
#include "aws_compute_fake.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "loopback_server.hpp"

extern char** environ;

namespace korvu::fakes {

AwsComputeFake::AwsComputeFake(std::string access_key, std::string secret_key) {
    const std::string script = std::string(KORVU_FAKES_DIR) + "/aws_compute_fake.mjs";
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
        port_ = free_port();
        std::vector<std::string> args = {"node", script, std::to_string(port_), access_key, secret_key};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must stay unchanged until the spawn
        // below.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawnp(&pid, "node", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start node");
        // Up to 200 probes 25 ms apart, about five seconds of sleeping per port; any HTTP answer
        // counts as started.
        for (int i = 0; i < 200; ++i) {
            httplib::Client probe("127.0.0.1", port_);
            if (probe.Get("/_requests")) {
                pid_ = pid;
                break;
            }
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (pid_ < 0) {
            ::kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    if (pid_ < 0) throw std::runtime_error("the AWS compute fake did not start");
}

AwsComputeFake::~AwsComputeFake() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

nlohmann::json AwsComputeFake::requests() const {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/_requests");
    // No connection reads as no requests; a malformed body gives a discarded JSON value, not an
    // exception.
    if (!r) return nlohmann::json::array();
    return nlohmann::json::parse(r->body, nullptr, false);
}

}  // namespace korvu::fakes
