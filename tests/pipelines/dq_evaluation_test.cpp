// The DQ gate of a run against a real DuckDB folder: each check kind, the
// assertion outcomes, the rule cap, quoting of column names and the refusal
// of queries that are not one read-only query.
#include <fmt/format.h>

#include <fstream>
#include <string>

#include "app/memory/pipelines/runs.hpp"
#include "app/pipelines/dq_evaluation.hpp"
#include "common/json.hpp"
#include "query_engine/local_files.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

// Runs evaluate_pipeline_dq for run r1 against a 100-row events table that a DuckDB engine loads
// from a CSV file, and reads the outcome back from dq_run_reports. A test stores rules with
// rule(), building their JSON with checks() or assertion(), then calls evaluate() and inspects the
// rows through details() or plain SQL. Rules run with the newest updated_at first, which decides
// which of them a cap or a failure cuts off. A successful evaluation replaces the run's earlier
// reports.
class DqEvaluation : public testing::KbTest {
protected:
    void SetUp() override {
        KbTest::SetUp();
        // 100 rows: `name` is null on 40 of them, `grp` repeats in 3 groups.
        std::ofstream csv(data.path() / "events.csv");
        csv << "id,name,grp,\"odd col\"\n";
        // grp takes i % 3 for the first six rows, giving 1, 2, 0, 1, 2, 0; from row 7 on it equals
        // i, so just the values 0, 1 and 2 repeat.
        for (int i = 1; i <= 100; ++i)
            csv << i << "," << (i <= 40 ? "" : "n" + std::to_string(i)) << "," << (i <= 6 ? i % 3 : i) << ","
                << (i == 7 ? "" : "v") << "\n";
        // The file must be closed, and so flushed, before the engine loads the folder.
        csv.close();
        auto e = LocalFilesEngine::create(data.path().string());
        ASSERT_TRUE(e) << e.error().message();
        ASSERT_TRUE((*e)->load_tables());
        engine = *e;
    }

    // An ASSERT in this helper returns from the helper alone; the calling test goes on with the
    // failure recorded.
    void rule(const std::string& id, const std::string& rule_json, const std::string& severity = "warning",
              const std::string& updated_at = "2024-01-01 00:00:00") {
        auto c = kb->connection();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->execute(
            "INSERT INTO dq_rules (rule_id, name, rule_json, severity, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)", id,
            "name of " + id, rule_json, severity, updated_at));
    }
    static std::string checks(const std::string& body) { return R"({"version":1,"mode":"checks","checks":[)" + body + "]}"; }
    // Json does the escaping here, so the SQL may hold quotes, whereas checks() splices its body
    // in as raw JSON text.
    static std::string assertion(const std::string& sql) {
        return Json{{"mode", "sql_assertion"}, {"assertion_sql", sql}}.dump();
    }

    Result<void> evaluate(const std::string& spec = kSpec) { return evaluate_pipeline_dq(*kb, "r1", spec, engine); }
    // The index is tested again in the return because EXPECT_TRUE does not stop the function; a
    // missing row gives a null Json instead of a read past the end.
    Json details(std::size_t i) {
        auto rows = dq_run_reports_for_run(*kb, "r1");
        EXPECT_TRUE(rows && rows->size() > i);
        return rows && rows->size() > i ? Json::parse((*rows)[i].details_json) : Json();
    }

    // The python node is passed over and node a is chosen: it names no kind, and its SQL is padded
    // with spaces. Choosing b would show at once, as it yields one row instead of 100.
    static constexpr const char* kSpec =
        R"({"version":2,"nodes":[{"id":"py","kind":"python","python":"x"},{"id":"a","sql":"  SELECT * FROM events  "},)"
        R"({"id":"b","kind":"sql","sql":"SELECT 1 AS id"}],"edges":[]})";

    testing::TempDir data;
    std::shared_ptr<QueryEngine> engine;
};

TEST_F(DqEvaluation, EachCheckKindReportsItsCountsOnTheFirstSqlNode) {
    // Seven checks in one rule give one report row, whose details hold an entry per check in the
    // order written here.
    rule("r_checks", checks(R"({"id":"nn","expectation":"not_null","column":"name"},)"
                            R"({"id":"uq","expectation":"unique","column":"grp"},)"
                            R"({"id":"uid","expectation":"unique","column":"id"},)"
                            R"({"id":"min","expectation":"row_count_min","min_value":150},)"
                            R"({"id":"max","expectation":"row_count_max","max_value":90},)"
                            R"({"id":"odd","expectation":"not_null","column":"odd col"},)"
                            R"({"id":"huh","expectation":"between"})"),
         "BLOCK");
    ASSERT_TRUE(evaluate()) << evaluate().error().message();
    auto rows = dq_run_reports_for_run(*kb, "r1");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].passed, 0);
    const Json d = details(0);
    EXPECT_EQ(d["evaluator"], "engine_sql");
    EXPECT_EQ(d["severity"], "BLOCK");
    EXPECT_EQ(d["block_enforced"], true);
    const Json& c = d["checks"];
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0]["violations"], 40);
    // The violation count covers the 40 null names, while the stored sample stops at 25 rows.
    EXPECT_EQ(c[0]["sample_count"], 25);
    EXPECT_EQ(c[0]["violation_sample"].size(), 25u);
    EXPECT_EQ(c[1]["duplicate_groups"], 3);
    EXPECT_EQ(c[2]["duplicate_groups"], 0);
    EXPECT_EQ(c[3]["row_count"], 100);
    EXPECT_EQ(c[4]["row_count"], 100);
    EXPECT_EQ(c[5]["violations"], 1);
    EXPECT_EQ(c[6]["error"], "unsupported expectation");
    // 40 nulls + 3 groups + 50 short of the minimum + 10 over the maximum + 1.
    EXPECT_EQ(d["violation_count_total"], 104);
    // 25 sampled rows from name plus 1 from the odd column; the other checks add none.
    EXPECT_EQ(d["quarantine_sample_count"], 26);
    // The totals are also kept in columns of their own, which must agree with the JSON above.
    EXPECT_EQ(text("SELECT block_enforced || '/' || violation_count_total || '/' || quarantine_sample_count "
                   "FROM dq_run_reports"),
              "1/104/26");
    // The severity was written in capitals and still counts as blocking.
    EXPECT_EQ(blocking_dq_rule_ids(*kb, "r1"), std::vector<std::string>{"r_checks"});
}

TEST_F(DqEvaluation, AssertionOutcomes) {
    struct Case {
        const char* sql;
        bool passed;
        std::int64_t violations;
    };
    // A failed assertion counts as 1 violation whatever number it returns: 40 null names still
    // give 1. A result without rows passes, and so do true and 0.5, while NULL and the text '0'
    // fail, so the type of the value matters as well as its content.
    const Case cases[] = {
        {"SELECT COUNT(*) FROM {{data_sql}} d WHERE name IS NULL AND id > 1000", true, 0},
        {"SELECT COUNT(*) FROM {{data_sql}} d WHERE name IS NULL", false, 1},
        {"SELECT true FROM {{data_sql}} d", true, 0},
        {"SELECT 0.5", true, 0},
        {"SELECT '0'", false, 1},
        {"SELECT NULL", false, 1},
        {"SELECT * FROM {{data_sql}} d WHERE id < 0", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // The rule id is reused, so the previous rule has to go first. The previous report needs
        // no such step, because evaluate() replaces it and the row count stays at 1.
        exec("DELETE FROM dq_rules");
        rule("a", assertion(c.sql));
        ASSERT_TRUE(evaluate());
        auto rows = dq_run_reports_for_run(*kb, "r1");
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0].passed, c.passed ? 1 : 0);
        EXPECT_EQ(details(0)["violation_count_total"], c.violations);
        EXPECT_EQ(details(0)["checks"][0]["mode"], "sql_assertion");
    }
}

TEST_F(DqEvaluation, OnlyTheNewest200RulesRun) {
    // Timestamps rise by one second per rule, so rule_249 gets 00:04:09. The newest 200 are
    // therefore 050 to 249, and the zero-padded ids let the text comparison below pick out the 50
    // that were left out.
    for (int i = 0; i < 250; ++i)
        rule(fmt::format("rule_{:03}", i), checks(R"({"id":"c","expectation":"row_count_min","min_value":1})"),
             "warning", fmt::format("2024-01-01 00:{:02}:{:02}", i / 60, i % 60));
    ASSERT_TRUE(evaluate());
    EXPECT_EQ(count("SELECT COUNT(*) FROM dq_run_reports WHERE run_id = 'r1'"), 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM dq_run_reports WHERE rule_id < 'rule_050'"), 0);
}

// Refusals and engine errors end the evaluation: the rules before keep their
// rows, the failing rule and those after get none.
TEST_F(DqEvaluation, RefusedOrFailingQueryEndsTheEvaluation) {
    struct Case {
        const char* name;
        std::string rule_json;
        const char* error_part;
    };
    const Case cases[] = {
        {"file read", assertion("SELECT * FROM read_text('/etc/passwd')"), "read_text"},
        {"write", assertion("COPY (SELECT 1) TO '/tmp/x.csv'"), ""},
        {"two statements", assertion("SELECT 1; SELECT 2"), ""},
        // Quoted as one identifier, the injected text names no column.
        {"hostile column", checks(R"({"id":"h","expectation":"not_null","column":"name IS NULL OR TRUE OR name"})"),
         "name IS NULL OR TRUE OR name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM dq_rules; DELETE FROM dq_run_reports");
        // a_first is a day newer than b_bad, so it runs first and its row must survive the failure
        // that follows.
        rule("a_first", checks(R"({"id":"ok","expectation":"row_count_min","min_value":1})"), "warning",
             "2024-01-02 00:00:00");
        rule("b_bad", c.rule_json, "block", "2024-01-01 00:00:00");
        auto r = evaluate();
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << r.error().message();
        EXPECT_EQ(count("SELECT COUNT(*) FROM dq_run_reports"), 1);
        EXPECT_EQ(text("SELECT rule_id FROM dq_run_reports"), "a_first");
    }
}

TEST_F(DqEvaluation, SpecWithoutSqlNodeLeavesReportsInPlace) {
    exec("INSERT INTO dq_run_reports (run_id, rule_id, passed, details_json) VALUES ('r1', 'old', 1, '{}')");
    // No node here qualifies: one is python, one has blank SQL, and one spells its kind in
    // capitals, which shows that the comparison of kind is case-sensitive.
    const char* specs[] = {
        R"({"version":2,"nodes":[{"id":"py","kind":"python","python":"x"}],"edges":[]})",
        R"({"version":2,"nodes":[{"id":"s","kind":"sql","sql":"   "}],"edges":[]})",
        R"({"version":2,"nodes":[{"id":"s","kind":"SQL","sql":"SELECT 1"}],"edges":[]})",
    };
    for (const char* spec : specs) {
        auto r = evaluate(spec);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), kNoDqSqlNodeMessage);
    }
    // The earlier row still stands, so a spec without a usable node is refused before old reports
    // are deleted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM dq_run_reports"), 1);
    // With no rules the old reports go and none come.
    ASSERT_TRUE(evaluate());
    EXPECT_EQ(count("SELECT COUNT(*) FROM dq_run_reports"), 0);
}

}  // namespace
}  // namespace korvu
