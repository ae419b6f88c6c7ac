/*
 * Starts a Node script as a child process, learns from its standard output where it listens, and
 * stops it with the object. The constructor makes a temporary directory, passes it to the script
 * and blocks until one line of JSON gives the port, issuer and CA file. The destructor ends the
 * child before it removes the directory.
 */
#include "tests/fakes/oidc_provider_peer.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

extern char** environ;

namespace korvu::fakes {

std::string OidcProviderPeer::opener_dir() { return KORVU_FAKES_DIR; }

OidcProviderPeer::OidcProviderPeer() {
    const std::string script = std::string(KORVU_FAKES_DIR) + "/oidc_provider.mjs";
    if (!std::filesystem::exists(std::string(KORVU_FAKES_DIR) + "/node_modules/oidc-provider"))
        throw std::runtime_error("oidc-provider is not installed: run scripts/setup");
    std::string templ = (std::filesystem::temp_directory_path() / "korvu-oidc-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {"node", script, dir_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start node");
    }
    // The one line the provider prints once it listens.
    std::string line;
    // The loop ends at the newline or at end of file; a child that dies early gives the latter
    // because the parent has already closed its own write end.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // Parsing without exceptions turns an empty or broken line into a discarded value, which is no
    // object and so reaches the throw.
    auto info = nlohmann::json::parse(line, nullptr, false);
    if (!info.is_object()) throw std::runtime_error("oidc-provider did not start: " + line);
    port_ = info["port"];
    issuer_ = info["issuer"];
    ca_file_ = info["ca_file"];
}

OidcProviderPeer::~OidcProviderPeer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace korvu::fakes
