#include "app/util/query_limits.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace korvu {
namespace {

class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvVar() { ::unsetenv(name_); }

private:
    const char* name_;
};

TEST(UtilQueryLimits, EnvValuesParseClampAndFallBack) {
    struct Case {
        const char* value;
        std::uint64_t expected;
    };
    const Case row_cases[] = {
        {"0", 1},        {"+250", 250},      {"250", 250},     {"-1", 10000},
        {"1e3", 10000},  {"0x10", 10000},    {"", 10000},      {" 5", 10000},
        {"5 ", 10000},   {"+", 10000},       {"++5", 10000},   {"1000000", 100000},
        {"100000", 100000}, {"1234567890123456789012345", 10000},
        {"18446744073709551615", 100000}, {"18446744073709551616", 10000},
        {nullptr, 10000}, {"\xff", 10000},
    };
    for (const auto& c : row_cases) {
        EnvVar row(kQueryRowCapVar, c.value);
        EXPECT_EQ(query_limits_from_env().row_cap, c.expected) << (c.value ? c.value : "(unset)");
    }
    {
        EnvVar t(kQueryTimeoutVar, "999999");
        EXPECT_EQ(query_limits_from_env().timeout_ms, 300000u);
    }
    EnvVar t(kQueryTimeoutVar, nullptr);
    EnvVar b(kQueryByteCapVar, "60000000");
    auto limits = query_limits_from_env();
    EXPECT_EQ(limits.timeout_ms, 30000u);
    EXPECT_EQ(limits.byte_cap, 52428800u);
}

std::vector<std::vector<Json>> rows_of(std::size_t n) {
    std::vector<std::vector<Json>> rows;
    for (std::size_t i = 0; i < n; ++i) rows.push_back({Json(static_cast<int>(i % 10)), Json("x")});
    return rows;
}

TEST(UtilQueryLimits, RowCapTruncatesWithReason) {
    auto exact = apply_result_caps(rows_of(10000), 10000, 5242880);
    EXPECT_FALSE(exact.truncated);
    EXPECT_FALSE(exact.truncation_reason);
    EXPECT_EQ(exact.rows.size(), 10000u);

    auto over = apply_result_caps(rows_of(10001), 10000, 5242880);
    EXPECT_TRUE(over.truncated);
    EXPECT_EQ(over.truncation_reason, "Result truncated to 10000 rows (cap 10000 rows).");
    EXPECT_EQ(over.rows.size(), 10000u);

    auto empty = apply_result_caps({}, 1, 1);
    EXPECT_FALSE(empty.truncated);
    EXPECT_TRUE(empty.rows.empty());
}

TEST(UtilQueryLimits, ByteCapCountsCompactJsonOfKeptRowsOnly) {
    // [1,"x"] is 7 bytes; [1.0,"é",null,{"a":[true]}] is 28 bytes.
    std::vector<std::vector<Json>> rows = {{Json(1), Json("x")},
                                           {Json(1.0), Json("é"), Json(nullptr), Json::parse(R"({"a":[true]})")},
                                           {Json(2), Json("y")}};
    auto fits = apply_result_caps(rows, 10, 42);
    EXPECT_FALSE(fits.truncated);

    // The cap is hit on row 3: the reason counts rows 1 and 2 only.
    auto third = apply_result_caps(rows, 10, 41);
    EXPECT_EQ(third.rows.size(), 2u);
    EXPECT_EQ(third.truncation_reason, "Result truncated at 35 bytes (cap 41 bytes).");

    auto cut = apply_result_caps(rows, 10, 34);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.rows.size(), 1u);
    EXPECT_EQ(cut.truncation_reason, "Result truncated at 7 bytes (cap 34 bytes).");

    auto first_too_big = apply_result_caps(rows, 10, 6);
    EXPECT_TRUE(first_too_big.rows.empty());
    EXPECT_EQ(first_too_big.truncation_reason, "Result truncated at 0 bytes (cap 6 bytes).");

    // Exactly at the cap is kept.
    auto exact = apply_result_caps({{Json(1), Json("x")}}, 10, 7);
    EXPECT_FALSE(exact.truncated);
    // An empty row is "[]".
    auto empty_row = apply_result_caps({{}}, 10, 1);
    EXPECT_TRUE(empty_row.truncated);
}

// The measure is the length of the row's text as the page receives it, so a row
// whose text is exactly the cap is kept and one byte less drops it.
TEST(UtilQueryLimits, ByteMeasureIsTheWrittenRowText) {
    const std::vector<std::vector<Json>> rows = {
        {Json(1e-6)},                                  // [1e-6]
        {Json(1.5e20), Json(250.0)},                   // [1.5e+20,250.0]
        {Json(std::string("a\xff\xfe b"))},            // ill-formed UTF-8 written as U+FFFD
        {Json(std::numeric_limits<double>::infinity())},  // [null]
        {Json::parse(R"({"z":1,"a":"\u0001/"})")},     // keys in stored order, "/" unescaped
    };
    const std::size_t expected_sizes[] = {6, 15, 13, 6, 23};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::string text = to_json_text(Json(rows[i]));
        EXPECT_EQ(text.size(), expected_sizes[i]) << text;
        EXPECT_FALSE(apply_result_caps({rows[i]}, 10, text.size()).truncated) << text;
        auto cut = apply_result_caps({rows[i]}, 10, text.size() - 1);
        EXPECT_TRUE(cut.truncated) << text;
        EXPECT_EQ(cut.truncation_reason, fmt::format("Result truncated at 0 bytes (cap {} bytes).", text.size() - 1));
    }
}

TEST(UtilQueryLimits, ClassifiesErrorTexts) {
    struct Case {
        const char* message;
        const char* code;
        const char* category;
        bool retryable;
    };
    const Case cases[] = {
        {"Connection TIMED OUT", "query_timeout", "timeout", true},
        {"statement timeout reached", "query_timeout", "timeout", true},
        {"canceling statement due to user request", "query_canceled", "cancellation", false},
        {"query was Cancelled", "query_canceled", "cancellation", false},
        {"cancel after timeout", "query_timeout", "timeout", true},
        {"Stale analytical session: epoch 3 != 4", "stale_session", "session", true},
        {"relation \"x\" does not exist", "query_execution_failed", "engine", true},
    };
    for (const auto& c : cases) {
        auto info = classify_query_error(c.message);
        EXPECT_EQ(info.code, c.code) << c.message;
        EXPECT_EQ(info.category, c.category) << c.message;
        EXPECT_EQ(info.retryable, c.retryable) << c.message;
        EXPECT_EQ(info.message, c.message);
    }
    EXPECT_EQ(to_json_text(classify_query_error("Boom").to_json()),
              R"({"code":"query_execution_failed","category":"engine","message":"Boom","retryable":true})");
    EXPECT_EQ(query_timeout_error(30000).message, "Query timed out after 30000ms. Refine the query or increase timeout.");
}

TEST(UtilQueryLimits, SqlPreviewCollapsesWhitespaceAndCutsByCharacter) {
    EXPECT_EQ(sql_preview("  SELECT *\n\tFROM  t\r\n WHERE\u00a0a = 1  "), "SELECT * FROM t WHERE a = 1");
    std::string long_ascii(300, 'a');
    EXPECT_EQ(sql_preview(long_ascii), std::string(240, 'a'));
    std::string multibyte;
    for (int i = 0; i < 300; ++i) multibyte += "é";
    std::string expected;
    for (int i = 0; i < 240; ++i) expected += "é";
    EXPECT_EQ(sql_preview(multibyte), expected);
    EXPECT_EQ(sql_preview(" \n "), "");
}

TEST(UtilQueryLimits, JobJsonWritesEveryOptionalAsNull) {
    QueryExecutionJob job;
    job.job_id = "qjob_1_2";
    job.sql = "SELECT 1";
    job.status = "queued";
    job.created_at_ms = 1700000000000;
    job.session_epoch = 3;
    EXPECT_EQ(to_json_text(job.to_json()),
              R"({"job_id":"qjob_1_2","sql":"SELECT 1","status":"queued","created_at_ms":1700000000000,)"
              R"("started_at_ms":null,"finished_at_ms":null,"cancel_requested":false,"error":null,"error_info":null,)"
              R"("result":null,"result_truncated":false,"truncation_reason":null,"queue_wait_ms":null,)"
              R"("execution_ms":null,"total_duration_ms":null,"session_epoch":3})");
    job.status = "failed";
    job.error = "x timed out";
    job.error_info = classify_query_error("x timed out");
    job.queue_wait_ms = 5;
    EXPECT_EQ(to_json_text(job.result_json()),
              R"({"job_id":"qjob_1_2","status":"failed","result":null,"error":"x timed out","error_info":)"
              R"({"code":"query_timeout","category":"timeout","message":"x timed out","retryable":true},)"
              R"("result_truncated":false,"truncation_reason":null,"queue_wait_ms":5,"execution_ms":null,)"
              R"("total_duration_ms":null,"session_epoch":3})");
    EXPECT_GT(now_unix_ms(), 1600000000000);
}

}  // namespace
}  // namespace korvu
