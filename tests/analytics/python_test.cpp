#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/analytics/process.hpp"
#include "app/analytics/python_env.hpp"
#include "app/analytics/python_exec.hpp"

namespace korvu::analytics {
namespace {

namespace fs = std::filesystem;

// Runs the body with PATH narrowed to a folder without any interpreter.
class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        if (const char* p = std::getenv("PATH")) old_ = p;
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

// Points TMPDIR at a folder of this test's own, so workspaces that tests
// running in parallel leave behind for a moment are not counted.
class ScopedTmpdir {
public:
    ScopedTmpdir() {
        std::string pattern = (fs::temp_directory_path() / "korvu-runner-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) dir_ = pattern;
        if (const char* t = std::getenv("TMPDIR")) old_ = t;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    ~ScopedTmpdir() {
        if (old_) setenv("TMPDIR", old_->c_str(), 1);
        else unsetenv("TMPDIR");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

private:
    std::string dir_;
    std::optional<std::string> old_;
};

std::size_t workspaces_left() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind("korvudb_python_", 0) == 0) ++n;
    return n;
}

PythonExecResponse run_ok(PythonRunRequest request) {
    auto r = run_python_code(request);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : PythonExecResponse{};
}

TEST(PythonRunner, CandidatesAndLimits) {
    EXPECT_EQ(python_interpreter_candidates(std::nullopt), (std::vector<std::string>{"python3", "python"}));
    EXPECT_EQ(python_interpreter_candidates(std::string("  ")), (std::vector<std::string>{"python3", "python"}));
    EXPECT_EQ(python_interpreter_candidates(std::string(" python ")), (std::vector<std::string>{"python", "python3"}));
    EXPECT_EQ(python_interpreter_candidates(std::string("/opt/py")),
              (std::vector<std::string>{"/opt/py", "python3", "python"}));
    struct Case { std::optional<std::uint64_t> in; std::uint64_t out; };
    for (auto c : std::vector<Case>{{std::nullopt, 15000}, {0, 1000}, {999, 1000}, {120001, 120000}, {5000, 5000}})
        EXPECT_EQ(python_time_limit_ms(c.in), c.out);
}

TEST(PythonRunner, PrintsAndTablesFromSample) {
    ScopedTmpdir private_tmp;
    std::size_t before = workspaces_left();
    PythonRunRequest request;
    request.code =
        "print('hello')\n"
        "rows = load_table('orders')\n"
        "result_tables.append({'name': 'big', 'columns': ['n'], 'rows': [[i] for i in range(600)]})\n"
        "result_tables.append([[1, 2], [3]])\n"
        "print(list_tables(), describe_table('ORDERS')['name'], len(rows), input_columns)\n";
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
    EXPECT_EQ(r.tables[0].row_count, 600u);
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"Output table 'big' was truncated to 500 rows."});
    EXPECT_EQ(r.tables[1].name, "table_2");
    EXPECT_EQ(r.tables[1].columns, (std::vector<std::string>{"c1", "c2"}));
    EXPECT_EQ(r.tables[1].rows[1], (std::vector<Json>{Json(3), Json(nullptr)}));
    EXPECT_EQ(workspaces_left(), before);  // removed after a result
}

TEST(PythonRunner, ResultValueShapes) {
    struct Case { std::string code; std::vector<std::string> columns; std::uint64_t rows; };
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
    auto r = run_ok(raising);
    EXPECT_NE(r.stderr_text.find("Table 'missing' not preloaded in this session."), std::string::npos);
    EXPECT_EQ(r.stdout_text, "before\n");
    EXPECT_TRUE(r.tables.empty());

    PythonRunRequest exiting;
    exiting.code = "import sys\nprint('lost')\nsys.exit(3)";
    r = run_ok(exiting);
    EXPECT_EQ(r.stderr_text, "No execution output.");
    EXPECT_EQ(r.stdout_text, "");

    PythonRunRequest sleeping;
    sleeping.code = "import time\nprint('x')\ntime.sleep(30)";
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
        ScopedPath path(empty_dir.string());
        r = run_python_code(code);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Failed to start Python runtime (tried python3/python). python: No such file or directory");

    code.python_executable = "/nonexistent/python-x";  // skipped, then python3 runs
    EXPECT_TRUE(run_python_code(code));

    EXPECT_FALSE(read_python_exec_response(R"({"stdout":"","stderr":"","artifacts":[],"tables":[],"timed_out":false,"truncated":false})"));
    EXPECT_FALSE(read_python_exec_response(R"({"stdout":"","stderr":"","artifacts":[],"tables":[],"timed_out":false,"truncated":false,"warnings":[]} x)"));

    // The answer keeps the result file's keys in their order; tables in their own form.
    const std::string file =
        R"({"stdout":"hi\n","stderr":"","artifacts":["plot.png"],"tables":[{"name":"t","columns":["a","b"],)"
        R"("rows":[[1,"x"],[null,2.5]],"row_count":2}],"timed_out":false,"truncated":true,"warnings":["cut"]})";
    auto read = read_python_exec_response(file);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(records::to_text(*read), file);
}

TEST(PythonRunner, ProcessDrainsLargeOutputOnBothStreams) {
    auto r = run_process("python3", {"-c", "import sys\nsys.stdout.write('o'*300000)\nsys.stderr.write('e'*300000)\nsys.exit(4)"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 4);
    EXPECT_EQ(r->stdout_bytes.size(), 300000u);
    EXPECT_EQ(r->stderr_bytes.size(), 300000u);
    EXPECT_EQ(utf8_lossy("a\xff" "b\xe2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(PythonEnvironment, SyntaxChecks) {
    struct Case { std::string code; std::string language; bool ok; };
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
    EXPECT_EQ(records::to_text(*good), R"({"ok":true,"message":null,"line":null,"column":null})");
    struct Unsupported { std::string language; std::string shown; };
    for (const auto& c : std::vector<Unsupported>{{" Ruby ", "ruby"}, {"\tÉCOLE\n", "école"}}) {
        auto other = validate_code_syntax("x", c.language);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().message(), "Unsupported language for syntax validation: " + c.shown);
    }
}

TEST(PythonEnvironment, PackageInstallRefusals) {
    struct Case { std::vector<std::string> packages; std::string error; };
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
    EXPECT_EQ(refused.error().message().rfind("pip install failed (exit code ", 0), 0u);
}

}  // namespace
}  // namespace korvu::analytics
