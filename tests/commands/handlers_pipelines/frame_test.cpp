// The frame the pipeline commands share: the not-initialized text before the
// knowledge base opens, arguments decoded first and in order, `limit`'s
// type, default and clamp per list, and the payload limit.
#include <string>
#include <vector>

#include "tests/commands/handlers_pipelines/fixture.hpp"

namespace korvu::pipeline_commands {
namespace {

using PipelineFrame = PipelineCommands;

// One command with arguments of the right keys and types, so that its answer comes from a stage
// after the decoding.
struct Named {
    const char* command;
    Json args;
};

// Built once and walked twice by the test below, first without a knowledge base and then with one.
// The order matters in the second walk: the upsert of spec p is refused, so the later submit finds
// no pipeline p, and no run r exists when it is polled or cancelled.
const std::vector<Named>& every_command() {
    static const std::vector<Named> all = {
        {"upsert_pipeline_spec", {{"pipelineId", "p"}, {"name", "n"}, {"specJson", "not json"}}},
        {"list_pipeline_specs", Json::object()},
        {"delete_pipeline_spec", {{"pipelineId", "p"}}},
        {"set_pipeline_run_target", {{"pipelineId", "p"}}},
        {"upsert_run_target", {{"runTargetId", "t"}, {"kind", "k"}, {"name", "n"}, {"configJson", "{}"}}},
        {"list_run_targets", Json::object()},
        {"delete_run_target", {{"runTargetId", "t"}}},
        {"list_pipeline_runs", {{"pipelineId", "p"}}},
        {"list_recent_pipeline_runs", Json::object()},
        {"list_pipeline_run_logs", {{"runId", "r"}}},
        {"get_ops_metrics", Json::object()},
        {"list_anomaly_alerts", Json::object()},
        {"upsert_dq_rule", {{"ruleId", "r"}, {"name", "n"}, {"ruleJson", "WITH x AS (SELECT 1) SELECT 1"}}},
        {"list_dq_rules", Json::object()},
        {"delete_dq_rule", {{"ruleId", "r"}}},
        {"list_dq_run_reports", {{"runId", "r"}}},
        {"upsert_scd_template", {{"templateId", "t"}, {"name", "n"}, {"templateJson", ""}}},
        {"list_scd_templates", Json::object()},
        {"delete_scd_template", {{"templateId", "t"}}},
        {"export_distribution_manifest", Json::object()},
        {"submit_pipeline_run", {{"pipelineId", "p"}, {"runTargetId", ""}}},
        {"poll_pipeline_run", {{"runId", "r"}}},
        {"cancel_pipeline_run", {{"runId", "r"}}},
    };
    return all;
}

// Even a payload that its check would refuse gets the not-initialized text:
// the handle comes before any look at the content.
TEST_F(PipelineFrame, EveryCommandWaitsForTheKnowledgeBaseThenAnswers) {
    // A command added to the table or taken out of it has to change this number too.
    ASSERT_EQ(every_command().size(), 23u);
    for (const auto& c : every_command()) EXPECT_EQ(error(c.command, c.args), "Database not initialized") << c.command;
    open_kb();
    // The three upserts are refused for their content, the submit because p was never stored, the
    // poll because there is no run r. Cancelling that same unknown run is not in the list: it
    // answers false, which is still a successful outcome, as are the deletes of ids that do not
    // exist.
    const std::vector<std::string> refused = {"upsert_pipeline_spec", "upsert_dq_rule", "upsert_scd_template",
                                              "submit_pipeline_run", "poll_pipeline_run"};
    for (const auto& c : every_command()) {
        auto o = call(c.command, c.args);
        const bool expect_refusal = std::find(refused.begin(), refused.end(), c.command) != refused.end();
        EXPECT_EQ(o.ok, !expect_refusal) << c.command << ": " << o.text;
        EXPECT_NE(o.text, "Database not initialized") << c.command;
    }
}

TEST_F(PipelineFrame, FirstBadArgumentAnswersAndNothingIsWritten) {
    struct Case {
        const char* command;
        Json args;
        std::string want;  // the whole text, or a prefix ending in ": "
    };
    // The first two cases hold two bad keys each and show the order: with pipelineId missing the
    // numeric name is not reported, and with pipelineId present name is reported before specJson.
    // The JSON payloads must arrive as text, so an object is refused. A limit must be a whole
    // number in JSON's own integer form: "5", 5.0 and 2.5 are refused, and so is
    // 18446744073709551615, the largest unsigned 64-bit value, which a signed one cannot hold.
    const std::vector<Case> cases = {
        {"upsert_pipeline_spec", {{"name", 1}, {"specJson", "{}"}},
         "invalid args `pipelineId` for command `upsert_pipeline_spec`: command upsert_pipeline_spec missing "
         "required key pipelineId"},
        {"upsert_pipeline_spec", {{"pipelineId", "p"}, {"name", 1}, {"specJson", 2}},
         "invalid args `name` for command `upsert_pipeline_spec`: "},
        {"upsert_run_target", {{"runTargetId", "t"}, {"kind", "k"}, {"name", "n"}, {"configJson", Json::object()}},
         "invalid args `configJson` for command `upsert_run_target`: "},
        {"upsert_dq_rule", {{"ruleId", "r"}, {"name", "n"}, {"ruleJson", "SELECT 1"}, {"severity", 3}},
         "invalid args `severity` for command `upsert_dq_rule`: "},
        {"upsert_scd_template", {{"templateId", "t"}, {"name", "n"}, {"templateJson", Json{{"type", "scd1"}}}},
         "invalid args `templateJson` for command `upsert_scd_template`: "},
        {"list_pipeline_runs", {{"limit", 5}}, "invalid args `pipelineId` for command `list_pipeline_runs`: "},
        {"list_pipeline_runs", {{"pipelineId", "p"}, {"limit", "5"}},
         "invalid args `limit` for command `list_pipeline_runs`: "},
        {"list_dq_rules", {{"limit", 5.0}}, "invalid args `limit` for command `list_dq_rules`: "},
        {"list_scd_templates", {{"limit", 2.5}}, "invalid args `limit` for command `list_scd_templates`: "},
        {"list_anomaly_alerts", {{"limit", 18446744073709551615u}},
         "invalid args `limit` for command `list_anomaly_alerts`: "},
        {"submit_pipeline_run", {{"pipelineId", "p"}}, "invalid args `runTargetId` for command `submit_pipeline_run`: "},
        {"cancel_pipeline_run", {{"runId", nullptr}}, "invalid args `runId` for command `cancel_pipeline_run`: "},
    };
    // Before the knowledge base opens as after: arguments come first.
    for (bool opened : {false, true}) {
        // The first pass runs with no knowledge base, where a handler that asked for it before
        // decoding would answer the not-initialized text instead.
        if (opened) open_kb();
        for (const auto& c : cases) {
            // The first case alone gives its whole text. The others stop at ": " and leave the
            // decoder's wording after it open.
            const std::string got = error(c.command, c.args);
            if (c.want.ends_with(": "))
                EXPECT_TRUE(got.starts_with(c.want)) << c.command << ": " << got;
            else
                EXPECT_EQ(got, c.want) << c.command;
        }
    }
    // Counts cannot be negative, so a sum of 0 means that each of the four tables is empty.
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM pipeline_specs) + (SELECT COUNT(*) FROM dq_rules) + "
                    "(SELECT COUNT(*) FROM scd_templates) + (SELECT COUNT(*) FROM pipeline_runs)"),
              0);
    // Counted by the id the cases used and not as a total, so target rows under other ids do not
    // matter.
    EXPECT_EQ(count("SELECT COUNT(*) FROM run_targets WHERE run_target_id = 't'"), 0);
}

// Each list's default and range, with more rows stored than any range holds.
TEST_F(PipelineFrame, ListLimitsTakeTheirDefaultAndClamp) {
    open_kb();
    // Each recursive query counts from 1 up to its bound, and every bound lies above the highest
    // limit of its list: 1100 over 1000, 600 over 500, 2100 over 2000. The number of rows that
    // comes back is therefore set by the limit and not by what the table holds. All runs belong to
    // pipeline p, and all log lines to run r1.
    exec(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100)
        INSERT INTO pipeline_specs (pipeline_id, name, spec_json) SELECT 'p' || i, 'n', '{}' FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
        INSERT INTO run_targets (run_target_id, kind, name) SELECT 't' || i, 'local_stub', 'n' FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
        INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json) SELECT 'r' || i, 'p', 'execute', 'succeeded', '{}' FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2100)
        INSERT INTO pipeline_run_logs (run_id, seq, level, message) SELECT 'r1', i, 'info', 'line' FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100)
        INSERT INTO anomaly_alerts (alert_id, rule_id, run_id, message) SELECT 'a' || i, 'ar', 'r1', 'm' FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100)
        INSERT INTO dq_rules (rule_id, name, rule_json) SELECT 'q' || i, 'n', '{}' FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
        INSERT INTO scd_templates (template_id, name, template_json) SELECT 's' || i, 'n', '{}' FROM n;
    )");
    struct Case {
        const char* command;
        Json extra;
        Json limit;  // null: absent
        std::size_t rows;
    };
    const Json p = {{"pipelineId", "p"}};
    const Json r1 = {{"runId", "r1"}};
    const Json none = Json::object();
    // An out-of-range limit is moved to the nearest bound and not refused. For list_pipeline_specs
    // an absent limit gives 200 rows, 0 and -5 give 1, and 5000 gives 1000. The ceilings differ
    // per list: 2000 for the log, 1000 for specs, alerts and rules, 500 for the others. The 5 for
    // list_dq_rules is the one limit here that lies inside its range and passes unchanged.
    const std::vector<Case> cases = {
        {"list_pipeline_specs", none, nullptr, 200},      {"list_pipeline_specs", none, 0, 1},
        {"list_pipeline_specs", none, -5, 1},             {"list_pipeline_specs", none, 5000, 1000},
        {"list_run_targets", none, nullptr, 50},          {"list_run_targets", none, 0, 1},
        {"list_run_targets", none, 1000, 500},            {"list_pipeline_runs", p, nullptr, 100},
        {"list_pipeline_runs", p, -5, 1},                 {"list_pipeline_runs", p, 10000, 500},
        {"list_recent_pipeline_runs", none, nullptr, 80}, {"list_recent_pipeline_runs", none, 0, 1},
        {"list_recent_pipeline_runs", none, 600, 500},    {"list_pipeline_run_logs", r1, nullptr, 500},
        {"list_pipeline_run_logs", r1, 5000, 2000},       {"list_anomaly_alerts", none, nullptr, 100},
        {"list_anomaly_alerts", none, -1, 1},             {"list_anomaly_alerts", none, 5000, 1000},
        {"list_dq_rules", none, nullptr, 200},            {"list_dq_rules", none, 5000, 1000},
        {"list_dq_rules", none, 5, 5},                    {"list_scd_templates", none, nullptr, 200},
        {"list_scd_templates", none, 1000, 500},          {"list_scd_templates", none, 0, 1},
    };
    for (const auto& c : cases) {
        Json args = c.extra;
        args["limit"] = c.limit;  // null is read as absent
        EXPECT_EQ(value(c.command, args).size(), c.rows) << c.command << " limit " << c.limit.dump();
    }
    // The log keeps a run's first lines, in order.
    const Json lines = value("list_pipeline_run_logs", {{"runId", "r1"}, {"limit", 3}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["seq"], 1);
    EXPECT_EQ(lines[2]["seq"], 3);
    // An empty pipeline id and a run without log lines give an empty array, not an error.
    EXPECT_EQ(value("list_pipeline_runs", {{"pipelineId", ""}}), Json::array());
    EXPECT_EQ(value("list_pipeline_run_logs", {{"runId", "r2"}}), Json::array());
}

// A text of exactly the limit is stored, one byte more is refused and
// leaves the stored row as it was.
TEST_F(PipelineFrame, PayloadLimitIsInclusive) {
    open_kb();
    // 256 * 1024 bytes. The refusal texts below spell out this number and the one above it, so
    // they change with it.
    constexpr std::size_t kLimit = 262144;
    // Not JSON, yet stored at full length: this upsert limits the size of the config text but does
    // not require it to parse.
    const std::string fits(kLimit, 'x');
    auto stored = value("upsert_run_target",
                        {{"runTargetId", "big"}, {"kind", "aws_glue"}, {"name", "n"}, {"configJson", fits}});
    EXPECT_EQ(stored["config_json"].get<std::string>().size(), kLimit);
    // The refused call also carries another kind, so finding aws_glue afterwards shows that no
    // column of the row was overwritten.
    EXPECT_EQ(error("upsert_run_target",
                    {{"runTargetId", "big"}, {"kind", "k2"}, {"name", "n"}, {"configJson", fits + "y"}}),
              "KB metadata contract violation: 'run_targets.config_json' payload is 262145 bytes (limit 262144 bytes)");
    EXPECT_EQ(text("SELECT kind FROM run_targets WHERE run_target_id = 'big'"), "aws_glue");

    // The spec is measured as normalised: find the padding that lands on the limit.
    auto spec_with = [](std::size_t pad) {
        return R"({"version":2,"nodes":[{"id":"a","sql":"SELECT 1 AS x --)" + std::string(pad, 'p') +
               R"("}],"edges":[]})";
    };
    auto first = value("upsert_pipeline_spec", {{"pipelineId", "s"}, {"name", "n"}, {"specJson", spec_with(10)}});
    // The length of the normalised spec without its padding. If the stored text were 110 bytes
    // with 10 of padding, base would be 100, and a padding of 262144 - 100 = 262044 would land
    // exactly on the limit. Taking it from a stored spec keeps the test independent of how
    // normalising changes the text.
    const std::size_t base = first["spec_json"].get<std::string>().size() - 10;
    auto exact = value("upsert_pipeline_spec",
                       {{"pipelineId", "s"}, {"name", "n"}, {"specJson", spec_with(kLimit - base)}});
    EXPECT_EQ(exact["spec_json"].get<std::string>().size(), kLimit);
    // One more byte of padding gives 262145. The name "other" marks this call, so reading "n"
    // below proves that the refused upsert left the row alone.
    EXPECT_EQ(error("upsert_pipeline_spec",
                    {{"pipelineId", "s"}, {"name", "other"}, {"specJson", spec_with(kLimit - base + 1)}}),
              "KB metadata contract violation: 'pipeline_specs.spec_json' payload is 262145 bytes (limit 262144 "
              "bytes)");
    EXPECT_EQ(text("SELECT name FROM pipeline_specs WHERE pipeline_id = 's'"), "n");
}

}  // namespace
}  // namespace korvu::pipeline_commands
