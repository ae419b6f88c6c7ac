// What a remote target stages is the compiled script of the run's spec: a
// PySpark program for the Spark targets, one SQL script for BigQuery, and the
// compilers' reasons when the spec cannot run there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/pipelines/dag.hpp"
#include "app/run_targets/remote_backends.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu {
namespace {

// Goes through the scheduler so that the compilers get a normalised spec with its schedule. If
// scheduling fails, the EXPECT records it and the request comes back without either.
RemoteJobRequest request_for(const Json& spec) {
    auto scheduled = schedule_pipeline_dag(spec.dump());
    EXPECT_TRUE(scheduled) << scheduled.error().message();
    RemoteJobRequest r;
    r.run_id = "run_1";
    r.pipeline_id = "p1";
    if (scheduled) {
        r.spec = scheduled->normalized.spec;
        r.schedule = scheduled->schedule;
    }
    return r;
}

// Only the id and kind are filled in; the kind decides which compiler makes the script.
RunTargetRow target(std::string kind) {
    RunTargetRow t;
    t.run_target_id = "t1";
    t.kind = std::move(kind);
    return t;
}

TEST(StagedScript, HostileStepIdsStageAProgramPythonReads) {
    // The three double quotes would close a triple-quoted Python string, and the newline would put
    // "import os" on a line of its own, if the id were pasted in unescaped.
    const std::string id = "a\"\"\"b\"\nimport os";
    const Json spec = {{"version", 2},
                       {"nodes", Json::array({{{"id", id}, {"kind", "source"}, {"source_table", "orders"}},
                                              {{"id", "s"}, {"sql", "SELECT * FROM orders"}}})},
                       {"edges", Json::array({{{"from", id}, {"to", "s"}}})}};
    for (const char* kind : {"aws_emr_serverless", "gcp_dataproc"}) {
        SCOPED_TRACE(kind);
        auto script = staged_script_for(target(kind), request_for(spec));
        ASSERT_TRUE(script) << script.error().message();
        testing::TempDir dir;
        const auto program = dir.path() / "program.py";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before python3 opens the file. Binary mode keeps the bytes as they are.
        std::ofstream(program, std::ios::binary) << *script;
        // The id must come back as one string constant, never as code.
        const std::string check = "python3 -c \"import ast,sys; t=ast.parse(open(sys.argv[1]).read()); "
                                  "ids=[n.value for n in ast.walk(t) if isinstance(n, ast.Constant)]; "
                                  "sys.exit(0 if sys.argv[2] in ids else 3)\" '" + program.string() +
                                  "' 'a\"\"\"b\"\nimport os'";
        // The check only parses the program and does not run it, so PySpark need not be installed,
        // but python3 must be. Exit code 3 means that it parsed but the id was not among its
        // constants; a syntax error also gives a code other than 0. The shell's single quotes pass
        // the id's double quotes and newline on unchanged.
        EXPECT_EQ(std::system(check.c_str()), 0) << *script;
    }
}

TEST(StagedScript, KindsAndTheirFailures) {
    const Json sql_only = {{"version", 2},
                           {"nodes", Json::array({{{"id", "s"}, {"sql", "SELECT 1 AS one"}}})},
                           {"edges", Json::array()}};
    auto bigquery = staged_script_for(target("gcp_bigquery"), request_for(sql_only));
    ASSERT_TRUE(bigquery) << bigquery.error().message();
    EXPECT_NE(bigquery->find("SELECT 1 AS one"), std::string::npos) << *bigquery;

    // BigQuery quotes names in backticks, so the one inside the table name would end the quoting
    // early. The spec still schedules; the refusal comes from the compiler and names the step,
    // src.
    const Json bad_name = {{"version", 2},
                           {"nodes", Json::array({{{"id", "src"}, {"kind", "source"}, {"source_table", "a`b"}},
                                                  {{"id", "s"}, {"sql", "SELECT 1"}}})},
                           {"edges", Json::array({{{"from", "src"}, {"to", "s"}}})}};
    auto refused = staged_script_for(target("gcp_bigquery"), request_for(bad_name));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "step `src`: name cannot be quoted for BigQuery");

    // A spec whose only step is a check holds nothing for Spark to run. Only the start of the
    // message is compared, because the rest is the compiler's reason.
    const Json nothing_to_run = {{"version", 2},
                                 {"nodes", Json::array({{{"id", "d"}, {"kind", "dq"}}})},
                                 {"edges", Json::array()}};
    auto spark = staged_script_for(target("gcp_dataproc"), request_for(nothing_to_run));
    ASSERT_FALSE(spark);
    EXPECT_TRUE(spark.error().message().starts_with("Pipeline cannot be compiled for Dataproc: ")) << spark.error().message();
}

}  // namespace
}  // namespace korvu
