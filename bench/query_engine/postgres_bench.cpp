// The PostgreSQL engine against libpq used directly, on a throwaway PostgreSQL 15
// server holding a 1,000,000-row table: a GROUP BY, a 100,000-row fetch with
// the caps raised so every row is answered, and a `SELECT *` of the whole table
// answered under a 100,000-row cap against libpq's `LIMIT 100000`. libpq's side
// reads every value. Best of five runs of each; goal: engine <= 1.2x direct.
// Rows: $KORVU_BENCH_PG_ROWS.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "query_engine/postgres/postgres_engine.hpp"

namespace {

constexpr const char* kPassword = "bench-pw";

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Every value of the answer is touched, as a caller that uses them would.
double direct(PGconn* conn, const std::string& sql, std::size_t& checksum) {
    const auto t = std::chrono::steady_clock::now();
    PGresult* r = PQexecParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) std::fprintf(stderr, "direct: %s", PQresultErrorMessage(r));
    for (int i = 0; i < PQntuples(r); ++i)
        for (int c = 0; c < PQnfields(r); ++c) checksum += PQgetlength(r, i, c) + (PQgetvalue(r, i, c)[0] & 1);
    PQclear(r);
    return seconds_since(t);
}

double engine(korvu::PostgresEngine& pg, const std::string& sql, std::size_t& bytes,
              std::uint64_t row_cap = 1'000'000) {
    korvu::CancelToken token;
    const auto t = std::chrono::steady_clock::now();
    auto out = pg.execute_capped(sql, korvu::ResultCaps{row_cap, 1ull << 32}, token);
    const double s = seconds_since(t);
    if (!out) std::fprintf(stderr, "engine: %s\n", out.error().message().c_str());
    else bytes += out->json.size();
    return s;
}

}  // namespace

int main() {
    std::string rows = "1000000";
    if (const char* r = std::getenv("KORVU_BENCH_PG_ROWS")) rows = r;
    char tmpl[] = "/tmp/korvu-pgbench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const int port = free_port();
    const std::string script = std::string(KORVU_SOURCE_DIR) + "/tests/support/pg_throwaway.sh";
    if (std::system(("bash " + script + " start " + dir + " " + std::to_string(port) + " " + kPassword).c_str()) != 0) {
        std::fprintf(stderr, "could not start PostgreSQL 15\n");
        return 1;
    }
    int rc = 0;
    {
        const std::string conninfo =
            "host=127.0.0.1 port=" + std::to_string(port) + " dbname=postgres user=korvu password=" + kPassword;
        PGconn* conn = PQconnectdb(conninfo.c_str());
        PGresult* load = PQexec(conn, ("CREATE TABLE facts AS SELECT i AS id, i % 100 AS g, (i % 1000) * 0.5::float8 AS y, "
                                       "'row' || (i % 5000) AS s, (i % 3 = 0) AS flag, "
                                       "timestamp '2024-01-01' + i * interval '1 second' AS at "
                                       "FROM generate_series(1, " + rows + ") i; ANALYZE facts;")
                                          .c_str());
        if (PQresultStatus(load) != PGRES_COMMAND_OK) std::fprintf(stderr, "load: %s", PQresultErrorMessage(load));
        PQclear(load);
        auto pg = korvu::PostgresEngine::connect({"127.0.0.1", static_cast<std::uint16_t>(port), "postgres", "korvu",
                                                  kPassword, "disable"});
        if (!pg) {
            std::fprintf(stderr, "connect: %s\n", pg.error().message().c_str());
            rc = 1;
        } else {
            struct Query {
                const char* name;
                std::string engine_sql;
                std::string direct_sql;
                std::uint64_t row_cap;
            };
            const std::string group_by =
                "SELECT g, count(*) AS n, sum(y) AS total, max(s) AS top FROM facts GROUP BY g ORDER BY g";
            const std::string fetch = "SELECT id, g, y, s, flag, at FROM facts WHERE id <= 100000 ORDER BY id";
            const Query queries[] = {
                {"group_by", group_by, group_by, 1'000'000},
                {"fetch_100k", fetch, fetch, 1'000'000},
                {"capped_all", "SELECT * FROM facts", "SELECT * FROM facts LIMIT 100000", 100'000},
            };
            std::size_t checksum = 0, bytes = 0;
            // engine_1row_s: the same statement answered with one row kept, which
            // separates the server and transport from writing the answer.
            std::printf("%-12s %12s %12s %8s %14s\n", "query", "direct_s", "engine_s", "ratio", "engine_1row_s");
            std::string goals;
            for (const auto& q : queries) {
                // One warm-up, then the best of five each: the machine is shared,
                // and the fastest run is the one least disturbed by others.
                direct(conn, q.direct_sql, checksum);
                double d = 1e9, e = 1e9, one = 1e9;
                for (int i = 0; i < 5; ++i) {
                    d = std::min(d, direct(conn, q.direct_sql, checksum));
                    e = std::min(e, engine(**pg, q.engine_sql, bytes, q.row_cap));
                    one = std::min(one, engine(**pg, q.engine_sql, bytes, 1));
                }
                std::printf("%-12s %12.4f %12.4f %8.2f %14.4f\n", q.name, d, e, e / d, one);
                goals += std::string("goal ") + q.name + ": engine <= 1.2x direct: " + (e / d <= 1.2 ? "met" : "NOT met") + "\n";
            }
            std::printf("%s", goals.c_str());
            std::printf("(checksum %zu, answer bytes %zu)\n", checksum, bytes);
        }
        PQfinish(conn);
    }
    (void)std::system(("bash " + script + " stop " + dir).c_str());
    return rc;
}
