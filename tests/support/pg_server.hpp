#pragma once
// A throwaway PostgreSQL 15 server on a free loopback port (tests/support/pg_throwaway.sh),
// for tests that need the real server's behaviour. Skips the test where the
// server binaries are missing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvu::testsupport {

#ifndef KORVU_PG_THROWAWAY
#error "define KORVU_PG_THROWAWAY as the path of tests/support/pg_throwaway.sh"
#endif

inline int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

class PgServer {
public:
    static constexpr const char* kUser = "korvu";
    static constexpr const char* kPassword = "Pg-Thr0waway-pw";

    //! Starts the server; false (with `why`) when it cannot run here.
    bool start(std::string& why) {
        if (!std::filesystem::exists("/usr/lib/postgresql/15/bin/initdb")) {
            why = "PostgreSQL 15 server binaries are not installed";
            return false;
        }
        char tmpl[] = "/tmp/korvu-pg-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            why = "mkdtemp failed";
            return false;
        }
        dir_ = tmpl;
        port_ = free_loopback_port();
        const std::string cmd = std::string("bash ") + KORVU_PG_THROWAWAY + " start " + dir_ + " " +
                                std::to_string(port_) + " " + kPassword;
        if (std::system(cmd.c_str()) != 0) {
            why = "could not start a throwaway PostgreSQL server";
            return false;
        }
        return true;
    }
    ~PgServer() {
        if (dir_.empty()) return;
        const std::string cmd = std::string("bash ") + KORVU_PG_THROWAWAY + " stop " + dir_;
        (void)std::system(cmd.c_str());
    }
    int port() const { return port_; }
    std::string conninfo() const {
        return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres user=" + kUser +
               " password=" + kPassword;
    }
    //! Runs setup SQL outside the code under test; the first error fails the test.
    void exec(const std::string& sql) const {
        PGconn* conn = PQconnectdb(conninfo().c_str());
        ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
        PGresult* r = PQexec(conn, sql.c_str());
        const auto status = PQresultStatus(r);
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << PQresultErrorMessage(r);
        PQclear(r);
        PQfinish(conn);
    }

private:
    std::string dir_;
    int port_ = 0;
};

}  // namespace korvu::testsupport
