// DQ rule documents and SCD templates: what the validators accept, how they
// normalize it and the message of each refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pipelines/dq_rules.hpp"
#include "app/pipelines/scd_templates.hpp"
#include "common/json.hpp"

namespace korvu {
namespace {

// Feeds rule documents and SCD templates as text to their validators and checks either the exact
// refusal or the normalized JSON that comes back. The DQ side has two stages:
// validate_dq_rule_payload is strict and produces the stored form, while parse_dq_rule_checks
// reads stored documents back and tolerates more. SCD templates arrive as JSON or as SQL-like
// declarations and end up in one document shape. parsed() dereferences its Result unchecked, so a
// test has to establish success first.
Json parsed(const Result<std::string>& r) { return Json::parse(*r); }

// Shared by the refusal tables. The message is compared in full, so a change of wording in a
// validator shows up here; name just labels a failure.
struct Refusal {
    const char* name;
    std::string payload;
    std::string message;
};

TEST(DqRuleValidation, RefusesWithTheRuleMessage) {
    // The order of the checks shows in these cases. A blank assertion_sql is refused even though
    // checks follow it, and a checks value that is not an array counts as absent. Expectations are
    // trimmed and lowercased before they are looked up, so " Between " is reported as "between".
    // The no-break space counts as blank. Bare SQL has to begin with SELECT, while an assertion
    // inside JSON may begin with WITH, as a later test shows.
    const std::vector<Refusal> cases = {
        {"blank", " \t\n\u00a0", "DQ rule payload cannot be empty"},
        {"bare WITH", "WITH x AS (SELECT 1) SELECT * FROM x", "DQ SQL assertion must start with SELECT"},
        {"bare parenthesis", "(SELECT 1)", "DQ SQL assertion must start with SELECT"},
        {"blank assertion beats valid checks",
         R"({"assertion_sql":"   ","checks":[{"expectation":"row_count_min"}]})", "assertion_sql cannot be empty"},
        {"empty checks", R"({"checks":[]})", "checks[] cannot be empty"},
        {"checks object", R"({"checks":{"expectation":"unique"}})", "DQ JSON must include checks[] or assertion_sql"},
        {"neither", R"({"version":1})", "DQ JSON must include checks[] or assertion_sql"},
        {"unsupported", R"({"checks":[{"expectation":" Between "}]})", "Unsupported DQ expectation: between"},
        {"blank column", R"({"checks":[{"expectation":"NOT_NULL","column":"   "}]})",
         "checks[0] expectation not_null requires column"},
        {"second is a string", R"({"checks":[{"expectation":"row_count_max"},"x"]})", "checks[1] must be an object"},
        {"no expectation", R"({"checks":[{"column":"a"}]})", "checks[0] requires expectation"},
        {"expectation not text", R"({"checks":[{"expectation":3}]})", "checks[0] requires expectation"},
    };
    for (const auto& c : cases) {
        auto r = validate_dq_rule_payload(c.payload);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
}

TEST(DqRuleValidation, BrokenJsonCarriesTheReaderMessage) {
    auto r = validate_dq_rule_payload("{\"checks\": [");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("invalid DQ rule JSON: ")) << r.error().message();
    // A message longer than the prefix shows that the JSON reader's own explanation was appended.
    EXPECT_GT(r.error().message().size(), std::string("invalid DQ rule JSON: ").size());
}

TEST(DqRuleValidation, BareSqlIsTrimmedKeepsItsCaseAndRecordsReadOnly) {
    // Text that is not a JSON document is taken as SQL and wrapped in an sql_assertion document.
    // The outer white space goes, but the mixed case of the keyword stays, so SELECT is matched
    // without regard to case.
    auto r = validate_dq_rule_payload("  \n SeLeCt count(*) = 0 FROM orders WHERE id IS NULL \t");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r,
              "{\n"
              "  \"version\": 1,\n"
              "  \"mode\": \"sql_assertion\",\n"
              "  \"assertion_sql\": \"SeLeCt count(*) = 0 FROM orders WHERE id IS NULL\",\n"
              "  \"assertion_read_only\": true\n"
              "}");
}

TEST(DqRuleValidation, JsonAssertionIsAcceptedButAWriteIsMarkedNotReadOnly) {
    struct Case {
        std::string sql;
        bool read_only;
    };
    // Being accepted and being read-only are separate answers: a write gets through validation and
    // is recorded with the flag false. A second statement after the semicolon or a function that
    // reads a file also makes it false, while a WITH query that only selects stays true.
    const std::vector<Case> cases = {
        {"DELETE FROM orders", false},
        {"SELECT 1; DROP TABLE orders", false},
        {"SELECT * FROM read_csv('/etc/passwd')", false},
        {"select count(*) from orders", true},
        {"WITH x AS (SELECT 1 AS a) SELECT a FROM x", true},
    };
    for (const auto& c : cases) {
        // The padding around the SQL tests trimming, and the checks beside it test precedence: the
        // assertion decides the mode and the checks are dropped from the result.
        Json in = {{"assertion_sql", "  " + c.sql + " "}, {"checks", Json::array({{{"expectation", "unique"}}})}};
        auto r = validate_dq_rule_payload(in.dump());
        ASSERT_TRUE(r) << c.sql << ": " << r.error().message();
        Json doc = parsed(r);
        EXPECT_EQ(doc["mode"], "sql_assertion") << c.sql;
        EXPECT_EQ(doc["assertion_sql"], c.sql);
        EXPECT_FALSE(doc.contains("checks"));
        EXPECT_EQ(doc["assertion_read_only"], c.read_only) << c.sql;
    }
}

TEST(DqRuleValidation, ChecksAreNormalized) {
    // The numeric assertion_sql is ignored, not refused, so the checks decide the mode. Bounds
    // have to be integers that fit a signed 64-bit value: 1.5, "10" and 18446744073709551615
    // become null, while 9223372036854775807, the largest such value, is kept. A missing or
    // non-text id becomes check_ plus the position, so id 7 at index 1 gives check_1. Text ids are
    // kept as written, even empty or padded. Unknown keys are dropped.
    auto r = validate_dq_rule_payload(R"({
        "version": 9, "assertion_sql": 42, "owner": "x",
        "checks": [
          {"expectation": "  NOT_NULL ", "column": "  customer_id ", "extra": true},
          {"expectation": "row_count_min", "min_value": 1.5, "max_value": -3, "id": 7},
          {"expectation": "row_count_max", "min_value": "10", "max_value": 18446744073709551615, "id": ""},
          {"expectation": "unique", "column": "a", "id": " keep me ", "max_value": 9223372036854775807}
        ]})");
    ASSERT_TRUE(r) << r.error().message();
    Json want = Json::parse(R"({
        "version": 1, "mode": "checks",
        "checks": [
          {"id": "check_0", "expectation": "not_null", "column": "customer_id", "min_value": null, "max_value": null},
          {"id": "check_1", "expectation": "row_count_min", "column": null, "min_value": null, "max_value": -3},
          {"id": "", "expectation": "row_count_max", "column": null, "min_value": null, "max_value": null},
          {"id": " keep me ", "expectation": "unique", "column": "a", "min_value": null,
           "max_value": 9223372036854775807}
        ]})");
    EXPECT_EQ(parsed(r), want);
    // Parsing discards the layout, so the indentation is checked on the raw text.
    EXPECT_NE(r->find("\n    {\n      \"id\": \"check_0\""), std::string::npos) << *r;  // two-space indentation
}

TEST(DqRuleParsing, ReadsStoredDocuments) {
    // The mode is matched without regard to case, and the SQL comes back with its spaces: trimming
    // belongs to validation, not to reading.
    auto body = parse_dq_rule_checks(R"({"mode":"SQL_ASSERTION","assertion_sql":"  select 1  "})");
    ASSERT_TRUE(body) << body.error().message();
    // Points into body, so it must not be used after body is assigned again below.
    auto* sql = std::get_if<DqSqlAssertion>(&*body);
    ASSERT_TRUE(sql);
    EXPECT_EQ(sql->sql, "  select 1  ");
    EXPECT_FALSE(sql->read_only.has_value());  // older documents do not say

    // A round trip through both stages: the validator marks the UPDATE as not read-only, and the
    // reader hands that flag back instead of leaving it unset.
    auto stored = validate_dq_rule_payload(R"({"assertion_sql":"UPDATE t SET a = 1"})");
    ASSERT_TRUE(stored);
    body = parse_dq_rule_checks(*stored);
    ASSERT_TRUE(body);
    EXPECT_EQ(std::get<DqSqlAssertion>(*body).read_only, std::optional<bool>(false));

    // Without a mode the document is read as checks. An unsupported expectation is accepted here,
    // trimmed and lowercased, and a missing one becomes an empty string, where the validator would
    // refuse both.
    body = parse_dq_rule_checks(R"({"checks":[{"expectation":" Whatever ","column":" c ","min_value":2},{"id":"k"}]})");
    ASSERT_TRUE(body) << body.error().message();
    auto& checks = std::get<DqChecks>(*body).checks;
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0], (DqCheckSpec{"check_0", "whatever", "c", 2, std::nullopt}));
    EXPECT_EQ(checks[1], (DqCheckSpec{"k", "", std::nullopt, std::nullopt, std::nullopt}));

    // The validator refuses an empty list, but the reader returns one.
    body = parse_dq_rule_checks(R"({"checks":[]})");
    ASSERT_TRUE(body);
    EXPECT_TRUE(std::get<DqChecks>(*body).checks.empty());
}

TEST(DqRuleParsing, Refusals) {
    // The mode is not trimmed, so " sql_assertion" is treated as a checks rule and fails for lack
    // of checks, despite its valid SQL. An array as the whole document fails the same way. In the
    // last case the empty object at index 0 passes and the number at index 1 is the one reported.
    const std::vector<Refusal> cases = {
        {"leading space in mode", R"({"mode":" sql_assertion","assertion_sql":"select 1"})",
         "checks rule missing checks[]"},
        {"array", "[1,2]", "checks rule missing checks[]"},
        {"assertion not text", R"({"mode":"sql_assertion","assertion_sql":1})", "sql_assertion rule missing assertion_sql"},
        {"element not object", R"({"checks":[{}, 3]})", "checks[1] must be an object"},
    };
    for (const auto& c : cases) {
        auto r = parse_dq_rule_checks(c.payload);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    auto r = parse_dq_rule_checks("not json");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("invalid stored DQ rule JSON: ")) << r.error().message();
}

TEST(ScdTemplateValidation, Refusals) {
    // The type is compared without trimming, so "scd1 " is refused. Numbers and blank texts in the
    // key list are skipped, and the refusal comes once no usable key is left; the same goes for a
    // SQL list made of commas. JSON and SQL input have different messages for missing keys.
    const std::vector<Refusal> cases = {
        {"blank", " \n\u2003 ", "SCD template payload cannot be empty"},
        {"json scd3", R"({"type":"scd3","business_key_columns":["a"]})", "SCD type must be scd1 or scd2"},
        {"json trailing space", R"({"type":"scd1 ","business_key_columns":["a"]})", "SCD type must be scd1 or scd2"},
        {"json keys unusable", R"({"business_key_columns":[1,"","  "]})", "SCD template requires business_key_columns"},
        {"json keys not a list", R"({"business_key_columns":"a"})", "SCD template requires business_key_columns"},
        {"sql without keys", "TYPE SCD1 TRACKED COLUMNS (a)",
         "SCD SQL must declare business keys, e.g. BUSINESS KEY (customer_id)"},
        {"sql with only commas", "BUSINESS KEY ( , ,, )",
         "SCD SQL must declare business keys, e.g. BUSINESS KEY (customer_id)"},
    };
    for (const auto& c : cases) {
        auto r = validate_scd_template(c.payload);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.message) << c.name;
    }
    // The opening brace selects the JSON form, so a truncated document gets a JSON error and is
    // not tried as SQL.
    auto r = validate_scd_template("{\"type\":");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("invalid SCD template JSON: ")) << r.error().message();
}

TEST(ScdTemplateValidation, JsonFormIsNormalized) {
    // A field of the wrong kind falls back instead of failing: tracked_columns as text gives an
    // empty list, and 5 as the expire column gives valid_to. An empty column name is kept, since
    // it is text. Keys are trimmed and the number 3 is skipped, but the duplicate "id" stays. The
    // source_sql of a JSON template is dropped and the version is set to 1.
    auto r = validate_scd_template(R"( {"type":"SCD1","business_key_columns":[" id ",3,"id"],
        "tracked_columns":"x","effective_date_column":"","expire_date_column":5,
        "source_sql":"drop me","version":7,"other":1} )");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r,
              "{\n"
              "  \"version\": 1,\n"
              "  \"type\": \"scd1\",\n"
              "  \"business_key_columns\": [\n"
              "    \"id\",\n"
              "    \"id\"\n"
              "  ],\n"
              "  \"tracked_columns\": [],\n"
              "  \"effective_date_column\": \"\",\n"
              "  \"expire_date_column\": \"valid_to\",\n"
              "  \"current_flag_column\": \"is_current\"\n"
              "}");
    // Without a type the template is scd2.
    auto d = validate_scd_template(R"({"business_key_columns":["k"]})");
    ASSERT_TRUE(d);
    EXPECT_EQ(parsed(d)["type"], "scd2");
}

TEST(ScdTemplateValidation, SqlFormReadsDeclarations) {
    struct Case {
        const char* name;
        std::string sql;
        Json want;  // the fields compared; source_sql is checked separately
    };
    // Quotes of three kinds are removed from names, and spaces inside them survive. When a kind of
    // list is declared twice, the first in the text is used here: pk over bk, and (a, b) over (c).
    // Empty list items are skipped, so (x,,y) gives two columns. Keywords match in any case but
    // column names keep theirs. "subtype scd1" does not count as a type declaration, which leaves
    // the default scd2.
    const std::vector<Case> cases = {
        {"quoted keys", "MERGE dim TYPE SCD1 BUSINESS KEY (\"customer_id\", `region`)",
         {{"type", "scd1"}, {"business_key_columns", {"customer_id", "region"}}, {"tracked_columns", Json::array()}}},
        {"inner spaces kept", "business key ( \" spaced name \" , 'b' )",
         {{"type", "scd2"}, {"business_key_columns", {" spaced name ", "b"}}}},
        {"primary key first wins", "PRIMARY KEY (pk) BUSINESS KEY (bk)", {{"business_key_columns", {"pk"}}}},
        {"tracked columns", "BUSINESS KEY (k)\nTRACKED COLUMNS (a, b) TRACK (c)",
         {{"tracked_columns", {"a", "b"}}}},
        {"track alone", "BUSINESS KEY (k) track(c)", {{"tracked_columns", {"c"}}}},
        {"bare columns", "KEYS (k) COLUMNS (x,,y)", {{"business_key_columns", {"k"}}, {"tracked_columns", {"x", "y"}}}},
        {"keys across lines", "business\n keys (\n k1,\n k2\n)", {{"business_key_columns", {"k1", "k2"}}}},
        {"column names as written", "BUSINESS KEY (k) VALID_FROM StartsAt valid_to EndsAt CURRENT_FLAG IsLive",
         {{"effective_date_column", "StartsAt"}, {"expire_date_column", "EndsAt"}, {"current_flag_column", "IsLive"}}},
        {"defaults", "BUSINESS KEY (k)",
         {{"effective_date_column", "valid_from"}, {"expire_date_column", "valid_to"},
          {"current_flag_column", "is_current"}}},
        {"type needs a word boundary", "subtype scd1 BUSINESS KEY (k)", {{"type", "scd2"}}},
        {"unicode white space separates", "TYPE\u2003SCD1 BUSINESS\u00a0KEY (k)",
         {{"type", "scd1"}, {"business_key_columns", {"k"}}}},
    };
    for (const auto& c : cases) {
        auto r = validate_scd_template("  " + c.sql + "\n");
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        Json doc = parsed(r);
        // Compares the listed fields alone, so a case can name just what it is about.
        for (const auto& [key, value] : c.want.items()) EXPECT_EQ(doc[key], value) << c.name << " " << key;
        // The SQL is stored without the padding added above, with its inner line breaks intact.
        EXPECT_EQ(doc["source_sql"], c.sql) << c.name;
        // The document keeps the order of its keys: version comes first and source_sql last.
        EXPECT_EQ(doc.begin().key(), "version");
        EXPECT_EQ((--doc.end()).key(), "source_sql");
    }
}

// The editors' own document goes along with the stored form: a rule saved
// with a scope reads back with that scope, its expectations as authored.
TEST(DqRuleValidation, TheEditorsDocumentIsKept) {
    const Json expectations = Json::parse(R"([{"id":"e1","expectation":"not_null","column":"amount"}])");
    struct Case {
        const char* what;
        Json input;
        const char* mode;
    };
    // Both modes have to carry the editor's fields. The first input adds an unknown "owner" to
    // show that the extra fields kept are a fixed set, not whatever was sent.
    const Case cases[] = {
        {"checks",
         {{"scope", "orders"}, {"expectations", expectations}, {"severity_default", "warn"}, {"owner", "x"},
          {"checks", Json::parse(R"([{"id":"e1","expectation":"not_null","column":"amount"}])")}},
         "checks"},
        {"an assertion",
         {{"scope", "orders"}, {"expectations", expectations}, {"name_suggestion", "Amounts"},
          {"assertion_sql", "SELECT 1 FROM orders WHERE amount IS NULL"}},
         "sql_assertion"},
    };
    for (const auto& c : cases) {
        auto r = validate_dq_rule_payload(c.input.dump());
        ASSERT_TRUE(r) << c.what << ": " << r.error().message();
        Json doc = parsed(r);
        EXPECT_EQ(doc["mode"], c.mode) << c.what;
        EXPECT_EQ(doc["scope"], "orders") << c.what;
        EXPECT_EQ(doc["expectations"], expectations) << c.what;
        EXPECT_FALSE(doc.contains("owner")) << c.what;
    }
    // These two fields occur in one input each, so they are checked outside the loop. The loop has
    // already asserted that both inputs validate, which parsed() depends on.
    EXPECT_EQ(parsed(validate_dq_rule_payload(cases[0].input.dump()))["severity_default"], "warn");
    EXPECT_EQ(parsed(validate_dq_rule_payload(cases[1].input.dump()))["name_suggestion"], "Amounts");
}

}  // namespace
}  // namespace korvu
