// The Parquet peek of a published asset through the dispatcher, on files the
// test writes with the embedded engine.
#include <gtest/gtest.h>

#include <duckdb.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/memory/test_dir.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Writes Parquet files with a separate DuckDB instance, registers them as published assets by SQL,
// and peeks at them through the command. SetUp lays out a large file, a folder of two files and a
// file without an extension; asset() points a row at one of them and peek() asks for its rows. One
// test checks row counts and cell values, the other the exact refusal texts.
void write_parquet(const std::string& select, const std::filesystem::path& path) {
    duckdb_database db;
    duckdb_connection conn;
    // A null path opens an in-memory database, so the COPY target is the only file written.
    ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db, &conn), DuckDBSuccess);
    const std::string sql = "COPY (" + select + ") TO '" + path.string() + "' (FORMAT parquet)";
    duckdb_result r;
    EXPECT_EQ(duckdb_query(conn, sql.c_str(), &r), DuckDBSuccess) << duckdb_result_error(&r);
    // The result is destroyed after a failed query as well, and only once its error text has been
    // read.
    duckdb_destroy_result(&r);
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}

class PublishedAssetPeek : public testsupport::CommandFixture {
protected:
    void SetUp() override {
        open_kb();
        exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('d', 'd', 'gold', 's')");
        // The text stops inside the call to range(, so each use adds its row count and the closing
        // bracket. Row n has id n and the day n days after 2024-01-01.
        const std::string rows = "SELECT range AS id, DATE '2024-01-01' + CAST(range AS INTEGER) AS day FROM range(";
        write_parquet(rows + "20000)", dir_.path() / "big.parquet");
        std::filesystem::create_directory(dir_.path() / "folder");
        write_parquet(rows + "3)", dir_.path() / "folder" / "a.parquet");
        write_parquet(rows + "2)", dir_.path() / "folder" / "b.parquet");
        write_parquet(rows + "2)", dir_.path() / "part-0001");
    }
    void asset(const std::string& id, const std::string& sink, const char* format) {
        exec("INSERT INTO published_assets (asset_id, dataset_id, name, sink_uri, table_format) VALUES ('" + id +
             "', 'd', 'n', '" + sink + "', " + (format ? "'" + std::string(format) + "'" : "NULL") + ")");
    }
    // A null limit leaves rowLimit out of the arguments, which brings in the command's default.
    Json peek(const std::string& id, Json limit = nullptr) {
        Json args = {{"assetId", id}};
        if (!limit.is_null()) args["rowLimit"] = limit;
        return value("peek_published_parquet_asset", args);
    }
    std::string p(const char* name) { return (dir_.path() / name).string(); }
    testing::TempDir dir_;
};

TEST_F(PublishedAssetPeek, ReadsFilesAndFoldersWithinTheRowLimit) {
    asset("file", "  file://" + p("big.parquet") + " ", nullptr);
    asset("folder", p("folder"), "PARQUET");
    // The format says delta but the sink ends in .parquet, and the file is read all the same.
    asset("delta_named_parquet", p("big.parquet"), "delta");

    struct Case { std::string asset; Json limit; std::size_t rows; };
    // Over 20000 rows, no limit gives 500, 0 is raised to 1 and 50000 is cut to 10000. The folder
    // gives 3 + 2 = 5, the rows of both its files.
    for (const auto& c : std::vector<Case>{{"file", nullptr, 500},
                                           {"file", 0, 1},
                                           {"file", 50000, 10000},
                                           {"folder", nullptr, 5},
                                           {"delta_named_parquet", 7, 7}}) {
        auto answer = peek(c.asset, c.limit);
        EXPECT_EQ(answer["rows"].size(), c.rows) << c.asset << " " << c.limit.dump();
        EXPECT_EQ(answer["row_count"], c.rows) << c.asset;
    }
    auto first = peek("file", 2);
    EXPECT_EQ(first["columns"], Json({"id", "day"}));
    // Dates read as dates, not as a count of days.
    EXPECT_EQ(first["rows"][1][1], "2024-01-02");
    // A negative limit is an error, not raised to 1 as 0 is.
    EXPECT_NE(error("peek_published_parquet_asset", {{"assetId", "file"}, {"rowLimit", -1}}), "");
}

TEST_F(PublishedAssetPeek, RefusesWhatIsNotLocalParquet) {
    // The content is valid Parquet and the format says so; the name without .parquet sets it apart
    // from the files that can be read.
    asset("part", p("part-0001"), "parquet");
    // The folder holds only Parquet files, so it is the declared format that gets it refused.
    asset("iceberg", p("folder"), "iceberg");
    asset("s3", "s3://bucket/t.parquet", nullptr);
    asset("upper_scheme", "FILE://" + p("big.parquet"), nullptr);
    const std::string only_parquet =
        "peek_published_parquet_asset only supports Parquet files today; Iceberg/Delta open-table readers are "
        "tracked for a later Phase 2 slice.";
    struct Case { std::string asset; std::string error; };
    for (const auto& c : std::vector<Case>{
             {"part", "read_parquet failed for " + p("part-0001")},
             {"iceberg", only_parquet},
             {"s3", "path does not exist: s3://bucket/t.parquet"},
             {"upper_scheme", "path does not exist: FILE://" + p("big.parquet")},
             {" part", "Unknown published asset:  part"}}) {
        // The id " part" is looked up with its space, so it does not find part; sinks are trimmed,
        // ids are not.
        EXPECT_EQ(error("peek_published_parquet_asset", {{"assetId", c.asset}}), c.error) << c.asset;
    }
}

}  // namespace
}  // namespace korvu
