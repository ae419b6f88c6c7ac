// compile_pipeline_script_for_target through the dispatcher: where the spec
// and the target kind come from, and that compiling writes nothing.
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// Runs the compile command with many shapes of its args record and checks which spec and target
// kind it settles on. compile expects success and refused expects an error; both wrap the record
// under the args key. stored_rows is read before and after the cases to show that compiling leaves
// the tables as they were.
class PipelineCompileCommand : public testsupport::CommandFixture {
protected:
    Json compile(Json args) { return value("compile_pipeline_script_for_target", {{"args", std::move(args)}}); }
    std::string refused(Json args) { return error("compile_pipeline_script_for_target", {{"args", std::move(args)}}); }
    // One sum over three tables is enough to notice a spec, a target or a run added by a compile.
    std::int64_t stored_rows() {
        return scalar("SELECT (SELECT COUNT(*) FROM pipeline_specs) + (SELECT COUNT(*) FROM run_targets) + "
                      "(SELECT COUNT(*) FROM pipeline_runs)");
    }
};

// The text is also spliced into a quoted SQL literal below, so it must not contain a single quote.
const std::string kSpec = R"({"version":2,"nodes":[{"id":"a","sql":"SELECT 1"}],"edges":[]})";

TEST_F(PipelineCompileCommand, NoDatabaseComesFirst) {
    EXPECT_EQ(refused({{"spec_json", kSpec}}), "Database not initialized");
    // Even an empty record, which names no spec at all, gets the database error first.
    EXPECT_EQ(refused(Json::object()), "Database not initialized");
}

TEST_F(PipelineCompileCommand, ResolvesSpecThenKind) {
    open_kb();
    exec("INSERT INTO pipeline_specs (pipeline_id, name, spec_json, run_target_id) VALUES ('p', 'n', '" + kSpec +
         "', 'rt_bq')");
    // The second target exists but has a kind the compiler does not support, so its lookup
    // succeeds and the compile step is what refuses it.
    exec("INSERT INTO run_targets (run_target_id, kind, name) VALUES ('rt_bq', 'gcp_bigquery', 'bq'), "
         "('rt_odd', 'teleport', 'x')");
    const std::int64_t before = stored_rows();
    struct Case {
        const char* name;
        Json args;
        std::string target_kind;  // empty: the command fails with `error`
        std::string error;
    };
    // An id named gone has no row, so a case that passes one and still succeeds proves that the id
    // was never looked up. Blank text counts as absent, but other text is used untrimmed, which is
    // why the message for " gone" shows two blanks.
    const std::vector<Case> cases = {
        // The stored pipeline's own run target is not consulted.
        {"stored spec, default kind", {{"pipeline_id", "p"}}, "local", ""},
        {"camelCase keys", {{"pipelineId", "p"}, {"runTargetId", "rt_bq"}}, "gcp_bigquery", ""},
        {"inline kind wins over target id", {{"spec_json", kSpec}, {"run_target_kind", "aws_glue"}, {"run_target_id", "gone"}},
         "aws_glue", ""},
        {"inline spec wins over pipeline id", {{"specJson", kSpec}, {"pipelineId", "gone"}}, "local", ""},
        {"blank texts count as absent", {{"spec_json", "  "}, {"pipeline_id", "p"}, {"run_target_kind", "\t"}}, "local", ""},
        {"null fields", {{"spec_json", nullptr}, {"pipeline_id", "p"}, {"run_target_id", nullptr}}, "local", ""},
        {"neither spec nor pipeline", {{"run_target_kind", "aws_glue"}}, "",
         "compile_pipeline_script_for_target requires spec_json or pipeline_id"},
        // The spec is resolved first: a missing pipeline hides a missing target.
        {"missing pipeline", {{"pipeline_id", "gone"}, {"run_target_id", "gone"}}, "", "pipeline not found: gone"},
        {"missing run target", {{"pipeline_id", "p"}, {"run_target_id", " gone"}}, "", "run target not found:  gone"},
        {"stored kind not compilable", {{"pipeline_id", "p"}, {"run_target_id", "rt_odd"}}, "",
         "compile_pipeline_for_target: unsupported run_target kind `teleport`"},
        {"spec not schedulable", {{"spec_json", "{"}}, "", ""},
    };
    // A row with a target_kind must compile, one with an error must fail with exactly that text,
    // and one with neither must fail with a JSON parse error, of which only the prefix is
    // compared.
    for (const auto& c : cases) {
        if (!c.target_kind.empty()) {
            const Json out = compile(c.args);
            EXPECT_EQ(out["target_kind"], c.target_kind) << c.name;
            EXPECT_EQ(out["runnable"], true) << c.name;
            std::vector<std::string> keys;
            for (const auto& [k, v] : out.items()) keys.push_back(k);
            // The comparison is sensitive to order, so the two fields about the target must stay
            // behind the four of the script.
            EXPECT_EQ(keys, (std::vector<std::string>{"language", "script", "warnings", "errors", "target_kind", "runnable"}))
                << c.name;
        } else if (!c.error.empty()) {
            EXPECT_EQ(refused(c.args), c.error) << c.name;
        } else {
            EXPECT_EQ(refused(c.args).rfind("invalid JSON: ", 0), 0u) << c.name;
        }
    }
    EXPECT_EQ(stored_rows(), before);
}

TEST_F(PipelineCompileCommand, ArgumentRecordRefusals) {
    open_kb();
    EXPECT_NE(refused({{"spec_json", 3}}).find("invalid type: integer `3`, expected a string"), std::string::npos);
    // The snake_case and camelCase spellings are one field, so sending both is a duplicate even
    // when the values agree.
    EXPECT_NE(refused({{"spec_json", kSpec}, {"specJson", kSpec}}).find("duplicate field `spec_json`"), std::string::npos);
    // Calls error directly because refused would add the args key, and its absence is the case
    // under test.
    const std::string missing = error("compile_pipeline_script_for_target", Json::object());
    EXPECT_NE(missing.find("args"), std::string::npos) << missing;
    EXPECT_NE(missing.find("compile_pipeline_script_for_target"), std::string::npos) << missing;
}

}  // namespace
}  // namespace korvu
