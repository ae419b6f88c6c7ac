#include <gtest/gtest.h>

#include <cmath>

#include "query_engine/duckdb/session.hpp"

namespace korvu {
namespace {

struct CellCase {
    const char* expr;
    Json expected;
};

Json one_cell(duck::Session& s, const std::string& expr, const duck::ConvertOptions& opt = {}) {
    auto r = s.run("SELECT " + expr + " AS v", opt);
    EXPECT_TRUE(r) << expr << ": " << (r ? "" : r.error().message());
    if (!r || r->rows.empty()) return Json("<no row>");
    return r->rows[0][0];
}

TEST(DuckConvert, CellValuesByType) {
    auto s = duck::Session::open().value();
    const std::vector<CellCase> cases = {
        {"true", true},
        {"7::UINTEGER", 7},
        {"18446744073709551615::UBIGINT", Json(std::uint64_t{18446744073709551615ull})},
        {"(-9223372036854775808)::BIGINT", Json(std::int64_t{INT64_MIN})},
        {"(-5)::TINYINT", -5},
        {"0.125::FLOAT", Json(static_cast<double>(0.13f))},
        {"1.23456789::DOUBLE", 1.2346},
        {"2.5e-5::DOUBLE", 0.0},
        {"'nan'::DOUBLE", nullptr},
        {"'inf'::DOUBLE", nullptr},
        {"1e37::FLOAT", nullptr},
        {"epoch_ms(1500)::TIMESTAMP_MS", "1500"},
        {"'1969-12-31 23:59:59'::TIMESTAMP_S", "-1"},
        {"'1970-01-02'::DATE", "Days: 1"},
        {"'1969-12-31'::DATE", "Days: -1"},
        {"'héllo'::VARCHAR", "héllo"},
        {"'a text longer than twelve bytes'", "a text longer than twelve bytes"},
        {"NULL", nullptr},
        {"NULL::DECIMAL(10,2)", nullptr},
        // Decimal and 128-bit integers are numbers.
        {"12.34::DECIMAL(10,2)", 12.34},
        {"123456789012::DECIMAL(18,0)", 123456789012},
        {"170141183460469231731687303715884105727::HUGEINT", 1.7014118346046923e38},
        {"(-42)::HUGEINT", -42},
        {"'12:00:00'::TIME", "Unsupported type: Time64(Microsecond)"},
        {"INTERVAL 1 DAY", "Unsupported type: Interval(MonthDayNano)"},
        {"'ab'::BLOB", "Unsupported type: Binary"},
        {"[1, 2]", "Unsupported type: List(Int32)"},
        {"{'a': 1}", "Unsupported type: Struct(a: Int32)"},
        {"'00000000-0000-0000-0000-000000000001'::UUID", "00000000-0000-0000-0000-000000000001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_cell(*s, c.expr), c.expected) << c.expr;
    }
}

TEST(DuckConvert, FloatRoundingKeepsSingleAndSign) {
    auto s = duck::Session::open().value();
    Json f = one_cell(*s, "0.125::FLOAT");
    EXPECT_DOUBLE_EQ(f.get<double>(), 0.12999999523162842);
    Json neg = one_cell(*s, "(-0.00004)::DOUBLE");
    EXPECT_TRUE(std::signbit(neg.get<double>()));
    EXPECT_EQ(neg.get<double>(), 0.0);
}

TEST(DuckConvert, UnsignedAsUnsupportedForCloud) {
    auto s = duck::Session::open().value();
    duck::ConvertOptions cloud{.unsigned_as_unsupported = true};
    EXPECT_EQ(one_cell(*s, "7::UINTEGER", cloud), "Unsupported type: UInt32");
    EXPECT_EQ(one_cell(*s, "NULL::UINTEGER", cloud), nullptr);
    EXPECT_EQ(one_cell(*s, "7::INTEGER", cloud), 7);
}

TEST(DuckConvert, ResultShape) {
    auto s = duck::Session::open().value();
    auto r = s->run("SELECT * FROM range(3000) t(i) ORDER BY i");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->columns, std::vector<std::string>{"i"});
    EXPECT_EQ(r->row_count, 3000u);  // spans several chunks
    ASSERT_EQ(r->rows.size(), 3000u);
    EXPECT_EQ(r->rows[2999][0], 2999);

    // A statement without any chunk gives no columns and no rows.
    auto ddl = s->run("CREATE VIEW v AS SELECT 1 AS a");
    ASSERT_TRUE(ddl) << ddl.error().message();
    EXPECT_TRUE(ddl->columns.empty());
    EXPECT_EQ(ddl->row_count, 0u);
}

}  // namespace
}  // namespace korvu
