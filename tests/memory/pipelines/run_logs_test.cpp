// Pipeline run logs: numbering, size limits, the forwarders and the final
// run statuses.
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "app/memory/pipelines/run_logs.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

using RunLogs = testing::KbTest;

// Reads the table with its own query, so the checks do not rest on the code that wrote the rows.
// Sorting by seq lets callers treat the index as the position in the run.
std::vector<PipelineRunLogRow> logs_of(const KnowledgeBase& kb, const std::string& run_id) {
    auto conn = kb.connection();
    EXPECT_TRUE(conn);
    auto rows = (*conn)->query<PipelineRunLogRow>(
        "SELECT id, run_id, seq, level, message, detail_json, created_at FROM pipeline_run_logs "
        "WHERE run_id = ?1 ORDER BY seq",
        run_id);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<PipelineRunLogRow>{};
}

// Writes `text` into a pipe and hands the forwarder the read end.
void forward(const std::shared_ptr<KnowledgeBase>& kb, const std::string& run_id, const std::string& text,
             bool stderr_stream) {
    // fds[0] is the read end, which goes to the forwarder; this helper itself closes only the
    // write end.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The writer needs its own thread because a pipe holds a limited amount: with text larger than
    // that, writing it all before anyone reads would block forever. Closing the write end
    // afterwards is what lets the reader see the end of the stream.
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < text.size()) {
            // write may accept only part of the data, so the loop goes on from the number of bytes
            // already taken.
            ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
    });
    // The tests read the rows as soon as this helper returns, so they count on the forwarder
    // having stored them by then.
    if (stderr_stream)
        forward_run_stderr_to_log(kb, run_id, fds[0]);
    else
        forward_run_stdout_to_log(kb, run_id, fds[0]);
    writer.join();
}

TEST_F(RunLogs, LinesAreNumberedPerRun) {
    // The call returns the number the line got. Numbers start at 1 for each run, so r2 begins anew
    // and r1 then continues with 3.
    EXPECT_EQ(append_pipeline_run_log(*kb, "r1", "info", "first", "{}"), 1);
    EXPECT_EQ(append_pipeline_run_log(*kb, "r1", "warn", "", "{\"a\":1}"), 2);
    EXPECT_EQ(append_pipeline_run_log(*kb, "r2", "info", "other run", "{}"), 1);
    // Level, message and detail are stored as given: an unknown level, outer blanks and text that
    // is not JSON all pass.
    EXPECT_EQ(append_pipeline_run_log(*kb, "r1", "LEVEL?", "  third  ", "not json"), 3);
    auto rows = logs_of(*kb, "r1");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].message, "");
    EXPECT_EQ(rows[1].detail_json, "{\"a\":1}");
    EXPECT_EQ(rows[2].level, "LEVEL?");
    EXPECT_EQ(rows[2].message, "  third  ");
    EXPECT_EQ(rows[2].detail_json, "not json");
    EXPECT_FALSE(rows[0].created_at.empty());
}

TEST_F(RunLogs, SizeLimitIsCheckedBeforeWriting) {
    // Exactly 262144 bytes are accepted and one more is refused. The detail text has the same
    // limit, and blanks count towards it.
    const std::string at_limit(262144, 'm');
    EXPECT_EQ(append_pipeline_run_log(*kb, "r", "info", at_limit, "{}"), 1);
    auto over = append_pipeline_run_log(*kb, "r", "info", at_limit + "m", "{}");
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().message().find("'pipeline_run_logs.message'"), std::string::npos) << over.error().message();
    auto detail = append_pipeline_run_log(*kb, "r", "info", "x", std::string(262145, ' '));
    ASSERT_FALSE(detail);
    EXPECT_NE(detail.error().message().find("'pipeline_run_logs.detail_json'"), std::string::npos);
    // Only the line at the limit was stored; neither refusal left a row.
    EXPECT_EQ(logs_of(*kb, "r").size(), 1u);
}

TEST_F(RunLogs, ConcurrentAppendsLoseNothingAndKeepOrderPerStream) {
    constexpr int kLines = 1000;
    // The message is the loop counter, which lets the check below see the order within each level.
    // The lambda runs on both threads, so a failed assertion ends only the thread it happens in.
    auto writer = [&](const std::string& level) {
        for (int i = 0; i < kLines; ++i) {
            auto r = append_pipeline_run_log(*kb, "busy", level, std::to_string(i), "{}");
            ASSERT_TRUE(r) << r.error().message();
        }
    };
    std::thread out(writer, "info");
    std::thread err(writer, "error");
    out.join();
    err.join();

    auto rows = logs_of(*kb, "busy");
    ASSERT_EQ(rows.size(), 2u * kLines);
    int next_info = 0, next_error = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].seq, static_cast<std::int64_t>(i + 1));  // dense, no gaps
        // Each level has its own expected counter, because the two threads may interleave in
        // whatever way they like. If seq 1 is error "0", seq 2 may be info "0" or error "1", but
        // not error "2".
        int& next = rows[i].level == "info" ? next_info : next_error;
        EXPECT_EQ(rows[i].message, std::to_string(next)) << "at seq " << rows[i].seq;
        ++next;
    }
    EXPECT_EQ(next_info, kLines);
    EXPECT_EQ(next_error, kLines);
}

TEST_F(RunLogs, StdoutForwarderStoresEveryLineAtInfo) {
    // Four lines result: one ended by carriage return and line feed, a plain one, an empty one
    // that is kept, and a last one without a line feed.
    forward(kb, "run", "ERROR: still info\r\nplain\n\nlast without feed", false);
    auto rows = logs_of(*kb, "run");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].message, "ERROR: still info");  // the carriage return before the feed goes
    EXPECT_EQ(rows[2].message, "");
    EXPECT_EQ(rows[3].message, "last without feed");
    for (const auto& r : rows) {
        // The first line begins with "ERROR:" and is still info, since the stdout forwarder does
        // not look at the text to choose a level.
        EXPECT_EQ(r.level, "info");
        EXPECT_EQ(r.detail_json, "{}");
    }
}

TEST_F(RunLogs, StderrForwarderChoosesTheLevelPerLine) {
    struct Case {
        std::string line;
        std::string level;
    };
    // Near misses mark the borders of the match. Case is ignored for the traceback and py4j lines,
    // and leading blanks keep py4j from counting. "failed" makes an error in the middle of a line,
    // but not at its end or before a full stop.
    const std::vector<Case> cases = {
        {"TraceBack (most recent call last):", "error"},
        {"Py4JJavaError-free text", "error"},
        {"py4j gateway", "error"},
        {"stage 3 failed", "info"},
        {"stage 3 failed.", "info"},
        {"stage 3 failed at step", "error"},
        {"java.lang.Exception thrown", "error"},
        {"WARN all good", "info"},
        {"   py4j not at the start", "info"},
    };
    std::string text;
    for (const auto& c : cases) text += c.line + "\n";
    forward(kb, "run", text, true);
    auto rows = logs_of(*kb, "run");
    // Equal counts are needed before rows and cases are paired by index.
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[i].message, cases[i].line);
        EXPECT_EQ(rows[i].level, cases[i].level) << cases[i].line;
    }
}

TEST_F(RunLogs, ForwarderStopsAtTextThatIsNotUtf8AndCopesWithLongLines) {
    const std::string long_line(20000, 'x');  // spans several reads of the buffer
    // The bytes ff and fe never occur in UTF-8. Forwarding ends at that line, so the valid line
    // after it is not stored either and two rows remain.
    forward(kb, "run", "ok\n" + long_line + "\nbad \xff\xfe line\nnever stored\n", false);
    auto rows = logs_of(*kb, "run");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].message, long_line);

    forward_run_stdout_to_log(kb, "none", std::nullopt);  // no stream: nothing happens
    EXPECT_TRUE(logs_of(*kb, "none").empty());
}

TEST(RunStatus, TerminalWordsAreExact) {
    for (const char* s : {"failed", "blocked", "succeeded", "cancelled", "completed", "dry_run_ok", "stub_completed"})
        EXPECT_TRUE(is_terminal_run_status(s)) << s;
    // Near misses count as not ended: other case, a trailing blank, the spelling with one l and
    // the empty string.
    for (const char* s : {"running", "queued", "", "Cancelled", "canceled", "failed ", "FAILED"})
        EXPECT_FALSE(is_terminal_run_status(s)) << s;
}

}  // namespace
}  // namespace korvu
