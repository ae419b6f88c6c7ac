#pragma once
// Parquet files the engine tests read, written by DuckDB itself.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <string>

namespace korvu::testsupport {

//! `rows` rows of `id` (0, 1, …) and `bucket` (id % 7).
inline void write_parquet(const std::string& path, int rows) {
    duckdb_database db;
    duckdb_connection conn;
    ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db, &conn), DuckDBSuccess);
    const std::string sql = "COPY (SELECT range AS id, range % 7 AS bucket FROM range(" + std::to_string(rows) +
                            ")) TO '" + path + "' (FORMAT parquet)";
    duckdb_result r;
    EXPECT_EQ(duckdb_query(conn, sql.c_str(), &r), DuckDBSuccess);
    duckdb_destroy_result(&r);
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}

}  // namespace korvu::testsupport
