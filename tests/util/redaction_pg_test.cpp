// Redaction on the error texts that the real PostgreSQL driver produces, with a
// throwaway server on a loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/util/redaction.hpp"

namespace korvu {
namespace {

constexpr const char* kRightPassword = "R1ghtPassw0rd-x";
constexpr const char* kWrongPassword = "Wr0ngPassw0rd-y";

int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

std::string driver_error(const std::string& conninfo) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    std::string text = PQerrorMessage(conn);
    PQfinish(conn);
    return text;
}

class UtilRedactionPostgres : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/lib/postgresql/15/bin/initdb"))
            GTEST_SKIP() << "PostgreSQL 15 server binaries are not installed";
        char tmpl[] = "/tmp/korvu-pg-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        port_ = free_loopback_port();
        ASSERT_NE(port_, 0);
        std::string cmd = std::string("bash ") + KORVU_PG_THROWAWAY + " start " + dir_ + " " +
                          std::to_string(port_) + " " + kRightPassword;
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "could not start a throwaway PostgreSQL server";
        started_ = true;
    }
    void TearDown() override {
        if (dir_.empty()) return;
        std::string cmd = std::string("bash ") + KORVU_PG_THROWAWAY + " stop " + dir_;
        (void)std::system(cmd.c_str());
    }
    std::string url(const std::string& password, const std::string& db = "postgres") const {
        return "postgresql://korvu:" + password + "@127.0.0.1:" + std::to_string(port_) + "/" + db;
    }
    std::string dir_;
    int port_ = 0;
    bool started_ = false;
};

TEST_F(UtilRedactionPostgres, DriverTextsKeepTheirMeaningAndLoseThePassword) {
    const std::string port = std::to_string(port_);
    // The right password connects: the server really checks passwords.
    {
        PGconn* conn = PQconnectdb(url(kRightPassword).c_str());
        ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
        PQfinish(conn);
    }
    const std::vector<std::string> secrets = secret_values_of_document(
        std::string(R"({"password":")") + kWrongPassword + "\"}");

    struct Case {
        const char* name;
        std::string conninfo;
        std::string must_keep;
    };
    const std::vector<Case> cases = {
        {"wrong password, url", url(kWrongPassword), "password authentication failed for user \"korvu\""},
        {"wrong password, keywords",
         "host=127.0.0.1 port=" + port + " user=korvu password=" + kWrongPassword + " dbname=postgres",
         "password authentication failed for user \"korvu\""},
        {"unknown database", url(kRightPassword, "nosuchdb"), "database \"nosuchdb\" does not exist"},
        {"bad port", "postgresql://korvu:" + std::string(kWrongPassword) + "@127.0.0.1:notaport/x",
         "invalid integer value \"notaport\" for connection option \"port\""},
        // The driver echoes the word it could not parse: here, the password itself.
        {"unparsable keyword string", "host=127.0.0.1 user=korvu " + std::string(kWrongPassword),
         "missing \"=\" after \"[REDACTED]\" in connection info string"},
    };
    for (const auto& c : cases) {
        const std::string text = driver_error(c.conninfo);
        ASSERT_FALSE(text.empty()) << c.name;
        // Callers put the connection string they tried in front of the driver's text.
        const std::string shown = "Failed to connect to " + c.conninfo + ": " + text;
        const std::string redacted = redact_secrets(shown, secrets);
        EXPECT_EQ(redacted.find(kWrongPassword), std::string::npos) << c.name << ": " << redacted;
        EXPECT_NE(redacted.find(c.must_keep), std::string::npos) << c.name << ": " << redacted;
        EXPECT_NE(redacted.find("127.0.0.1"), std::string::npos) << c.name;
    }
    // Without the secret document the URL and keyword forms are still hidden.
    const std::string plain = redact_secrets("Failed to connect to " + url(kWrongPassword) + ": " +
                                             driver_error(url(kWrongPassword)));
    EXPECT_EQ(plain.find(kWrongPassword), std::string::npos) << plain;
    EXPECT_NE(plain.find("postgresql://korvu:[REDACTED]@127.0.0.1:" + port + "/postgres"), std::string::npos)
        << plain;
}

}  // namespace
}  // namespace korvu
