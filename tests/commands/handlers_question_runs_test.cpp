// Question runs and insight specs through the dispatcher, on a knowledge base
// in a private folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu {
namespace {

// Exercises the question-run and insight-spec commands and compares their answers, and in places
// the table rows themselves. record() stores a run and returns its id, run() reads it back, and
// attach() adds a chart spec under the fixed run id qr_1. The first test leaves the knowledge base
// closed on purpose; the others open it before their first command. Rows that need a chosen time
// or an unusual status are written or changed by SQL.
class QuestionRunCommands : public command_tests::CommandFixture {
protected:
    std::string record(Json args) { return value("record_question_run", {{"args", std::move(args)}}).get<std::string>(); }
    Json run(const std::string& id) { return value("get_question_run", {{"questionRunId", id}}); }
    // No test stores a run called qr_1, so attaching does not depend on the run being there.
    // Members of extra are merged last and win over the defaults.
    std::string attach(const Json& option_text, Json extra = Json::object()) {
        Json args = {{"question_run_id", "qr_1"}, {"workspace_id", "ws"}, {"echarts_option_json", option_text}};
        args.update(extra);
        return value("attach_insight_spec", {{"args", args}}).get<std::string>();
    }
};

TEST_F(QuestionRunCommands, EveryCommandWaitsForTheKnowledgeBaseAfterItsArguments) {
    struct Case { std::string name; Json args; };
    for (const auto& c : std::vector<Case>{
             {"record_question_run", {{"args", {{"workspace_id", "w"}, {"question", "q"}}}}},
             {"finalize_question_run", {{"args", {{"question_run_id", "x"}, {"status", "complete"}}}}},
             {"list_question_runs", {{"workspaceId", "w"}}},
             {"get_question_run", {{"questionRunId", "x"}}},
             // The chart check comes after the knowledge base.
             {"attach_insight_spec",
              {{"args", {{"question_run_id", "x"}, {"workspace_id", "w"}, {"echarts_option_json", "{"}}}}},
             {"get_insight_spec", {{"insightSpecId", "x"}}},
             {"list_insight_specs_for_question_run", {{"questionRunId", "x"}}}}) {
        // The arguments in the table have the right shape, so the closed knowledge base is the
        // first thing left to refuse.
        EXPECT_EQ(error(c.name, c.args), "Knowledge base not initialized") << c.name;
    }
    // With the knowledge base still closed, the argument error wins. Names inside args are in
    // snake case, so workspaceId does not count as workspace_id.
    EXPECT_EQ(error("record_question_run", {{"args", {{"workspaceId", "w"}, {"question", "q"}}}}),
              "invalid args `args` for command `record_question_run`: missing field `workspace_id`");
}

TEST_F(QuestionRunCommands, StatusTextsOutsideTheVocabularyAreStoredAsFailed) {
    open_kb();
    struct Case { std::optional<std::string> sent; std::string stored; };
    // Matching is exact, so "Complete" becomes failed. Only a status left out becomes planning; an
    // empty one is a value outside the vocabulary.
    for (const auto& c : std::vector<Case>{{std::nullopt, "planning"},
                                           {"complete", "complete"},
                                           {"Complete", "failed"},
                                           {"done", "failed"},
                                           {"", "failed"},
                                           {"failed", "failed"},
                                           {"blocked", "blocked"}}) {
        Json args = {{"workspace_id", "ws"}, {"question", "how many?"}};
        if (c.sent) args["status"] = *c.sent;
        const std::string id = record(args);
        // Three characters of prefix and 36 more, the length of a UUID in text form.
        EXPECT_EQ(id.size(), 39u);
        EXPECT_EQ(id.rfind("qr_", 0), 0u);
        EXPECT_EQ(run(id)["status"], c.stored) << c.sent.value_or("(absent)");
        // The column is read directly to show that the status was replaced when written, not just
        // when answered.
        EXPECT_EQ(scalar<std::string>("SELECT status FROM question_runs WHERE question_run_id = '" + id + "'"),
                  c.stored);
    }
}

TEST_F(QuestionRunCommands, FinalizeKeepsWhatItIsNotGiven) {
    open_kb();
    const std::string id = record({{"workspace_id", "ws"}, {"question", "q"}, {"estimated_bytes", -5}});
    Json fresh = run(id);
    EXPECT_EQ(fresh["bytes_scanned"], nullptr);
    EXPECT_EQ(fresh["finished_at_ms"], nullptr);
    // A negative estimate is kept as sent.
    EXPECT_EQ(fresh["estimated_bytes"], -5);

    EXPECT_EQ(value("finalize_question_run",
                    {{"args", {{"question_run_id", id}, {"status", "failed"}, {"bytes_scanned", 12}, {"error", "boom"}}}}),
              nullptr);
    // Neither bytes_scanned nor error is sent this time, so the values of the call before must
    // survive. A failed run may also go back to running.
    EXPECT_EQ(value("finalize_question_run", {{"args", {{"question_run_id", id}, {"status", "running"}}}}), nullptr);
    Json after = run(id);
    EXPECT_EQ(after["status"], "running");
    EXPECT_EQ(after["bytes_scanned"], 12);
    EXPECT_EQ(after["error"], "boom");
    // The finish time was never sent; finalizing filled it in, and it is still there with the
    // status back at running.
    EXPECT_TRUE(after["finished_at_ms"].is_number_integer());

    // An empty error is a value, not an absent one.
    value("finalize_question_run", {{"args", {{"question_run_id", id}, {"status", "complete"}, {"error", ""}}}});
    EXPECT_EQ(run(id)["error"], "");

    // An unknown run is a success that changes nothing.
    EXPECT_EQ(value("finalize_question_run", {{"args", {{"question_run_id", "qr_none"}, {"status", "complete"}}}}),
              nullptr);
    // Finalizing qr_none did not create a row, and reading it below answers null instead of an
    // error.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM question_runs"), 1);
    EXPECT_EQ(run("qr_none"), nullptr);

    // The message is about the fraction, not the status "x": bytes_scanned has to be a whole
    // number.
    EXPECT_EQ(error("finalize_question_run", {{"args", {{"question_run_id", id}, {"status", "x"}, {"bytes_scanned", 1.5}}}}),
              "invalid args `args` for command `finalize_question_run`: invalid type: floating point `1.5`, expected i64");
}

TEST_F(QuestionRunCommands, ListingIsNewestFirstAndCappedAt500) {
    open_kb();
    // 520 runs are more than the cap of 500. Start times rise with the number, so r519, at 1519,
    // is the newest.
    for (int i = 0; i < 520; ++i)
        exec("INSERT INTO question_runs (question_run_id, workspace_id, question, status, started_at_ms) VALUES ('r" +
             std::to_string(i) + "', 'ws', 'q', 'ready', " + std::to_string(1000 + i) + ")");
    // Written by SQL to get a status into the table that record_question_run would have replaced.
    exec("INSERT INTO question_runs (question_run_id, workspace_id, question, status, started_at_ms) "
         "VALUES ('other', 'ws2', 'q', 'FAILED', 1)");
    struct Case { Json limit; std::size_t count; };
    // No limit gives 50, 0 gives an empty list rather than the default, and 10000 is cut to 500.
    for (const auto& c : std::vector<Case>{{nullptr, 50}, {0, 0}, {3, 3}, {10000, 500}}) {
        Json args = {{"workspaceId", "ws"}};
        if (!c.limit.is_null()) args["limit"] = c.limit;
        Json list = value("list_question_runs", args);
        ASSERT_EQ(list.size(), c.count) << c.limit.dump();
        if (c.count) EXPECT_EQ(list[0]["question_run_id"], "r519");
    }
    // The row holds 'FAILED' but the answer says failed, so the status is also mapped on reading.
    EXPECT_EQ(value("list_question_runs", {{"workspaceId", "ws2"}})[0]["status"], "failed");
    EXPECT_EQ(value("list_question_runs", {{"workspaceId", "none"}}), Json::array());
    // A negative, a fractional and a text limit are refused, not rounded or converted. Only the
    // start of the message is compared, which names the argument and the command.
    for (const Json& bad : {Json(-1), Json(2.5), Json("10")})
        EXPECT_EQ(error("list_question_runs", {{"workspaceId", "ws"}, {"limit", bad}}).rfind(
                      "invalid args `limit` for command `list_question_runs`: ", 0),
                  0u)
            << bad.dump();
}

TEST_F(QuestionRunCommands, ChartOptionMustBeOneJsonText) {
    open_kb();
    // Any JSON value will do, not just an object, and the text comes back exactly as sent, with
    // its spaces.
    for (const std::string ok : {"42", "null", " {\"b\": 1,  \"a\": [ ]} "}) {
        const std::string id = attach(ok);
        EXPECT_EQ(id.size(), 40u);
        EXPECT_EQ(id.rfind("ins_", 0), 0u);
        EXPECT_EQ(value("get_insight_spec", {{"insightSpecId", id}})["echarts_option_json"], ok);
    }
    // "{} x" starts with a complete value, so the check must read to the end of the text.
    for (const std::string bad : {"", "{", "{} x"}) {
        const std::string e = error("attach_insight_spec", {{"args",
                                                             {{"question_run_id", "qr_1"},
                                                              {"workspace_id", "ws"},
                                                              {"echarts_option_json", bad}}}});
        EXPECT_EQ(e.rfind("echarts_option_json must be valid JSON: ", 0), 0u) << e;
    }
    // Only the three accepted texts left a row; a refused one stores nothing.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM insight_specs"), 3);
    // An object is not the text of one.
    EXPECT_EQ(error("attach_insight_spec",
                    {{"args", {{"question_run_id", "q"}, {"workspace_id", "w"}, {"echarts_option_json", Json::object()}}}}),
              "invalid args `args` for command `attach_insight_spec`: invalid type: map, expected a string");
}

TEST_F(QuestionRunCommands, GeneratedByAndListingOfARunsSpecs) {
    open_kb();
    struct Case { Json sent; std::string stored; };
    std::vector<std::string> ids;
    // Absent and unknown both become recommender, and "User" is unknown because case counts.
    for (const auto& c : std::vector<Case>{{nullptr, "recommender"}, {"agent", "agent"}, {"User", "recommender"},
                                           {"user", "user"}}) {
        Json extra = Json::object();
        if (!c.sent.is_null()) extra["generated_by"] = c.sent;
        ids.push_back(attach("{}", extra));
        EXPECT_EQ(value("get_insight_spec", {{"insightSpecId", ids.back()}})["generated_by"], c.stored);
    }
    // Fixed times make the order certain. The other two specs keep their current clock times, far
    // above 5 and 9, so they come first; they may share a millisecond, so their order is not
    // checked. Spec 1, at 9, is then third and spec 0, at 5, last.
    exec("UPDATE insight_specs SET created_at_ms = 5 WHERE insight_spec_id = '" + ids[0] + "'");
    exec("UPDATE insight_specs SET created_at_ms = 9 WHERE insight_spec_id = '" + ids[1] + "'");
    Json list = value("list_insight_specs_for_question_run", {{"questionRunId", "qr_1"}});
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[2]["insight_spec_id"], ids[1]);
    EXPECT_EQ(list[3]["insight_spec_id"], ids[0]);
    EXPECT_EQ(list[3]["chart_kind"], nullptr);
    // A run without specs gives an empty list, while an unknown spec id gives null; neither is an
    // error.
    EXPECT_EQ(value("list_insight_specs_for_question_run", {{"questionRunId", "none"}}), Json::array());
    EXPECT_EQ(value("get_insight_spec", {{"insightSpecId", "ins_none"}}), nullptr);
}

}  // namespace
}  // namespace korvu
