#pragma once
// A pipeline spec compiled into the text a run target executes: a SQL script
// for the local engine, one multi-statement script for BigQuery, a PySpark
// program for the Spark targets. Compilation only writes text: nothing runs
// and nothing stored is touched.
//
// Step ids, table names and SQL come from the spec, so none of them may
// change the shape of the script: in Python they are escaped literals (SQL
// inside its triple quotes), in SQL quoted identifiers, and in comments their
// control characters are escaped so that no value ends a comment line.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/records/pipeline_forms.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! Schedules the spec (its error passes unchanged, whatever the kind), then
//! compiles by the exact kind: "local_stub", "local_datafusion" (local SQL),
//! "gcp_bigquery", or a Spark kind ("aws_glue", "gcp_dataproc",
//! "aws_emr_serverless"); any other kind fails.
Result<CompiledPipelineScript> compile_pipeline_script(std::string_view spec_json, std::string_view target_kind);

//! The statements of a BigQuery run as one script, each ended by ";". Takes
//! the normalised spec and the schedule ({"levels":[[...]]}); fails when no
//! step gives a statement or a name cannot be put between backquotes.
Result<std::string> compile_sql_script(const Json& spec, const Json& schedule);

//! The PySpark program of a Spark run. Never fails: a program without a
//! runnable step carries the reason in `errors`.
CompiledPipelineScript compile_pyspark_script(const Json& spec, const Json& schedule, std::string_view target_kind);

//! The statement of a transform step: none without a column map, else the
//! CREATE VIEW text, or the reason it cannot be built.
struct NodeSqlFailure {
    std::string message;
};
std::variant<std::monostate, std::string, NodeSqlFailure> render_node_sql(const Json& step, const Json& spec);

//! The upstream ids of a step, in edge order, repeats kept.
std::vector<std::string> parse_spec_edges(const Json& spec, std::string_view step_id);

//! The step objects in schedule order; ids the spec does not hold are skipped.
std::vector<const Json*> spec_execution_levels(const Json& spec, const Json& schedule);

//! A Python string literal whose value is exactly `text`.
std::string python_string_literal(std::string_view text);

//! `text` with each control character written as an escape, for a comment line.
std::string escape_comment_text(std::string_view text);

}  // namespace korvu
