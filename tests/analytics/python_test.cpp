/*
 * Runs real Python processes to check three layers: run_process, which starts a child and collects
 * its output; run_python_code, which wraps user code in a temporary workspace and reads back a
 * result file; and the helpers for syntax checks and package installs. Failures inside user code
 * come back as ordinary results, while a runner that cannot do its work returns an error. Many
 * tests check what is left afterwards, since neither processes nor workspaces may outlive a run.
 * The process tests have children write their pid to a file, so that the test can look for them
 * once the run is over.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "app/analytics/process.hpp"
#include "app/analytics/python_env.hpp"
#include "app/analytics/python_exec.hpp"
#include "common/json.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_tmpdir.hpp"

namespace korvu::analytics {
namespace {
using test::live_processes_naming;
using test::process_group_alive;
using test::wait_for_pid_file;
using test::wait_until_gone;

namespace fs = std::filesystem;

// Runs the body with PATH narrowed to a folder without any interpreter.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* p = std::getenv("PATH")) old_ = p;
        setenv("PATH", value.c_str(), 1);
    }
    // The environment belongs to the whole process, so the old value has to return even when a
    // check leaves the test early.
    ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

// Workspaces that tests running in parallel leave behind for a moment are
// not counted.
struct ScopedTmpdir : test::ScopedTmpdir {
    ScopedTmpdir() : test::ScopedTmpdir("korvu-runner-test") {}
};

// Counts the entries of the current temporary folder whose name starts with the workspace prefix;
// rfind with position 0 can match only at the start.
std::size_t workspaces_left() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind("korvudb_python_", 0) == 0) ++n;
    return n;
}

PythonExecResponse run_ok(PythonRunRequest request) {
    auto r = run_python_code(request);
    // An EXPECT is used because an ASSERT returns without a value and cannot stand in a function
    // that returns one. On failure the caller gets an empty response and its own checks go on.
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : PythonExecResponse{};
}

TEST(PythonRunner, CandidatesAndLimits) {
    // The configured interpreter is tried first, then the two defaults without a repeat: " python
    // " is trimmed and only moves to the front. A blank setting counts as none.
    EXPECT_EQ(python_interpreter_candidates(std::nullopt), (std::vector<std::string>{"python3", "python"}));
    EXPECT_EQ(python_interpreter_candidates(std::string("  ")), (std::vector<std::string>{"python3", "python"}));
    EXPECT_EQ(python_interpreter_candidates(std::string(" python ")), (std::vector<std::string>{"python", "python3"}));
    EXPECT_EQ(python_interpreter_candidates(std::string("/opt/py")),
              (std::vector<std::string>{"/opt/py", "python3", "python"}));
    struct Case { std::optional<std::uint64_t> in; std::uint64_t out; };
    // A missing limit becomes 15000 ms; a given one is held within 1000 to 120000, so 0 means one
    // second and not "no limit".
    for (auto c : std::vector<Case>{{std::nullopt, 15000}, {0, 1000}, {999, 1000}, {120001, 120000}, {5000, 5000}})
        EXPECT_EQ(python_time_limit_ms(c.in), c.out);
}

TEST(PythonRunner, PrintsAndTablesFromSample) {
    ScopedTmpdir private_tmp;
    std::size_t before = workspaces_left();
    PythonRunRequest request;
    // Covers both shapes an output table can have, a dict with a name and a bare list of rows, and
    // prints what the helpers see of the input. describe_table finds orders although it is asked
    // for in capitals.
    request.code =
        "print('hello')\n"
        "rows = load_table('orders')\n"
        "result_tables.append({'name': 'big', 'columns': ['n'], 'rows': [[i] for i in range(600)]})\n"
        "result_tables.append([[1, 2], [3]])\n"
        "print(list_tables(), describe_table('ORDERS')['name'], len(rows), input_columns)\n";
    // The direct input and the named tables are separate: x shows up in input_columns, while
    // orders is reached through load_table.
    request.bindings = PythonDataBindings{{"x"}, {{Json(1)}}};
    request.table_bindings = std::map<std::string, PythonDataBindings>{
        {"orders", PythonDataBindings{{"id", "amount"}, {{Json(1), Json(2.5)}, {Json(2), Json(nullptr)}}}}};
    SchemaInfo schema;
    schema.tables.push_back(TableInfo{"orders", {ColumnInfo{"id", "BIGINT", false, {}, {}}}});
    request.schema_catalog = schema;
    auto r = run_ok(request);
    EXPECT_EQ(r.stdout_text, "hello\n['orders'] orders 2 ['x']\n");
    ASSERT_EQ(r.tables.size(), 2u);
    EXPECT_EQ(r.tables[0].name, "big");
    EXPECT_EQ(r.tables[0].rows.size(), 500u);
    // The rows are cut to 500, but row_count keeps the real total of 600, so a reader can tell how
    // much is gone.
    EXPECT_EQ(r.tables[0].row_count, 600u);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"Output table 'big' was truncated to 500 rows."});
    // A bare list is named after its position among the output tables, and its columns are
    // numbered. The short row [3] is filled up with null to the width of two.
    EXPECT_EQ(r.tables[1].name, "table_2");
    EXPECT_EQ(r.tables[1].columns, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(r.tables[1].rows[1], (std::vector<Json>{Json(3), Json(nullptr)}));
    EXPECT_EQ(workspaces_left(), before);  // removed after a result
}

TEST(PythonRunner, ResultValueShapes) {
    struct Case { std::string code; std::vector<std::string> columns; std::uint64_t rows; };
    // A list of dicts takes the union of the keys in the order they first appear, a single dict is
    // one row, and plain values go into a column called value.
    for (const auto& c : std::vector<Case>{
             {"result = [{'a': 1, 'b': 2}, {'b': 3, 'c': 4}]", {"a", "b", "c"}, 2},
             {"result = {'k': 1, 'v': 'x'}", {"k", "v"}, 1},
             {"result = [1, 2, 3]", {"value"}, 3},
             {"import datetime, decimal\nresult = [datetime.date(2024, 5, 1), decimal.Decimal('1.5'), float('nan')]",
              {"value"}, 3},
             {"result = 42", {"value"}, 1}}) {
        PythonRunRequest request;
        request.code = c.code;
        auto r = run_ok(request);
        ASSERT_EQ(r.tables.size(), 1u) << c.code << r.stderr_text;
        EXPECT_EQ(r.tables[0].name, "result");
        EXPECT_EQ(r.tables[0].columns, c.columns);
        EXPECT_EQ(r.tables[0].row_count, c.rows);
        // JSON has no dates or decimals and no NaN, so the first two arrive as text and NaN as
        // null.
        if (c.code.find("datetime") != std::string::npos) {
            EXPECT_EQ(r.tables[0].rows[0][0], "2024-05-01");
            EXPECT_EQ(r.tables[0].rows[1][0], "1.5");
            EXPECT_TRUE(r.tables[0].rows[2][0].is_null());
        }
    }
}

TEST(PythonRunner, FailuresInsideTheCodeComeBackAsResults) {
    PythonRunRequest raising;
    raising.code = "print('before')\nload_table('missing')";
    // An exception is reported in stderr_text of a successful result, and what was printed before
    // it is kept.
    auto r = run_ok(raising);
    EXPECT_NE(r.stderr_text.find("Table 'missing' not preloaded in this session."), std::string::npos);
    EXPECT_EQ(r.stdout_text, "before\n");
    EXPECT_TRUE(r.tables.empty());

    PythonRunRequest exiting;
    // Leaving through sys.exit skips the normal reporting: the printed text is lost and a fixed
    // message takes its place, but the run is still a result and not an error.
    exiting.code = "import sys\nprint('lost')\nsys.exit(3)";
    r = run_ok(exiting);
    EXPECT_EQ(r.stderr_text, "No execution output.");
    EXPECT_EQ(r.stdout_text, "");

    PythonRunRequest sleeping;
    sleeping.code = "import time\nprint('x')\ntime.sleep(30)";
    // 1000 ms is the smallest limit the runner accepts, which keeps the wait short.
    sleeping.timeout_ms = 1000;
    r = run_ok(sleeping);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.stderr_text, "Execution timed out.");
    EXPECT_EQ(r.warnings, std::vector<std::string>{"Execution timed out before completion."});
}

TEST(PythonRunner, RunnerErrors) {
    PythonRunRequest blank;
    blank.code = "  \n\t ";
    auto r = run_python_code(blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Python code is empty.");

    PythonRunRequest code;
    code.code = "print(1)";
    fs::path empty_dir = fs::temp_directory_path() / "korvu-analytics-nopython";
    fs::create_directories(empty_dir);
    {
        // PATH is narrowed for this one call only; the run further down needs it back to find
        // python3.
        ScopedPath path(empty_dir.string());
        r = run_python_code(code);
    }
    ASSERT_FALSE(r);
    // Both names are listed as tried, and the system's reason belongs to the last of them, python.
    EXPECT_EQ(r.error().message(),
              "Failed to start Python runtime (tried python3/python). python: No such file or directory");

    code.python_executable = "/nonexistent/python-x";  // skipped, then python3 runs
    EXPECT_TRUE(run_python_code(code));

    // This text lacks only the warnings key, which is enough to refuse it. The next one is
    // complete but has text after the object.
    EXPECT_FALSE(read_python_exec_response(R"({"stdout":"","stderr":"","artifacts":[],"tables":[],"timed_out":false,"truncated":false})"));
    EXPECT_FALSE(read_python_exec_response(R"({"stdout":"","stderr":"","artifacts":[],"tables":[],"timed_out":false,"truncated":false,"warnings":[]} x)"));

    // The answer keeps the result file's keys in their order; tables in their own form.
    const std::string file =
        R"({"stdout":"hi\n","stderr":"","artifacts":["plot.png"],"tables":[{"name":"t","columns":["a","b"],)"
        R"("rows":[[1,"x"],[null,2.5]],"row_count":2}],"timed_out":false,"truncated":true,"warnings":["cut"]})";
    auto read = read_python_exec_response(file);
    ASSERT_TRUE(read) << read.error().message();
    // Reading and writing back must give the same bytes, so key order, the escaped newline and the
    // null cell all have to survive.
    EXPECT_EQ(records::to_text(*read), file);
}

TEST(PythonRunner, ProcessDrainsLargeOutputOnBothStreams) {
    // 300000 bytes are more than a pipe usually holds. If one stream were read to its end before
    // the other, the child would block on the full one and both sides would wait forever.
    auto r = run_process("python3", {"-c", "import sys\nsys.stdout.write('o'*300000)\nsys.stderr.write('e'*300000)\nsys.exit(4)"});
    ASSERT_TRUE(r);
    // A nonzero exit code is part of the result; an error is kept for a program that could not be
    // started.
    EXPECT_EQ(r->exit_code, 4);
    EXPECT_EQ(r->stdout_bytes.size(), 300000u);
    EXPECT_EQ(r->stderr_bytes.size(), 300000u);
    // A stray byte becomes one replacement character, and so does the cut-off sequence E2 82 as a
    // whole. The literal is split because b would otherwise be read as another hex digit of the
    // escape.
    EXPECT_EQ(replace_invalid_utf8("a\xff" "b\xe2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// Ignores the polite signal and never finishes by itself, so only SIGKILL can end it.
constexpr const char* kIgnoresSigterm =
    "import signal\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\nprint('spinning')\nwhile True: pass\n";

TEST(ChildProcess, TimeLimitKillsTheWholeGroupEvenWhenSigtermIsIgnored) {
    // The child and a grandchild both ignore SIGTERM and hold the pipes open.
    pid_t group = 0;
    ProcessOptions options;
    // Past the interpreter's start-up even on a machine busy with a parallel build.
    options.time_limit = std::chrono::milliseconds(5000);
    // Hands out the process group as soon as the child runs, so that it can be looked up after the
    // child is gone.
    options.on_start = [&](pid_t g) { group = g; };
    const auto start = std::chrono::steady_clock::now();
    // The signal is ignored before the fork, so the grandchild inherits that. The print is flushed
    // at once, because text still in Python's buffer would be lost with SIGKILL.
    auto r = run_process("python3",
                         {"-c", "import os, signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\nos.fork()\n"
                                "print('up', flush=True)\ntime.sleep(60)"},
                         options);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->timed_out);
    // Death by a signal is reported the way shells do it, as 128 plus the signal number: 128 + 9 =
    // 137.
    EXPECT_EQ(r->exit_code, 128 + SIGKILL);
    EXPECT_NE(r->stdout_bytes.find("up"), std::string::npos);
    // Bounded, not timed: a kill that waited on the sleeping grandchild would take its 60 s.
    EXPECT_LT(elapsed, std::chrono::milliseconds(5000) + kTerminateGrace + std::chrono::seconds(20));
    // Group 0 would mean the caller's own group in a kill call, so the lookup below makes sense
    // only with a real one.
    ASSERT_GT(group, 0);
    EXPECT_FALSE(process_group_alive(group));

    // A child that ends leaves nothing of its group behind, and its answer
    // does not wait for a grandchild that still holds the pipes.
    options.time_limit.reset();
    const auto quick = std::chrono::steady_clock::now();
    // The same options are used again, so on_start overwrites group with that of this run. The
    // child exits at once while its grandchild sleeps for 60 s with the pipes open; an answer
    // within 10 s shows that nobody waited for it.
    r = run_process("python3", {"-c", "import os, time\nif os.fork() == 0: time.sleep(60)\n"}, options);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - quick, std::chrono::seconds(10));
    EXPECT_FALSE(process_group_alive(group));

    auto missing = run_process("korvu-no-such-program", {});
    ASSERT_FALSE(missing);
    // A program that is not found is an error carrying the system's text, not a result with an
    // exit code.
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(ChildProcess, TimeLimitKillsWhatLeftTheGroup) {
    // A grandchild in a session of its own is out of the child's group; it
    // writes its pid so that the test can look for it afterwards. Whether the
    // child ignores SIGTERM or dies of it, nothing of the run survives.
    for (const char* child_on_term : {"signal.SIG_IGN", "signal.SIG_DFL"}) {
        // A new folder for each round, so the pid of the first round cannot be taken for that of
        // the second.
        testing::TempDir dir;
        const std::string pid_file = (dir.path() / "escaped.pid").string();
        ProcessOptions options;
        options.time_limit = std::chrono::milliseconds(2000);
        // The grandchild calls setsid before it writes its pid, so a pid in the file proves that
        // it had already left the group. A kill sent to the group alone would miss it.
        auto r = run_process(
            "python3",
            {"-c", std::string("import os, signal, time\nsignal.signal(signal.SIGTERM, ") + child_on_term +
                       ")\nif os.fork() == 0:\n    os.setsid()\n    signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                       "    open('" + pid_file + "', 'w').write(str(os.getpid()))\n    time.sleep(60)\n    os._exit(0)\n"
                       "time.sleep(60)\n"},
            options);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(r->timed_out) << child_on_term;
        std::ifstream in(pid_file);
        pid_t escaped = 0;
        // Without a pid the check below would look at process 0 and say nothing about the
        // grandchild.
        ASSERT_TRUE(in >> escaped) << child_on_term;
        // A killed process that its new parent has not reaped yet is a zombie: gone.
        bool alive = false;
        // Looks up to 50 times with 100 ms between, about 5 s in all, as a killed process may take
        // a moment to disappear.
        for (int i = 0; i < 50; ++i) {
            alive = !test::process_gone(escaped);
            if (!alive) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_FALSE(alive) << child_on_term << ": pid " << escaped;
        // Keeps a failed test from leaving a sleeper behind for the rest of its minute.
        if (alive) ::kill(escaped, SIGKILL);
    }
}

TEST(ChildProcess, ChildrenDieWithTheAppThatStartedThem) {
    // The process that writes its pid: the direct child of a plain run, and
    // the harness's worker (a grandchild) of a Python run.
    for (bool through_runner : {false, true}) {
        ScopedTmpdir private_tmp;  // a killed app leaves its workspace behind
        testing::TempDir dir;
        const std::string pid_file = (dir.path() / "pid").string();
        // The pid goes into a second file that is then renamed. A rename within one folder happens
        // in a single step, so the waiting test never reads an empty or half-written number.
        const std::string code = "import os, time\nwith open('" + pid_file + ".tmp', 'w') as f: f.write(str(os.getpid()))\n"
                                 "os.rename('" + pid_file + ".tmp', '" + pid_file + "')\ntime.sleep(60)\n";
        // The forked copy leaves through _exit, so it neither runs the remaining tests nor flushes
        // the buffers it inherited from the test program.
        const pid_t app = ::fork();
        ASSERT_GE(app, 0);
        if (app == 0) {
            // Stands in for the app: starts a long child and waits on it.
            if (through_runner) {
                PythonRunRequest request;
                request.code = code;
                // Far longer than the test should need, so that the child's end is due to the
                // app's death and not to the time limit.
                request.timeout_ms = 60000;
                (void)run_python_code(request);
            } else {
                (void)run_process("python3", {"-c", code});
            }
            ::_exit(0);
        }
        // The app may be killed only once the child is known to run; otherwise there might be no
        // child yet to check.
        const pid_t child = wait_for_pid_file(pid_file);
        ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
        // Comes after the kill and the waitpid, so that a failure here leaves neither a running
        // app nor a zombie.
        ASSERT_GT(child, 0) << "the child never started";
        // SIGKILL gives the app no chance to clean up, so the child's end has to be arranged
        // before the app dies.
        const bool gone = wait_until_gone(child);
        EXPECT_TRUE(gone) << "pid " << child << " outlived the app; through the runner: " << through_runner;
        if (!gone) ::kill(child, SIGKILL);
    }
}

TEST(ChildProcess, WhatAChildStartedDiesWhenTheAppIsTerminated) {
    // The grandchild stays in the child's group; only the app can kill it,
    // and a terminated app must do so before it goes.
    testing::TempDir dir;
    const std::string pid_file = (dir.path() / "pid").string();
    // Only the forked grandchild writes its pid; the sleep at the end is run by both, so the app
    // is still waiting on its child when the signal arrives.
    const std::string code = "import os, time\nif os.fork() == 0:\n"
                             "    with open('" + pid_file + ".tmp', 'w') as f: f.write(str(os.getpid()))\n"
                             "    os.rename('" + pid_file + ".tmp', '" + pid_file + "')\n"
                             "time.sleep(60)\n";
    for (int sig : {SIGTERM, SIGINT}) {
        // Both rounds share one folder. A file left from the first would make the wait return at
        // once with a pid that is already dead.
        std::filesystem::remove(pid_file);
        const pid_t app = ::fork();
        ASSERT_GE(app, 0);
        if (app == 0) {
            (void)run_process("python3", {"-c", code});
            ::_exit(0);
        }
        const pid_t grandchild = wait_for_pid_file(pid_file);
        ::kill(app, sig);
        int status = 0;
        ::waitpid(app, &status, 0);
        // Cleaning up must not turn the signal into a normal exit: whoever started the app still
        // has to see that it was ended by this signal.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "the app must still end by the signal";
        ASSERT_GT(grandchild, 0) << "the grandchild never started";
        const bool gone = wait_until_gone(grandchild);
        EXPECT_TRUE(gone) << "pid " << grandchild << " outlived the app ended by signal " << sig;
        if (!gone) ::kill(grandchild, SIGKILL);
    }
}

TEST(PythonRunner, TimeLimitHoldsAgainstCodeThatIgnoresSigterm) {
    ScopedTmpdir private_tmp;
    PythonRunRequest request;
    request.code = kIgnoresSigterm;
    request.timeout_ms = 1000;
    const auto start = std::chrono::steady_clock::now();
    auto r = run_ok(request);
    // The limit of 1 s plus 3 s for ending the process and tidying up.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1 + 3));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.stderr_text, "Execution timed out.");
    // The code printed a line before it started to spin, but a run that times out returns none of
    // its output.
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.warnings, std::vector<std::string>{"Execution timed out before completion."});
    // Besides the answer, nothing may be left: no process whose details name the private folder,
    // and no workspace inside it.
    EXPECT_TRUE(live_processes_naming(private_tmp.path()).empty());
    EXPECT_TRUE(private_tmp.empty());
}

TEST(PythonRunner, UntrustedCodeNeverRunsWithoutTheSandbox) {
    ScopedTmpdir private_tmp;
    const auto unavailable = python_sandbox_unavailable();  // tried with the real PATH, then remembered
    // The marker lies beside the private folder, not in it, so it does not disturb the count of
    // workspaces.
    const fs::path marker = fs::path(private_tmp.path()).parent_path() / "korvu-unconfined-ran";
    // A marker left by an earlier run would look as if the code had been executed.
    fs::remove(marker);
    PythonRunRequest request;
    // The code's only effect is to create the marker, so a missing marker shows that it was never
    // run.
    request.code = "open('" + marker.string() + "', 'w').write('x')";
    request.sandboxed = true;
    fs::path empty_dir = fs::temp_directory_path() / "korvu-analytics-nobwrap";
    fs::create_directories(empty_dir);
    // Declared outside the block so that PATH is already restored when the answer is checked.
    Result<PythonExecResponse> r;
    {
        ScopedPath path(empty_dir.string());  // no bwrap to be found
        r = run_python_code(request);
    }
    ASSERT_FALSE(r);
    // On a machine where the sandbox does not work anyway, the remembered reason is reported;
    // elsewhere the reason is the bwrap missing from the narrowed PATH.
    EXPECT_EQ(r.error().message(), std::string(kSandboxUnavailable) +
                                       (unavailable ? *unavailable : std::string("bwrap was not found on PATH")));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(workspaces_left(), 0u);  // refused before any workspace
}

TEST(PythonRunner, WorkspaceGoesAlsoWhenTheRunFails) {
    ScopedTmpdir private_tmp;
    PythonRunRequest request;
    request.code = "print(1)";
    request.python_executable = "/bin/false";  // runs, writes no result file
    auto r = run_python_code(request);
    ASSERT_FALSE(r);
    // Nothing follows the colon, because this program writes no error text that could be quoted.
    EXPECT_EQ(r.error().message(), "Python runner failed: ");
    EXPECT_TRUE(private_tmp.empty());
}

TEST(PythonRunner, TracebacksShowTheUsersOwnLines) {
    struct Case { std::string code; std::vector<std::string> shown; };
    for (const auto& c : std::vector<Case>{
             {"x = 1\n\ndef f():\n    raise ValueError('boom')\nf()\n",
              {"File \"<cell>\", line 5, in <module>", "File \"<cell>\", line 4, in f",
               "raise ValueError('boom')", "ValueError: boom"}},
             {"rows = [1]\nload_table('absent')\n",
              {"File \"<cell>\", line 2, in <module>", "load_table('absent')", "not preloaded"}},
             {"x = 1\ny = (\n", {"File \"<cell>\", line 2", "SyntaxError"}}}) {
        PythonRunRequest request;
        request.code = c.code;
        auto r = run_ok(request);
        for (const auto& text : c.shown) EXPECT_NE(r.stderr_text.find(text), std::string::npos) << text << "\n" << r.stderr_text;
        // Frames of the harness itself and the name of the file that holds the code must not show
        // up in the message.
        EXPECT_EQ(r.stderr_text.find("runner.py\", line"), std::string::npos) << r.stderr_text;
        EXPECT_EQ(r.stderr_text.find("user_code.py"), std::string::npos) << r.stderr_text;
    }
}

TEST(PythonRunner, ResultFileIsReadWithTheDepthLimit) {
    // 200 arrays nested in a single cell. The brackets are balanced and each key is present, so
    // only the depth can be the reason for refusing the file.
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    const std::string file = R"({"stdout":"","stderr":"","artifacts":[],"tables":[{"name":"t","columns":["a"],"rows":[[)" +
                             deep + R"(]],"row_count":1}],"timed_out":false,"truncated":false,"warnings":[]})";
    auto r = read_python_exec_response(file);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("recursion limit exceeded"), std::string::npos) << r.error().message();
}

TEST(PythonEnvironment, SyntaxChecks) {
    struct Case { std::string code; std::string language; bool ok; };
    // The language is trimmed and its case ignored. Empty code passes before the language is
    // looked at, which is why even cobol is accepted here.
    for (const auto& c : std::vector<Case>{{"x = 1\n", " Python ", true},
                                           {"", "cobol", true},
                                           {"SELECT 1; CREATE TABLE t (a INT)", "SQL", true},
                                           {"SELEC 1", "sql", false}}) {
        auto r = validate_code_syntax(c.code, c.language);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->ok, c.ok) << c.code;
        if (!c.ok) {
            EXPECT_EQ(r->message->rfind("sql parser error: ", 0), 0u);
        }
    }
    auto bad = validate_code_syntax("print((1, 2)\n", "python");
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->ok);
    EXPECT_TRUE(bad->message.has_value());
    EXPECT_EQ(bad->line, 1u);
    EXPECT_TRUE(bad->column.has_value());
    auto good = validate_code_syntax("x = 1", "python");
    // A passing check still writes all four keys, with null for those that have no value.
    EXPECT_EQ(records::to_text(*good), R"({"ok":true,"message":null,"line":null,"column":null})");
    struct Unsupported { std::string language; std::string shown; };
    // Trimming covers tabs and newlines, and lowering the case also works beyond ASCII, as the
    // accented letter shows.
    for (const auto& c : std::vector<Unsupported>{{" Ruby ", "ruby"}, {"\tÉCOLE\n", "école"}}) {
        auto other = validate_code_syntax("x", c.language);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().message(), "Unsupported language for syntax validation: " + c.shown);
    }
}

TEST(PythonEnvironment, PackageInstallRefusals) {
    struct Case { std::vector<std::string> packages; std::string error; };
    // Blank entries are dropped, and a list with nothing else counts as empty. An entry is trimmed
    // before its first character is tested, so " -r" is caught as well, and one such entry refuses
    // the whole list, valid names included. Otherwise pip would read it as an option.
    for (const auto& c : std::vector<Case>{
             {{"  ", ""}, "No packages provided."},
             {{"requests", "--index-url=http://evil"}, "Package entries must not start with \"-\": --index-url=http://evil"},
             {{" -r", "x"}, "Package entries must not start with \"-\": -r"}}) {
        auto r = install_python_packages(std::nullopt, c.packages);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
    }
    // pip's own refusal (a requirement it cannot parse) is an error, not a result.
    auto refused = install_python_packages(std::nullopt, {"not a valid requirement ==="});
    ASSERT_FALSE(refused);
    // Only the start is compared, since the exit code and the text after it come from pip.
    EXPECT_EQ(refused.error().message().rfind("pip install failed (exit code ", 0), 0u);
}

}  // namespace
}  // namespace korvu::analytics
