/*
 * Checks two groups of commands through the in-process command fixture: the time series forecast,
 * and finding a Python interpreter or making a virtual environment with one. The forecast tests
 * build their requests with one helper and read observed and forecast points from a single array,
 * the observed ones first. The Python tests write small shell scripts that pose as interpreters
 * and then narrow PATH to their folder, so that the outcome does not depend on the machine. PATH
 * belongs to the whole process, so the fixture puts it back after a test. The last test uses the
 * system's own interpreter and is skipped where there is none.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu::command_tests {
namespace {

namespace fs = std::filesystem;

using TimeseriesCommand = CommandFixture;

// Wraps rows of a label and a value in the request shape the command takes. The keys of extra are
// written last, so one named "columns" or "rows" would replace the default.
Json series(std::vector<Json> rows, Json extra = Json::object()) {
    Json request = {{"columns", {"period", "value"}}, {"rows", rows}};
    for (auto& [k, v] : extra.items()) request[k] = v;
    return {{"request", request}};
}

TEST_F(TimeseriesCommand, ObservationsHorizonAndLabels) {
    // With one column there is no second one to read values from, so three rows still give 0
    // observations and no points.
    auto one_column = value("run_timeseries_analysis", {{"request", {{"columns", {"p"}}, {"rows", {{1}, {2}, {3}}}}}});
    EXPECT_EQ(one_column["diagnostics"]["observations"], 0);
    EXPECT_EQ(one_column["diagnostics"]["fit_status"], "insufficient_data");
    EXPECT_EQ(one_column["points"], Json::array());

    // Two observations are counted but are too few for a fit. The next case shows that three are
    // enough.
    auto two = value("run_timeseries_analysis", series({{"a", 1}, {"b", 2}}));
    EXPECT_EQ(two["diagnostics"]["fit_status"], "insufficient_data");
    EXPECT_EQ(two["diagnostics"]["observations"], 2);

    // Texts of numbers count; nulls and words are skipped; numeric labels
    // become their JSON text.
    auto mixed = value("run_timeseries_analysis",
                       series({{7, "1.5"}, {8, nullptr}, {9, "2.5"}, {10, "x"}, {11, 3.5}}, {{"horizon", 2}}));
    EXPECT_EQ(mixed["diagnostics"]["fit_status"], "ok");
    EXPECT_EQ(mixed["diagnostics"]["observations"], 3);
    const auto& pts = mixed["points"];
    // Three usable rows plus a horizon of 2 make 5 points: indexes 0 to 2 are observed, 3 and 4
    // are forecast. Forecast labels are the last observed label plus the step, hence "11+1", and
    // they have no actual value.
    ASSERT_EQ(pts.size(), 5u);
    EXPECT_EQ(pts[0]["period"], "7");
    EXPECT_EQ(pts[0]["actual"], 1.5);
    EXPECT_EQ(pts[3]["period"], "11+1");
    EXPECT_TRUE(pts[3]["actual"].is_null());
    EXPECT_EQ(pts[4]["period"], "11+2");

    struct Case { Json horizon; std::size_t steps; };
    // A missing horizon becomes 12, 100 is cut to 52 and 0 is raised to 1. With the 4 observed
    // rows that gives 16, 56 and 5 points.
    for (const auto& c : std::vector<Case>{{nullptr, 12}, {100, 52}, {0, 1}}) {
        Json extra = Json::object();
        // Null in the table means that the key is left out of the request, not that a null is
        // sent.
        if (!c.horizon.is_null()) extra["horizon"] = c.horizon;
        auto f = value("run_timeseries_analysis", series({{"a", 1}, {"b", 3}, {"c", 2}, {"d", 5}}, extra));
        EXPECT_EQ(f["diagnostics"]["horizon"], c.steps) << c.horizon;
        EXPECT_EQ(f["points"].size(), 4 + c.steps) << c.horizon;
    }
}

TEST_F(TimeseriesCommand, BandsWidenWithTheStepAndBadRequestsAreRefused) {
    auto f = value("run_timeseries_analysis",
                   series({{"a", 1}, {"b", 4}, {"c", 2}, {"d", 6}, {"e", 3}, {"f", 8}, {"g", 5}}, {{"horizon", 10}}));
    const auto& pts = f["points"];
    // Seven rows are observed, so index 7 is forecast step 1 and index 16 is step 10.
    const double w1 = pts[7]["upper"].get<double>() - pts[7]["forecast"].get<double>();
    const double w10 = pts[16]["upper"].get<double>() - pts[16]["forecast"].get<double>();
    EXPECT_GT(w1, 0);
    // The ratio fits a half-width that grows by a tenth of its first value per further step: 1 + 9
    // * 0.1 = 1.9.
    EXPECT_NEAR(w10, 1.9 * w1, 1e-9);
    // This covers the observed points as well, so they too must carry numeric bounds and a
    // forecast; a null would throw in get.
    for (const auto& p : pts) {
        EXPECT_LE(p["lower"].get<double>(), p["forecast"].get<double>());
        EXPECT_GE(p["upper"].get<double>(), p["forecast"].get<double>());
    }
    // A negative or fractional horizon is an error, unlike 0, which is raised to 1. The third
    // request fails because it has no rows.
    EXPECT_FALSE(error("run_timeseries_analysis", series({{"a", 1}}, {{"horizon", -1}})).empty());
    EXPECT_FALSE(error("run_timeseries_analysis", series({{"a", 1}}, {{"horizon", 1.5}})).empty());
    EXPECT_FALSE(error("run_timeseries_analysis", {{"request", {{"columns", {"a"}}}}}).empty());
}

// Each test gets a folder of fake interpreters and a PATH that holds only it.
class PythonRuntimeCommands : public CommandFixture {
protected:
    PythonRuntimeCommands() {
        bin_ = dir_.path() / "bin";
        fs::create_directories(bin_);
        // Copies the text at once, because a later setenv may invalidate the pointer that getenv
        // returned. The null check matters because a std::string cannot be built from a null
        // pointer.
        if (const char* p = std::getenv("PATH")) saved_path_ = p;
    }
    // Runs after a failed assertion too, so the narrowed PATH does not leak into later tests of
    // the same process.
    ~PythonRuntimeCommands() override { ::setenv("PATH", saved_path_.c_str(), 1); }
    // Writes an executable script into bin_. The absolute /bin/sh and bodies made of shell
    // built-ins let it run while PATH holds nothing but the fakes.
    void fake(const std::string& name, const std::string& body) {
        const auto path = bin_ / name;
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    // PATH names the folder, not its contents, so fakes written after this call are found as well.
    void only_fakes_on_path() { ::setenv("PATH", bin_.c_str(), 1); }

    fs::path bin_;
    std::string saved_path_;
};

TEST_F(PythonRuntimeCommands, FirstWorkingCandidateIsReported) {
    // No python3 exists yet, so the search has to go on to "python". The blanks around the version
    // must be gone from the reply.
    fake("python", "echo '  Python 3.9.1  '");
    only_fakes_on_path();
    auto check = value("validate_python_runtime", {{"request", Json::object()}});
    EXPECT_EQ(check, (Json{{"ok", true}, {"executable", "python"}, {"version", "Python 3.9.1"}, {"message", nullptr}}));

    // The version is printed to standard error, as Python 2 does, and must be picked up from
    // there. The configured path is trimmed before it is run and reported.
    fake("mypy", "echo 'Python 2.7' >&2");
    check = value("validate_python_runtime", {{"request", {{"python_executable", "  " + (bin_ / "mypy").string() + " "}}}});
    EXPECT_EQ(check["executable"], (bin_ / "mypy").string());
    EXPECT_EQ(check["version"], "Python 2.7");

    // A configured "python" goes before "python3".
    fake("python3", "echo 'Python 3.11'");
    EXPECT_EQ(value("validate_python_runtime", {{"request", {{"python_executable", "python"}}}})["executable"], "python");
    // A configured name of blanks counts as none, so the default order applies and python3 wins
    // although "python" works too.
    EXPECT_EQ(value("validate_python_runtime", {{"request", {{"python_executable", "   "}}}})["executable"], "python3");
}

TEST_F(PythonRuntimeCommands, NoCandidateWorks) {
    only_fakes_on_path();
    // A null executable is treated like a missing one. With an empty folder on PATH nothing can be
    // started, so the message is the system's own error text.
    auto check = value("validate_python_runtime", {{"request", {{"python_executable", nullptr}}}});
    EXPECT_EQ(check["ok"], false);
    EXPECT_TRUE(check["executable"].is_null());
    EXPECT_TRUE(check["version"].is_null());
    EXPECT_EQ(check["message"], "No such file or directory");

    // Now both candidates start but fail, the first with text on standard error and the second
    // silently. The replies carry the generic venv message and an empty validation message, not
    // "broken", which fits the last failure being the one reported.
    fake("python3", "echo broken >&2; exit 3");
    fake("python", "exit 1");
    auto venv = value("create_python_venv", {{"request", {{"venv_path", (dir_.path() / "v").string()}}}});
    EXPECT_EQ(venv, (Json{{"ok", false}, {"message", "python -m venv failed"}, {"python_executable", nullptr}}));
    check = value("validate_python_runtime", {{"request", Json::object()}});
    EXPECT_EQ(check["message"], "");
}

TEST_F(PythonRuntimeCommands, VenvArgumentsAndRefusals) {
    // The fake records its arguments with a bar after each, so a path with a space that was split
    // in two would show as an extra bar.
    fake("python3", "printf '%s|' \"$@\" > \"" + (dir_.path() / "args").string() + "\"");
    only_fakes_on_path();
    const std::string target = (dir_.path() / "my env").string();
    // Blanks around the path are trimmed, while the one inside "my env" must survive as part of a
    // single argument.
    auto venv = value("create_python_venv", {{"request", {{"venv_path", "  " + target + "\t"}}}});
    EXPECT_EQ(venv, (Json{{"ok", true},
                          {"message", "Created virtual environment at " + target},
                          {"python_executable", target + "/bin/python"}}));
    std::ifstream in(dir_.path() / "args");
    std::string args((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(args, "-m|venv|" + target + "|");

    // A blank path gets its own message; a missing field is refused as well, but its wording is
    // left open here.
    EXPECT_EQ(error("create_python_venv", {{"request", {{"venv_path", "   "}}}}), "venv_path is required");
    EXPECT_FALSE(error("create_python_venv", {{"request", Json::object()}}).empty());
}

TEST_F(PythonRuntimeCommands, RealVenvIsCreatedWithTheLinuxLayout) {
    // The interpreter Debian installs, whatever shims the PATH holds.
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    const std::string target = (dir_.path() / "venv").string();
    auto venv = value("create_python_venv",
                      {{"request", {{"venv_path", target}, {"base_python", "/usr/bin/python3"}}}});
    ASSERT_EQ(venv["ok"], true) << venv.dump();
    const std::string python = venv["python_executable"];
    EXPECT_EQ(python, target + "/bin/python");
    // Starts the interpreter inside the new environment, so a folder with the right layout but a
    // broken link would not pass.
    auto check = value("validate_python_runtime", {{"request", {{"python_executable", python}}}});
    EXPECT_EQ(check["executable"], python);
    // rfind with position 0 can match nowhere but at the start, which makes this a prefix test.
    EXPECT_EQ(check["version"].get<std::string>().rfind("Python 3", 0), 0u) << check.dump();
}

}  // namespace
}  // namespace korvu::command_tests
