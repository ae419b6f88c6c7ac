// Pipeline specs, DQ rules, run targets, SCD templates and recent runs.
#include <gtest/gtest.h>

#include "app/memory/pipelines/pipelines.hpp"
#include "tests/memory/pipelines/dq_stub.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using testing::KbTest;

// Tests here mix rows written with raw SQL, where ids and times have to be known, with calls to
// the store functions under test. Listings are judged by size and order, upserts by the returned
// row and by what SQL then finds in the table.
class PipelineStore : public KbTest {
protected:
    // Adds n rows with numbered ids to each of four tables. The counting query is repeated before
    // each INSERT because a WITH clause is valid for one statement only. Its first row is
    // unconditional, so n below 1 still adds one row.
    void fill(int n) {
        const std::string k = "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                              std::to_string(n) + ") ";
        exec(k + "INSERT INTO dq_rules (rule_id, name, rule_json) SELECT 'r' || i, 'n', '{}' FROM k;" + k +
             "INSERT INTO pipeline_specs (pipeline_id, name, spec_json) SELECT 'p' || i, 'n', '{}' FROM k;" + k +
             "INSERT INTO scd_templates (template_id, name, template_json) SELECT 't' || i, 'n', '{}' FROM k;" + k +
             "INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json) "
             "SELECT 'run' || i, 'p1', 'full', 'succeeded', '{}' FROM k;");
    }
};

TEST_F(PipelineStore, ListingsClampTheirLimits) {
    // Three rows more than the higher cap of 1000, so the sizes below come from the clamp and not
    // from a table running out of rows.
    fill(1003);
    struct Case {
        std::int64_t limit;
        std::size_t rules_and_specs, templates_and_runs;
    };
    // Limits below 1 are raised to 1, so 0 and -5 both give one row. The upper caps differ: 600
    // passes for rules and specs but becomes 500 for templates and runs, and 5000 becomes 1000 and
    // 500.
    for (const Case& c : {Case{0, 1, 1}, Case{-5, 1, 1}, Case{1, 1, 1}, Case{12, 12, 12}, Case{600, 600, 500},
                          Case{5000, 1000, 500}}) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(list_dq_rules(*kb, c.limit)->size(), c.rules_and_specs);
        EXPECT_EQ(list_pipeline_specs(*kb, c.limit)->size(), c.rules_and_specs);
        EXPECT_EQ(list_scd_templates(*kb, c.limit)->size(), c.templates_and_runs);
        EXPECT_EQ(list_recent_pipeline_runs(*kb, c.limit)->size(), c.templates_and_runs);
    }
}

TEST_F(PipelineStore, OrderingOfListings) {
    exec("INSERT INTO dq_rules (rule_id, name, rule_json, updated_at) VALUES "
         "('r_old', 'n', '{}', '2024-01-01 00:00:00'), ('r_new', 'n', '{}', '2024-02-01 00:00:00');"
         "INSERT INTO pipeline_specs (pipeline_id, name, spec_json, owner, updated_at, run_target_id) VALUES "
         "('p_old', 'n', '{}', NULL, '2024-01-01 00:00:00', NULL), ('p_new', 'n', '{}', 'ana', '2024-02-01 00:00:00', 'rt');"
         "INSERT INTO scd_templates (template_id, name, template_json, updated_at) VALUES "
         "('t_old', 'n', '{}', '2024-01-01 00:00:00'), ('t_new', 'n', '{}', '2024-02-01 00:00:00');"
         // As text the ISO form sorts before the blank form; as time it is the newest.
         "INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json, created_at) VALUES "
         "('run_blank', 'p', 'full', 'running', '{}', '2024-05-01 09:00:00'),"
         "('run_iso', 'p', 'full', 'running', '{}', '2024-05-01T10:00:00Z'),"
         "('run_junk', 'p', 'full', 'running', '{}', 'soon')");
    // The old row was inserted first in each table, so a list in insertion order would fail these
    // checks.
    EXPECT_EQ(list_dq_rules(*kb, 10)->front().rule_id, "r_new");
    auto specs = list_pipeline_specs(*kb, 10);
    ASSERT_TRUE(specs);
    EXPECT_EQ(specs->front().pipeline_id, "p_new");
    EXPECT_EQ(specs->front().run_target_id, std::optional<std::string>("rt"));
    EXPECT_EQ(list_scd_templates(*kb, 10)->front().template_id, "t_new");
    auto runs = list_recent_pipeline_runs(*kb, 10);
    ASSERT_TRUE(runs) << runs.error().message();
    ASSERT_EQ(runs->size(), 3u);
    EXPECT_EQ((*runs)[0].run_id, "run_iso");
    EXPECT_EQ((*runs)[1].run_id, "run_blank");
    // The word 'soon' is no time and has to sort last without failing the listing. Compared as
    // text in descending order it would come first, since 's' is above '2'.
    EXPECT_EQ((*runs)[2].run_id, "run_junk");
}

TEST_F(PipelineStore, DqRuleUpsertStoresTheNormalizedDocument) {
    const auto validate = testing::stub_dq_validator;
    // A second rule with a fixed time in 2024, against which the order after the upserts of r1 is
    // checked.
    exec("INSERT INTO dq_rules (rule_id, name, rule_json, updated_at) VALUES ('later', 'n', '{}', '2024-06-01 00:00:00')");
    auto first = upsert_dq_rule(*kb, "r1", "Orders not null", "  select count(*) from t  ", "warning", validate);
    ASSERT_TRUE(first) << first.error().message();
    // The returned text is the validator's output, with the outer blanks gone and the wrapper
    // added, and not the text that was passed in.
    EXPECT_EQ(first->rule_json, "{\n  \"rule\": \"select count(*) from t\"\n}");
    EXPECT_EQ(first->severity, "warning");
    // semantic_contract_id is not a parameter of the upsert. Setting it here shows later whether
    // the existing row was updated in place.
    exec("UPDATE dq_rules SET updated_at = '2000-01-01 00:00:00', semantic_contract_id = 'sc1' WHERE rule_id = 'r1'");

    auto second = upsert_dq_rule(*kb, "r1", "Renamed", "b", "", validate);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->name, "Renamed");
    EXPECT_EQ(second->severity, "");  // stored as given, the column default does not apply
    EXPECT_EQ(second->rule_json, "{\n  \"rule\": \"b\"\n}");
    EXPECT_GT(second->updated_at, "2000-01-01 00:00:00");
    // Deleting the row and inserting it again would have lost sc1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM dq_rules WHERE rule_id = 'r1' AND semantic_contract_id = 'sc1'"), 1);
    // r1 was moved back to 2000, so it can lead the list only if the upsert set a current time,
    // later than that of the other rule.
    EXPECT_EQ(list_dq_rules(*kb, 10)->front().rule_id, "r1");

    // Refusals write nothing, also over an existing rule.
    auto refused = upsert_dq_rule(*kb, "r1", "Gone", "refuse", "error", validate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid DQ rule JSON: refused");
    // The refusal has to come before the write, or the name would now be "Gone".
    EXPECT_EQ(text("SELECT name FROM dq_rules WHERE rule_id = 'r1'"), "Renamed");

    // Only the normalized text is measured.
    auto big = upsert_dq_rule(*kb, "r2", "n", std::string(262140, 'x'), "error", validate);
    // The raw text is 4 bytes under the limit, but the wrapper adds 13 bytes in front and 3
    // behind: 262140 + 16 = 262156, which is over it.
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(),
              "KB metadata contract violation: 'dq_rules.rule_json' payload is 262156 bytes (limit 262144 bytes)");
    // The opposite case: more than 300000 raw bytes shrink to "ok" plus the 16 bytes of the
    // wrapper, so the rule is accepted.
    auto padded = upsert_dq_rule(*kb, "r2", "n", std::string(300000, ' ') + "ok", "error", validate);
    ASSERT_TRUE(padded) << padded.error().message();
    // These are later, r1 and r2. The refused calls added no row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM dq_rules"), 3);
}

TEST_F(PipelineStore, SingleReadsAreExactAndAbsentIsNotAnError) {
    exec("INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES ('Sales', 'n', '{\"nodes\":[]}');"
         "INSERT INTO run_targets (run_target_id, kind, name) VALUES ('rt_mine', 'local', 'Mine')");
    auto spec = get_pipeline_spec(*kb, "Sales");
    // The first test is for a failed read, the second for an absent row. Case matters in ids, so
    // "sales" and "RT_MINE" give a success without a row.
    ASSERT_TRUE(spec && *spec);
    EXPECT_EQ((*spec)->spec_json, "{\"nodes\":[]}");
    EXPECT_FALSE((*spec)->owner);
    EXPECT_FALSE(*get_pipeline_spec(*kb, "sales"));

    auto target = get_run_target(*kb, "rt_mine");
    ASSERT_TRUE(target && *target);
    // The insert left config_json out, so the empty object is the default.
    EXPECT_EQ((*target)->config_json, "{}");
    EXPECT_FALSE(*get_run_target(*kb, "RT_MINE"));
}

}  // namespace
}  // namespace korvu
