/*
 * Runs the s3rver command line tool as a Node child process on a loopback port and holds the
 * constructor back until that port accepts connections. Each attempt takes a fresh port, starts a
 * child and polls it; a child that exits or does not listen in time leads to another attempt, up
 * to three. The data directory is made once, serves all attempts and is removed by the destructor
 * after the child has been waited for.
 */
#include "s3rver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "loopback_server.hpp"

extern char** environ;

namespace korvu::fakes {
namespace {

bool port_open(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

S3rver::S3rver(const std::vector<std::string>& buckets) {
    std::string cli = std::string(KORVU_FAKES_DIR) + "/node_modules/s3rver/bin/s3rver.js";
    if (!std::filesystem::exists(cli)) throw std::runtime_error("s3rver is not installed: run scripts/setup");
    std::string templ = (std::filesystem::temp_directory_path() / "korvu-s3rver-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    // pid_ stays negative until a child's port has accepted a connection, so it is the success
    // flag of this loop and also tells the destructor whether there is a child to stop.
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
        port_ = free_port();
        std::vector<std::string> args = {"node", cli, "-d", dir_, "-a", "127.0.0.1", "-p", std::to_string(port_), "--silent"};
        for (const auto& b : buckets) {
            args.push_back("--configure-bucket");
            args.push_back(b);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawnp(&pid, "node", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("cannot start node");
        // 200 polls with pauses of 25 ms give one child about 5 seconds to start listening.
        for (int i = 0; i < 200; ++i) {
            if (port_open(port_)) {
                pid_ = pid;
                break;
            }
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) break;  // exited: port taken, try another
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (pid_ < 0) {
            ::kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    if (pid_ < 0) throw std::runtime_error("s3rver did not start");
}

S3rver::~S3rver() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace korvu::fakes
