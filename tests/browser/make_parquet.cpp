// Writes the Parquet file of the browser journey: `make_parquet <out> <rows>`.
// The app's own engines refuse file-writing statements, so the test makes its
// data with DuckDB directly, in a throw-away in-memory database.
#include <duckdb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <out.parquet> <rows>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const long rows = std::strtol(argv[2], nullptr, 10);
    if (rows <= 0 || out.find('\'') != std::string::npos) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    duckdb_database db;
    duckdb_connection con;
    if (duckdb_open(nullptr, &db) != DuckDBSuccess || duckdb_connect(db, &con) != DuckDBSuccess) {
        std::fprintf(stderr, "cannot open DuckDB\n");
        return 1;
    }
    // One row per sale: a region and a product (a second dimension), an amount,
    // the day and the moment it happened.
    const std::string sql =
        "COPY (SELECT i AS id,"
        " ['north','south','east','west'][1 + i % 4] AS region,"
        " ['tea','coffee','cocoa'][1 + i % 3] AS product,"
        " round(10 + (i % 97) * 1.5, 2) AS amount,"
        " DATE '2024-01-01' + CAST(i % 366 AS INTEGER) AS sold_on,"
        " TIMESTAMP '2024-01-01 08:00:00' + to_seconds(i * 37) AS sold_at"
        " FROM range(" + std::to_string(rows) + ") t(i)) TO '" + out + "' (FORMAT parquet)";
    duckdb_result result;
    const bool ok = duckdb_query(con, sql.c_str(), &result) == DuckDBSuccess;
    if (!ok) std::fprintf(stderr, "%s\n", duckdb_result_error(&result));
    duckdb_destroy_result(&result);
    duckdb_disconnect(&con);
    duckdb_close(&db);
    return ok ? 0 : 1;
}
