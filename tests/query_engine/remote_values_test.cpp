// The pure parts of the remote engines: SSL mode texts, PostgreSQL cell
// conversion, the capability table and the stub engine's fixtures.
#include <gtest/gtest.h>

#include "query_engine/capabilities/capabilities.hpp"
#include "query_engine/local_stub/local_stub_engine.hpp"
#include "query_engine/postgres/postgres_engine.hpp"

namespace korvu {
namespace {

// Each text is parsed to a mode and turned back into its name, so the two functions are checked as
// a pair. Case is ignored and an underscore counts as a hyphen: "verify_ca" and "VERIFY-CA" both
// give "verify-ca". Spaces are not trimmed, so " require" is unknown and, like the empty text,
// falls back to "prefer".
TEST(PostgresValues, SslModeTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"disable", "disable"},    {"ALLOW", "allow"},         {"Require", "require"},
        {"verify_ca", "verify-ca"}, {"VERIFY-CA", "verify-ca"}, {"verify_full", "verify-full"},
        {"", "prefer"},            {" require", "prefer"},     {"tls", "prefer"},
        {"prefer", "prefer"},
    };
    for (const auto& [text, mode] : cases) EXPECT_EQ(pg_ssl_mode_name(pg_ssl_mode_from_text(text)), mode) << text;
}

TEST(PostgresValues, CellsByTypeOid) {
    struct Case {
        std::uint32_t oid;
        const char* text;
        Json expected;
    };
    // A numeric cell that cannot be held becomes null, not a clamped value: "x", NaN, an infinity,
    // or 1e400, which is beyond a double. Timestamps swap the space for a T, and a bare hour
    // offset gains its minutes: +00 becomes +00:00, while -03:30 stays. The word "infinity" under
    // OID 1184 passes through as text, and trailing blanks under OID 1042 are kept.
    const Case cases[] = {
        {23, "42", 42},
        {20, "-9223372036854775808", INT64_MIN},
        {20, "9223372036854775808", nullptr},  // past 64 bits: unreadable, so null
        {21, "x", nullptr},
        {701, "2.5", 2.5},
        {700, "NaN", nullptr},
        {701, "-Infinity", nullptr},
        {1700, "3", 3.0},
        {1700, "1e400", nullptr},
        {16, "t", true},
        {16, "f", false},
        {1114, "2024-01-02 03:04:05.25", "2024-01-02T03:04:05.25"},
        {1184, "2024-01-02 03:04:05+00", "2024-01-02T03:04:05+00:00"},
        {1184, "2024-01-02 03:04:05-03:30", "2024-01-02T03:04:05-03:30"},
        {1184, "infinity", "infinity"},
        {1082, "2024-01-02", "2024-01-02"},
        {2950, "0f6b1c1e-3f0a-4c2e-9d38-5b1c1f0a2e11", "0f6b1c1e-3f0a-4c2e-9d38-5b1c1f0a2e11"},
        {1042, "ab  ", "ab  "},
    };
    for (const auto& c : cases) EXPECT_EQ(pg_value_to_json(c.oid, c.text), c.expected) << c.oid << " " << c.text;
}

// Kinds are trimmed and matched without regard to case, but as whole words: "mongodb_atlas" does
// not get the "mongodb" row and lands on the general "sql" one, as "trino" does. A missing or
// empty kind is "unknown" with these features off.
TEST(EngineCapabilities, KindsChooseTheirRow) {
    struct Case {
        std::optional<std::string> kind;
        const char* provider;
        const char* language;
        bool lake_zones, open_tables, batch;
    };
    const Case cases[] = {
        {std::nullopt, "unknown", "unknown", false, false, false},
        {"", "unknown", "unknown", false, false, false},
        {" MongoDB ", "mongodb", "mongosql", false, false, false},
        {"mongo", "mongodb", "mongosql", false, false, false},
        {"mongodb_atlas", "sql", "sql", true, false, false},
        {" BigQuery", "bigquery", "sql", true, true, true},
        {"local_stub", "local_stub", "sql", true, false, false},
        {"local_files", "local_datafusion", "sql", true, true, false},
        {"local_datafusion", "local_datafusion", "sql", true, true, false},
        {"postgresql", "sql", "sql", true, false, false},
        {"trino", "sql", "sql", true, false, false},
    };
    for (const auto& c : cases) {
        const auto got = capabilities_for_kind(c.kind);
        // The checks below print only the values that differ, so the trace names the kind they
        // belong to.
        SCOPED_TRACE(c.kind.value_or("<none>"));
        EXPECT_EQ(got.provider, c.provider);
        EXPECT_EQ(got.query_language, c.language);
        EXPECT_EQ(got.lake_zones, c.lake_zones);
        EXPECT_EQ(got.open_table_read, c.open_tables);
        EXPECT_EQ(got.bigquery_batch, c.batch);
        EXPECT_FALSE(got.hdfs_probe);
        // Expected from the batch column, so a kind with only one of the two features would need
        // its own field in Case.
        EXPECT_EQ(got.supports_ml_experimental, c.batch) << "only BigQuery offers ML";
    }
}

// The stub looks for words in the SQL text without parsing it: "golden_orders" counts even inside
// a comment, and it wins over the bench table when both appear. Text with no known word, even
// empty text, gets the one-row "stub" answer.
TEST(LocalStubEngine, WordsChooseTheFixture) {
    LocalStubEngine stub;
    struct Case {
        const char* sql;
        std::vector<std::string> columns;
        std::uint64_t rows;
    };
    const Case cases[] = {
        {"SELECT * FROM EVAL_FIXTURE", {"region", "amt"}, 2},
        {"select 1 -- golden_orders", {"region", "amt"}, 2},
        {"SELECT * FROM korvudb_bench_10k JOIN golden_orders", {"region", "amt"}, 2},
        {"SELECT * FROM KORVUDB_BENCH_10K", {"i", "v"}, 10'000},
        {"", {"stub"}, 1},
    };
    for (const auto& c : cases) {
        auto r = stub.execute_query(c.sql);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->columns, c.columns) << c.sql;
        EXPECT_EQ(r->row_count, c.rows) << c.sql;
        EXPECT_EQ(r->rows.size(), c.rows) << c.sql;
    }
    // The first and last rows show that "i" runs from 0 to 9999.
    auto bench = stub.execute_query("korvudb_bench_10k");
    EXPECT_EQ(Json(bench->rows.front()), Json::parse(R"([0,"x"])"));
    EXPECT_EQ(Json(bench->rows.back()), Json::parse(R"([9999,"x"])"));
    EXPECT_EQ(Json(stub.execute_query("x")->rows), Json::parse(R"([["ok"]])"));
}

}  // namespace
}  // namespace korvu
