// The fixed text patterns of SCD templates and LIMIT clauses, read through
// their users: the SCD template check and the heuristic dry-run estimate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pipelines/scd_templates.hpp"
#include "common/json.hpp"
#include "app/util/pcre_pattern.hpp"
#include "app/pipelines/dry_run_heuristic.hpp"

namespace korvu {
namespace {

// A missing estimate becomes -1, so that it cannot be mistaken for the 0 that LIMIT 0 gives.
std::int64_t estimated_rows(const char* sql) {
    return heuristic_dry_run_estimate({Json{{"id", "n"}, {"sql", sql}}}, 1, 0).rows.value_or(-1);
}

// Without a usable LIMIT the estimate is 50000. The word must stand alone and be followed by
// digits, so "nolimit 5" and "LIMIT ALL" both end there. With limits 5 and 10 the first match does
// not decide: the result is 10.
TEST(TextPatterns, LimitClauses) {
    const struct {
        const char* sql;
        std::int64_t rows;
    } cases[] = {
        {"select * from t Limit 10", 10},
        {"select * from t LIMIT 5 union all select * from u LIMIT 10", 10},
        {"select * from t LIMIT 0", 0},
        {"select * from t OFFSET 5", 50000},
        {"select * from t nolimit 5", 50000},
        {"select * from t LIMIT ALL", 50000},
    };
    for (const auto& c : cases) EXPECT_EQ(estimated_rows(c.sql), c.rows) << c.sql;
}

// A clause that does not match leaves its default and raises no error. scd3 gives scd2, and 2024
// is no column name, so valid_from stays. In "TYPE scd2x TYPE scd1" the first type is no whole
// word, and the search goes on to scd1.
TEST(TextPatterns, ScdDeclarations) {
    const struct {
        const char* text;
        const char* key;
        Json value;
    } cases[] = {
        {"TYPE scd1 KEY (k)", "type", "scd1"},
        {"type SCD2 KEY (k)", "type", "scd2"},
        {"TYPE scd3 KEY (k)", "type", "scd2"},
        {"TYPE scd2x TYPE scd1 KEY (k)", "type", "scd1"},
        {"business keys (customer_id, region)", "business_key_columns", {"customer_id", "region"}},
        {"KEY(customer_id, region)", "business_key_columns", {"customer_id", "region"}},
        {"BUSINESS KEY (customer_id,\n  region)", "business_key_columns", {"customer_id", "region"}},
        {"KEY (k) COLUMNS (a, b)", "tracked_columns", {"a", "b"}},
        {"KEY (k) TRACKED COLUMN (a)", "tracked_columns", {"a"}},
        {"KEY (k) VALID_FROM 2024", "effective_date_column", "valid_from"},
        {"KEY (k) VALID_FROM start_ts", "effective_date_column", "start_ts"},
        {"KEY (k) expire_date_column ends_at", "expire_date_column", "ends_at"},
        {"KEY (k) current_flag_column is_active", "current_flag_column", "is_active"},
        {"KEY (k) CURRENT_FLAG is_active", "current_flag_column", "is_active"},
    };
    for (const auto& c : cases) {
        auto doc = validate_scd_template(c.text);
        ASSERT_TRUE(doc) << c.text << ": " << doc.error().message();
        EXPECT_EQ(Json::parse(*doc)[c.key], c.value) << c.text;
    }
    // Business keys are the one clause without a default, which is why each row above carries a
    // KEY list.
    auto no_keys = validate_scd_template("TYPE scd1 TRACK (a)");
    ASSERT_FALSE(no_keys);
    EXPECT_EQ(no_keys.error().message(), "SCD SQL must declare business keys, e.g. BUSINESS KEY (customer_id)");
}

// The pattern lacks its closing parenthesis. The constructor ends the process, so the check runs
// in a child process and matches the message on its error output.
TEST(TextPatternsDeathTest, AFixedPatternThatDoesNotCompileAbortsWithItsName) {
    EXPECT_DEATH({ PcrePattern broken("(?i)\\blimit\\s+(\\d+", "limit regex"); }, "limit regex failed to compile");
}

}  // namespace
}  // namespace korvu
