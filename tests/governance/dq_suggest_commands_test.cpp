// Suggested rules through the dispatcher: suggested from the stored profile,
// accepted into a rule the embedded engine can evaluate, and kept apart per
// dataset.
#include <gtest/gtest.h>

#include <fstream>

#include "app/memory/pipelines/dq_suggestions.hpp"
#include "app/pipelines/dq_rules.hpp"
#include "query_engine/local_files.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Each column is shaped to give particular kinds. `id` has a null rate of 0 and 4 distinct values
// in 4 rows, which gives not_null and unique; `amount` has just a range, 1 to 10; `status` has 2
// distinct values, both among its top values; `mail` has one email-shaped value. Changing a
// statistic here changes the five suggestions the first test counts.
constexpr const char* kProfile = R"({"schema_signature":"sig","generated_at_iso":"t","notes":[],"tables":[
 {"name":"events","row_count_estimate":4,"time_columns":[],"id_candidates":[],"columns":[
  {"name":"id","data_type":"BIGINT","nullable":true,"null_rate":0.0,"distinct_estimate":4,"top_values":[],"role_hints":[],"annotations":{}},
  {"name":"amount","data_type":"DOUBLE","nullable":true,"numeric_summary":{"min":1.0,"max":10.0},"top_values":[],"role_hints":[],"annotations":{}},
  {"name":"status","data_type":"VARCHAR","nullable":true,"distinct_estimate":2,"top_values":[{"value":"ok"},{"value":"it's"}],"role_hints":[],"annotations":{}},
  {"name":"mail","data_type":"VARCHAR","nullable":true,"top_values":[{"value":"a@b.co"}],"role_hints":[],"annotations":{}}]}]})";

class DqSuggestCommands : public testsupport::CommandFixture {
protected:
    // The profile row must be stored before a test calls suggest, since the command reads it from
    // the knowledge base. A fatal failure here makes gtest skip the test body.
    void SetUp() override {
        open_kb();
        auto conn = kb_->connection();
        ASSERT_TRUE((*conn)->execute("INSERT INTO data_profile (id, payload, schema_signature) VALUES (1, ?1, 'sig')",
                                     std::string(kProfile)));
    }
    Json suggest(const std::string& dataset) {
        return value("dq_suggest_rules_from_profile", {{"datasetId", dataset}, {"tableName", "events"}});
    }
    // Returns the first row of the kind. A function with a return value can't use ASSERT, so an
    // absent kind records a failure and the test goes on with an empty id.
    std::string id_of(const Json& rows, const std::string& kind) {
        for (const auto& r : rows)
            if (r["expectation"] == kind) return r["id"];
        ADD_FAILURE() << "no " << kind;
        return "";
    }
};

TEST_F(DqSuggestCommands, EachKindIsAcceptedOrRefusedWhole) {
    Json rows = suggest("ds_a");
    ASSERT_EQ(rows.size(), 5u) << rows.dump();  // not_null, unique, between, accepted_values, regex
    // The assertion rules run against real data on the embedded engine.
    auto dir = dir_.path() / "data";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // engine reads it. Row 2 breaks only the range (12 is above 10 plus 10% slack, 10.9) and row 3
    // only the value list ("bad"), which gives one violating row per assertion rule.
    std::ofstream(dir / "events.csv") << "id,amount,status\n1,1,ok\n2,12,it's\n3,5,bad\n";
    auto engine = LocalFilesEngine::create(dir.string());
    ASSERT_TRUE(engine);
    ASSERT_TRUE((*engine)->load_tables());

    struct Case {
        std::string kind;
        std::int64_t violating_rows;  // -1: a checks rule, not run here
    };
    const Case cases[] = {{"not_null", -1}, {"unique", -1}, {"between", 1}, {"accepted_values", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Json rule = value("dq_accept_suggestion", {{"id", id_of(rows, c.kind)}, {"severityOverride", "error"}});
        EXPECT_EQ(rule["severity"], "error");
        auto body = parse_dq_rule_checks(rule["rule_json"].get<std::string>());
        ASSERT_TRUE(body) << body.error().message();
        if (c.violating_rows < 0) {
            EXPECT_TRUE(std::holds_alternative<DqChecks>(*body));
            continue;
        }
        std::string sql = std::get<DqSqlAssertion>(*body).sql;
        // The placeholder is 12 characters long, braces included. If the rule's SQL lacked it,
        // find would return npos and replace would throw, failing the test.
        sql.replace(sql.find("{{data_sql}}"), 12, "(SELECT * FROM events)");
        auto ran = (*engine)->execute_query(sql);
        ASSERT_TRUE(ran) << ran.error().message() << "\n" << sql;
        // The assertion query returns the offending rows themselves, so the number of rows is the
        // number of violations.
        EXPECT_EQ(static_cast<std::int64_t>(ran->rows.size()), c.violating_rows) << sql;
    }
    const std::string regex = id_of(rows, "regex");
    EXPECT_EQ(error("dq_accept_suggestion", {{"id", regex}}),
              "suggestion " + regex + ": regex rules are not supported by the rule store");
    // Four accepted kinds make four rules. The refused regex must add no rule and must leave its
    // suggestion pending, which has to be checked before the dismissal below changes it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dq_rules"), 4);
    EXPECT_EQ(scalar<std::string>("SELECT status FROM dq_rule_suggestions WHERE id = '" + regex + "'"), "pending");

    const std::string accepted = id_of(rows, "unique");
    EXPECT_EQ(error("dq_accept_suggestion", {{"id", accepted}}),
              "suggestion " + accepted + " is already accepted \u2014 can't accept");
    // Dismissing a suggestion that is no longer pending answers false instead of an error, unlike
    // accepting it twice.
    EXPECT_EQ(value("dq_dismiss_suggestion", {{"id", accepted}}), false);
    EXPECT_EQ(value("dq_dismiss_suggestion", {{"id", regex}}), true);
    EXPECT_EQ(error("dq_accept_suggestion", {{"id", "nope"}}), "suggestion nope not found");
}

TEST_F(DqSuggestCommands, TwoDatasetsKeepTheirRows) {
    const Json a = suggest("ds_a");
    value("dq_dismiss_suggestion", {{"id", a[0]["id"]}});
    const Json b = suggest("ds_b");
    // Both datasets use the same profile, so their suggestions differ only by dataset. If the ids
    // collided, the second call would overwrite the first one's rows and the count would fall
    // short of the sum.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dq_rule_suggestions"), static_cast<std::int64_t>(a.size() + b.size()));
    EXPECT_EQ(value("dq_list_rule_suggestions", {{"datasetId", "ds_a"}, {"status", "dismissed"}}).size(), 1u);
    EXPECT_EQ(value("dq_list_rule_suggestions", {{"datasetId", "ds_b"}, {"status", "pending"}}).size(), b.size());
    // Suggesting again refreshes content, never the state.
    suggest("ds_a");
    EXPECT_EQ(value("dq_list_rule_suggestions", {{"datasetId", "ds_a"}, {"status", "dismissed"}}).size(), 1u);
    // A limit of 0 still returns one row although more are stored, so zero means neither "none"
    // nor "no limit".
    EXPECT_EQ(value("dq_list_rule_suggestions", {{"limit", 0}}).size(), 1u);
}

TEST_F(DqSuggestCommands, MissingProfileOrTable) {
    EXPECT_EQ(error("dq_suggest_rules_from_profile",
                    {{"datasetId", "d"}, {"tableName", "events"}, {"schemaSignature", "other"}}),
              "no data_profile found; run the profiler first");
    // Table names are matched with their case: the profile holds `events`, so `Events` is not
    // found.
    EXPECT_EQ(error("dq_suggest_rules_from_profile", {{"datasetId", "d"}, {"tableName", "Events"}}),
              "table `Events` not found in the loaded profile");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dq_rule_suggestions"), 0);
}

}  // namespace
}  // namespace korvu
