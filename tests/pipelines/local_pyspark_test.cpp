// A pipeline with a Python step runs as a PySpark program under the system's
// Python: the run log gets the program's lines as they come (standard error
// graded by what the line says), the exit code decides the outcome, and a
// cancel stops the program, even one that ignores SIGTERM.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/pipelines/dag.hpp"
#include "app/pipelines/local_pyspark.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;

// Runs specs through schedule_pipeline_dag and run_local_pyspark with shell scripts standing in
// for Python, then checks the returned status, the stored log lines and the temp folder. SetUp
// points TMPDIR at a folder of the test, so leftovers() sees what a run failed to remove.
// fake_python() writes a script and narrows PATH to its folder, which controls the interpreters a
// run can find; one test skips this and uses the machine's Python. Both variables belong to the
// whole process, so TearDown restores them for later tests.
class LocalPyspark : public testing::KbTest {
protected:
    void SetUp() override {
        KbTest::SetUp();
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        saved_tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        fs::create_directories(bin.path());
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        if (saved_tmp_.empty()) {
            ::unsetenv("TMPDIR");
        } else {
            ::setenv("TMPDIR", saved_tmp_.c_str(), 1);
        }
    }
    //! A stand-in interpreter named `name` in the test's own PATH folder.
    void fake_python(const std::string& name, const std::string& body) {
        const fs::path p = bin.path() / name;
        std::ofstream(p) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << body << "\n";
        // Without the execute permission the script could not be started as a program.
        fs::permissions(p, fs::perms::owner_all);
        ::setenv("PATH", bin.path().c_str(), 1);
    }
    std::vector<std::string> log_lines(const std::string& run_id) {
        auto c = kb->connection();
        EXPECT_TRUE(c);
        // Sorting by seq gives the order of logging, on which the checks of the first and last
        // lines depend.
        auto rows = (*c)->query<std::string>(
            "SELECT level || ' ' || message FROM pipeline_run_logs WHERE run_id = ?1 ORDER BY seq", run_id);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<std::string>{};
    }
    std::string last_detail(const std::string& run_id) {
        auto c = kb->connection();
        auto d = (*c)->query_one<std::string>(
            "SELECT detail_json FROM pipeline_run_logs WHERE run_id = ?1 ORDER BY seq DESC LIMIT 1", run_id);
        return d ? *d : std::string();
    }
    std::string run(const std::string& run_id, const Json& spec, LocalPysparkOptions options = {}) {
        // The runner takes the normalised spec and the levels rather than raw text, so scheduling
        // has to succeed first.
        auto scheduled = schedule_pipeline_dag(spec.dump());
        EXPECT_TRUE(scheduled) << scheduled.error().message();
        if (!scheduled) return "";
        return run_local_pyspark(*kb, run_id, scheduled->normalized.spec, scheduled->schedule, options);
    }
    static Json python_spec() {
        return {{"version", 2},
                {"nodes", Json::array({{{"id", "p"}, {"kind", "python"}, {"python", "result = spark.sql('SELECT 1')"}}})},
                {"edges", Json::array()}};
    }
    //! The script path the run logged.
    std::string script_of(const std::string& run_id) {
        // The run returns a status and nothing else, so the path is read back out of the log.
        const std::string prefix = "info Compiled PySpark script written to ";
        for (const auto& l : log_lines(run_id))
            if (l.starts_with(prefix)) return l.substr(prefix.size());
        return "";
    }
    std::vector<fs::path> leftovers() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(tmp.path())) out.push_back(e.path());
        return out;
    }

    testing::TempDir bin, tmp;
    std::string saved_path_, saved_tmp_;
};

TEST_F(LocalPyspark, OutputLinesAndTheExitCodeDecide) {
    // The script covers the line rules: on standard error a WARN line is graded info and a
    // traceback error, a carriage return before the newline is dropped, and the last text has no
    // newline yet must still become a line. The doubled backslashes leave the escapes to the
    // shell's printf.
    fake_python("python3",
                "echo \"env $PYSPARK_PYTHON $SPARK_LOCAL_IP\"\n"
                "echo 'WARN NativeCodeLoader: no native library' >&2\n"
                "printf 'Traceback (most recent call last):\\r\\n' >&2\n"
                "printf 'py4j.protocol.Py4JJavaError' >&2\n"
                "exit 1");
    EXPECT_EQ(run("r1", python_spec()), "failed");
    const std::string script = script_of("r1");
    EXPECT_TRUE(script.starts_with(tmp.path().string() + "/korvudb_pyspark_r1_")) << script;
    EXPECT_TRUE(script.ends_with("/pipeline.py")) << script;
    const std::vector<std::string> expected = {
        "info Local execution starting (PySpark via system Python)",
        "info Compiled PySpark script written to " + script,
    };
    const auto lines = log_lines("r1");
    // Two opening lines, four from the program and the closing error make seven. This has to be an
    // ASSERT, since the slices below would be out of range on a shorter log.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), expected);
    // The two streams interleave in arrival order; each keeps its own order.
    const std::vector<std::string> middle(lines.begin() + 2, lines.end() - 1);
    EXPECT_NE(std::find(middle.begin(), middle.end(), "info env python3 127.0.0.1"), middle.end());
    const std::vector<std::string> err_lines = {"info WARN NativeCodeLoader: no native library",
                                                "error Traceback (most recent call last):",
                                                "error py4j.protocol.Py4JJavaError"};
    std::vector<std::string> seen_err;
    // With the one line from standard output taken out, what is left is standard error, whose
    // order is fixed.
    for (const auto& l : middle)
        if (l != "info env python3 127.0.0.1") seen_err.push_back(l);
    EXPECT_EQ(seen_err, err_lines);
    EXPECT_TRUE(lines.back().starts_with("error PySpark pipeline exited with non-zero status.")) << lines.back();
    // The path is part of the compared JSON, so the log line and the detail must name the same
    // script.
    EXPECT_EQ(last_detail("r1"),
              R"({"exit_code":1,"interpreter":"python3","script_path":")" + script_of("r1") + "\"}");

    // The exit code is 0 only if the first argument is an existing file, which shows that the
    // script path is passed and that the file is still there when the interpreter starts.
    fake_python("python3", "test -f \"$1\" && exit 0; exit 9");
    EXPECT_EQ(run("r2", python_spec()), "succeeded");
    // Each run had its own folder, and none stays behind.
    EXPECT_NE(script_of("r1"), script_of("r2"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(LocalPyspark, TheRealPythonRunsTheCompiledProgram) {
    // Without PySpark installed, the program's own import fails: the user sees
    // Python's traceback at "error" and the hint after it.
    if (std::system("python3 -c 'import pyspark' >/dev/null 2>&1") == 0) GTEST_SKIP() << "PySpark is installed here";
    // fake_python() is not called in this test, so PATH is still the machine's own.
    EXPECT_EQ(run("real", python_spec()), "failed");
    const auto lines = log_lines("real");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "error ModuleNotFoundError: No module named 'pyspark'"), lines.end());
    EXPECT_TRUE(lines.back().starts_with("error PySpark pipeline exited with non-zero status."));
}

TEST_F(LocalPyspark, InterpreterCandidates) {
    // The folder has no python3, so the second candidate runs, and PYSPARK_PYTHON carries the name
    // that was chosen.
    fake_python("python", "echo \"ran as $PYSPARK_PYTHON\"");
    EXPECT_EQ(run("only-python", python_spec()), "succeeded");
    EXPECT_EQ(log_lines("only-python").back(), "info ran as python");

    // PATH still points at the folder, now without an interpreter, so both names fail and the
    // message lists them in the order tried.
    fs::remove(bin.path() / "python");
    EXPECT_EQ(run("none", python_spec()), "failed");
    EXPECT_EQ(log_lines("none").back(),
              "error No Python interpreter found. Install Python 3 (and `pip install pyspark`) to run this pipeline "
              "locally. Tried: python3, python (python: No such file or directory)");
}

TEST_F(LocalPyspark, CompileErrorsAndFolderNames) {
    // A spec with nothing but a dq node passes scheduling but cannot be compiled. The log then
    // stops at two lines, the second of them the error.
    const Json nothing = {{"version", 2}, {"nodes", Json::array({{{"id", "d"}, {"kind", "dq"}}})}, {"edges", Json::array()}};
    fake_python("python3", "exit 0");
    EXPECT_EQ(run("c1", nothing), "failed");
    const auto lines = log_lines("c1");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("error ")) << lines[1];
    EXPECT_TRUE(leftovers().empty());

    // An id that would name another folder gets none.
    EXPECT_EQ(run("../x", python_spec()), "failed");
    EXPECT_EQ(log_lines("../x").back(), "error Could not create PySpark tempdir: run id \"../x\" cannot name a folder");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(LocalPyspark, ACancelStopsAProgramThatIgnoresSigterm) {
    // The empty trap ignores SIGTERM, and child processes inherit that, so the sleeps ignore it as
    // well. Left alone, the script would last about two minutes.
    fake_python("python3", "trap '' TERM\necho started\nsleep 60 & wait; sleep 60");
    // Declared before the future, so it outlives the thread that reads it through the stop
    // callback.
    std::atomic<bool> stop{false};
    auto done = std::async(std::launch::async, [&] { return run("long", python_spec(), {[&] { return stop.load(); }}); });
    // Waits up to 200 * 25 ms = 5 seconds for the third log line, which is the script's echo. The
    // trap is set before that echo, so once the line is there the script is sure to ignore
    // SIGTERM.
    for (int i = 0; i < 200 && log_lines("long").size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    stop = true;
    // 20 seconds is far less than the script's own running time, so a ready future means that the
    // program was stopped and did not just finish.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(done.get(), "failed");
    // The cancel adds no line of its own after the program's output, although the status is
    // failed.
    EXPECT_EQ(log_lines("long").back(), "info started");
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace korvu
