/*
 * Turns a pipeline spec into script text for a run target: SQL for the local engine, one
 * multi-statement BigQuery script, or a PySpark program. The entry point schedules the spec and
 * picks the compiler by target kind; the schedule's levels then give the order of the steps, an
 * index finds each step by id, and its kind decides how it is rendered. The three compilers share
 * the rendering of column maps. The local and Spark ones return a script even when it cannot run,
 * with the reasons in its errors, while the BigQuery one can also fail outright.
 */
#include "app/pipelines/script_compile.hpp"

#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/pipelines/dag.hpp"
#include "common/column_types.hpp"
#include "common/error_messages.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

constexpr std::string_view kLocalNoStatement = "Local target needs at least one sql step — add one or switch RunTargets.";
constexpr std::string_view kSparkNoStep =
    "Spark target needs at least one sql or python step — add one or switch RunTargets.";
constexpr std::string_view kBigQueryNoStatement =
    "pipeline has no SQL-kind steps — this target needs at least one sql step to run";
constexpr std::size_t kLocalPythonPreviewLines = 6;

// Control characters written as Python spells them (also readable in a
// comment); with `quotes`, a backslash or double quote is escaped too, and
// with `layout`, line feeds and tabs stay as they are.
std::string escaped(std::string_view text, bool quotes, bool layout) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // The result is used as the byte length of the control character at i, with 1 and 2 as the
        // cases handled.
        const std::size_t n = control_char_at(text, i);
        // Without the doubled backslash, a backslash followed by n in the text would become a line
        // feed when Python reads the literal.
        if (quotes && (c == '\\' || c == '"')) {
            out += '\\';
            out += c;
        } else if (n == 2) {
            // In UTF-8 the second byte of U+0080 to U+009F equals the code point, so the bytes C2
            // 85 are written as \x85.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i + 1]));
        } else if (n == 1 && !(layout && (c == '\n' || c == '\t'))) {
            switch (c) {
                case '\n': out += "\\n"; break;
                // A carriage return is escaped even when layout is kept, since Python turns a raw
                // one in its source into a line feed and the SQL would change.
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default: out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
            }
        } else {
            out += c;
        }
        // A two-byte character is stepped over whole; otherwise its second byte would be handled
        // again as a character of its own.
        i += n == 2 ? 2 : 1;
    }
    return out;
}

// The SQL of a spark.sql("""...""") call: the statement keeps its lines, no
// backslash or quote can end the literal, and its value is the SQL unchanged.
std::string triple_quoted_body(std::string_view sql) { return escaped(sql, true, true); }

std::string trimmed_text(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return std::string(trim_unicode_ws(it->get_ref<const std::string&>()));
}

// A missing, blank or non-text kind means sql. The comparison in the callers is case-sensitive.
std::string step_kind(const Json& step) {
    std::string kind = trimmed_text(step, "kind");
    return kind.empty() ? std::string("sql") : kind;
}

// The statement of a sql step: none when the trimmed body is empty; trailing
// semicolons are cut only after that test, so ";;" is an empty statement.
std::optional<std::string> sql_statement(const Json& step) {
    std::string sql = trimmed_text(step, "sql");
    if (sql.empty()) return std::nullopt;
    while (!sql.empty() && sql.back() == ';') sql.pop_back();
    // Cutting the semicolons can bare more white space: "SELECT 1 ;;" becomes "SELECT 1 " and then
    // "SELECT 1". Callers add their own terminator where they need one.
    return std::string(trim_unicode_ws(sql));
}

// source_table wins over dataset_id. An empty answer means neither is usable, and the callers then
// leave the step out.
std::string source_table(const Json& step) {
    std::string table = trimmed_text(step, "source_table");
    return table.empty() ? trimmed_text(step, "dataset_id") : table;
}

std::vector<std::vector<std::string>> schedule_levels(const Json& schedule) {
    std::vector<std::vector<std::string>> levels;
    if (!schedule.is_object()) return levels;
    auto it = schedule.find("levels");
    if (it == schedule.end() || !it->is_array()) return levels;
    for (const Json& level : *it) {
        // One malformed level or id discards the whole schedule, not just that level, so a script
        // is not built from a partial order.
        if (!level.is_array()) return {};
        std::vector<std::string> ids;
        for (const Json& id : level) {
            if (!id.is_string()) return {};
            ids.push_back(id.get<std::string>());
        }
        levels.push_back(std::move(ids));
    }
    return levels;
}

using StepIndex = std::unordered_map<std::string, const Json*>;

// The values point into the spec, which must outlive the index and stay unchanged meanwhile. When
// two nodes share an id, the later one wins.
StepIndex step_index(const Json& spec) {
    StepIndex index;
    if (!spec.is_object()) return index;
    auto nodes = spec.find("nodes");
    if (nodes == spec.end() || !nodes->is_array()) return index;
    for (const Json& node : *nodes)
        if (node.is_object())
            if (auto id = node.find("id"); id != node.end() && id->is_string())
                index[id->get<std::string>()] = &node;
    return index;
}

bool has_column_map(const Json& step) {
    if (!step.is_object()) return false;
    auto it = step.find("column_map");
    // An empty array counts as no map, so such a transform is treated as one without column_map
    // and not as an invalid one.
    return it != step.end() && it->is_array() && !it->empty();
}

CompiledPipelineScript compile_local_script(const Json& spec, const Json& schedule) {
    CompiledPipelineScript out;
    out.language = "sql";
    out.target_kind = "local";
    std::vector<std::string> blocks = {
        "-- Compiled for target: local\n"
        "-- Statements run in order against the connected engine (DuckDB or the workspace catalog).\n"};
    // Set only by blocks that hold a statement. A pipeline of dq or publish steps alone still gets
    // its comment blocks, but also the error at the end, and is not runnable.
    bool counted = false;
    for (const Json* step : spec_execution_levels(spec, schedule)) {
        const std::string id = trimmed_text(*step, "id");
        // The escaped id goes into the script's comments; warnings and quoted identifiers take the
        // id itself.
        const std::string shown = escape_comment_text(id);
        const std::string kind = step_kind(*step);
        if (kind == "sql") {
            if (auto sql = sql_statement(*step)) {
                blocks.push_back(fmt::format("-- step {}\n{};\n", shown, *sql));
                counted = true;
            } else {
                out.warnings.push_back(fmt::format("step `{}`: sql kind with no sql body — skipped", id));
            }
        } else if (kind == "source") {
            if (std::string table = source_table(*step); !table.empty()) {
                blocks.push_back(fmt::format("-- step {} (source)\nCREATE OR REPLACE TEMPORARY VIEW {} AS SELECT * FROM {};\n",
                                             shown, quote_sql_identifier(id), quote_sql_identifier(table)));
                counted = true;
            } else {
                out.warnings.push_back(
                    fmt::format("step `{}`: source kind with no dataset_id or source_table — skipped", id));
            }
        } else if (kind == "python") {
            const std::string code = trimmed_text(*step, "python");
            std::vector<std::string> lines;
            // Copies at most the first six lines of the code as a preview. Each gets its own
            // comment prefix from the join below, so none of the Python lands in the SQL as a
            // statement.
            for (std::size_t start = 0; start < code.size() && lines.size() < kLocalPythonPreviewLines;) {
                std::size_t end = code.find('\n', start);
                std::string_view line = std::string_view(code).substr(start, end == std::string::npos ? end : end - start);
                // Removes the carriage return of a CRLF line end, which would otherwise appear as
                // \r in the preview.
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                lines.push_back(escape_comment_text(line));
                if (end == std::string::npos) break;
                start = end + 1;
            }
            out.warnings.push_back(fmt::format(
                "step `{}`: Python steps are skipped on local — dispatch to a Spark-based RunTarget (Dataproc / EMR "
                "Serverless / Glue)",
                id));
            blocks.push_back(fmt::format("-- step {} (python, skipped locally)\n-- {}\n", shown, fmt::join(lines, "\n-- ")));
        } else if (kind == "transform") {
            // Three outcomes: an invalid map gives a warning and a placeholder comment, a rendered
            // view gives a statement, and a step without a map gives a placeholder alone.
            auto rendered = render_node_sql(*step, spec);
            if (auto* failure = std::get_if<NodeSqlFailure>(&rendered)) {
                out.warnings.push_back(failure->message);
                blocks.push_back(fmt::format("-- step {} (transform, invalid column_map) — skipped\n", shown));
            } else if (auto* sql = std::get_if<std::string>(&rendered)) {
                blocks.push_back(fmt::format("-- step {} (transform)\n{};\n", shown, *sql));
                counted = true;
            } else {
                blocks.push_back(
                    fmt::format("-- step {} (transform, no column_map) — handled by a separate subsystem\n", shown));
            }
        } else if (kind == "dq" || kind == "scd" || kind == "noop" || kind == "publish") {
            blocks.push_back(fmt::format("-- step {} ({}) — handled by a separate subsystem\n", shown, kind));
        } else {
            out.warnings.push_back(fmt::format("step `{}`: unknown kind `{}` — skipped", id, kind));
        }
    }
    if (!counted) out.errors.emplace_back(kLocalNoStatement);
    // Each block already ends with a line feed, so joining with one more leaves a blank line
    // between steps.
    out.script = fmt::format("{}", fmt::join(blocks, "\n"));
    out.runnable = out.errors.empty();
    return out;
}

Result<CompiledPipelineScript> compile_bigquery_script(const Json& spec, const Json& schedule) {
    constexpr std::string_view kKind = "gcp_bigquery";
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    // Runs over all nodes of the spec and not over the schedule, and collects instead of stopping,
    // so each Python step is reported in one go.
    if (auto nodes = spec.find("nodes"); nodes != spec.end() && nodes->is_array()) {
        for (const Json& step : *nodes) {
            const std::string id = trimmed_text(step, "id");
            const std::string kind = step_kind(step);
            if (kind == "python")
                errors.push_back(fmt::format("step `{}`: BigQuery RunTarget cannot execute Python — switch to Dataproc / "
                                             "EMR Serverless / Glue, or change the step to sql",
                                             id));
            else if (kind == "transform" && !has_column_map(step))
                warnings.push_back(fmt::format("step `{}` (transform): no column_map — skipped in the BigQuery script", id));
            else if (kind == "dq" || kind == "scd")
                warnings.push_back(fmt::format(
                    "step `{}` ({}): skipped in the BigQuery script — evaluated by the Phase 4 subsystem instead", id, kind));
        }
    }
    CompiledPipelineScript out;
    out.language = "sql";
    out.target_kind = kKind;
    // Python steps give a successful Result whose script is only comments listing the reasons, so
    // a caller must look at the errors and not just at the Result. The text is built before the
    // errors are moved away.
    if (!errors.empty()) {
        out.script = fmt::format("# Cannot compile for target `{}`:\n# {}\n", kKind, fmt::join(errors, "\n# "));
        out.errors = std::move(errors);
        return out;
    }
    // A pipeline that yields no statement, or a name that cannot be quoted, ends the compilation
    // here as a real failure.
    const std::string sql = KORVU_TRY(compile_sql_script(spec, schedule));
    out.script = "-- Compiled for target: GCP BigQuery (jobs.insert, multi-statement script)\n"
                 "-- Dispatched as a single async BigQuery job; each `;` is one BigQuery statement.\n\n" +
                 sql;
    out.warnings = std::move(warnings);
    out.runnable = true;
    return out;
}

// A BigQuery name sits between backquotes, which have no escape that every
// BigQuery surface reads the same way: such a name is refused, not mangled.
bool bigquery_quotable(std::string_view name) {
    return name.find('`') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           !has_control_char(name);
}

std::string bigquery_source_table(const Json& step) {
    const std::string sink = trimmed_text(step, "sink_uri");
    if (sink.size() >= 5 && sink.starts_with("bq://")) {
        std::string rest(trim_unicode_ws(std::string_view(sink).substr(5)));
        if (!rest.empty()) return rest;
    }
    return source_table(step);
}

}  // namespace

// Line feeds are escaped too, so the literal stays on one source line, unlike the body of a
// triple-quoted one.
std::string python_string_literal(std::string_view text) { return "\"" + escaped(text, true, false) + "\""; }

// Quotes and backslashes may stay, since no literal is open in a comment. Line breaks must not:
// the text after one would leave the comment and become script.
std::string escape_comment_text(std::string_view text) { return escaped(text, false, false); }

// Names come in the order of the spec's edges, and edges that yield no name are left out. The
// order matters, because render_node_sql reads from the first one.
std::vector<std::string> parse_spec_edges(const Json& spec, std::string_view step_id) {
    std::vector<std::string> out;
    if (!spec.is_object()) return out;
    auto edges = spec.find("edges");
    if (edges == spec.end() || !edges->is_array()) return out;
    for (const Json& edge : *edges)
        if (auto from = upstream_node_names(step_id, edge)) out.push_back(std::move(*from));
    return out;
}

// Flattens the levels into one list, so a step comes after those of earlier levels. Ids with no
// node in the spec are skipped, and the pointers are valid only as long as the spec is.
std::vector<const Json*> spec_execution_levels(const Json& spec, const Json& schedule) {
    const StepIndex index = step_index(spec);
    std::vector<const Json*> out;
    for (const auto& level : schedule_levels(schedule))
        for (const auto& id : level)
            if (auto it = index.find(id); it != index.end()) out.push_back(it->second);
    return out;
}

std::variant<std::monostate, std::string, NodeSqlFailure> render_node_sql(const Json& step, const Json& spec) {
    // This test also guarantees that column_map is a non-empty array, which the loop below relies
    // on when it reads the member without a check.
    if (!has_column_map(step)) return std::monostate{};
    const std::string id = trimmed_text(step, "id");
    const auto upstream = parse_spec_edges(spec, id);
    if (upstream.empty())
        return NodeSqlFailure{fmt::format("step `{}`: transform with column_map needs at least one upstream node", id)};
    std::vector<std::string> lines;
    for (const Json& entry : step["column_map"]) {
        const std::string src = trimmed_text(entry, "src");
        const std::string tgt = trimmed_text(entry, "tgt");
        // One incomplete entry refuses the whole map, so no view is created with some of its
        // columns missing. src is required even when expr replaces it.
        if (src.empty() || tgt.empty())
            return NodeSqlFailure{fmt::format("step `{}`: column_map entry missing src or tgt", id)};
        std::string expr = trimmed_text(entry, "expr");
        // An expr goes in verbatim, while a bare src is quoted as a name: src amt, tgt total and
        // expr SUM(amt) give SUM(amt) AS the quoted total.
        if (expr.empty()) expr = quote_sql_identifier(src);
        lines.push_back(fmt::format("    {} AS {}", expr, quote_sql_identifier(tgt)));
    }
    // No semicolon at the end: the local and BigQuery scripts add theirs, and spark.sql takes the
    // statement without one.
    return fmt::format("CREATE OR REPLACE TEMPORARY VIEW {} AS\nSELECT\n{}\nFROM {}", quote_sql_identifier(id),
                       fmt::join(lines, ",\n"), quote_sql_identifier(upstream.front()));
}

Result<std::string> compile_sql_script(const Json& spec, const Json& schedule) {
    const StepIndex index = step_index(spec);
    std::vector<std::string> statements;
    for (const auto& level : schedule_levels(schedule)) {
        for (const auto& id : level) {
            auto it = index.find(id);
            if (it == index.end()) continue;
            const Json& step = *it->second;
            const std::string kind = step_kind(step);
            const std::string shown = escape_comment_text(id);
            if (kind == "transform") {
                // An invalid column map is the local script's warning; here the step is only left out.
                auto rendered = render_node_sql(step, spec);
                if (auto* sql = std::get_if<std::string>(&rendered))
                    statements.push_back(fmt::format("-- step {} (transform)\n{}", shown, *sql));
            } else if (kind == "source") {
                const std::string table = bigquery_source_table(step);
                if (table.empty()) continue;
                // Checked before the names are put between backquotes. One bad name fails the
                // whole script, since leaving out the source would leave later steps without their
                // table.
                if (!bigquery_quotable(id) || !bigquery_quotable(table))
                    return fail(fmt::format("step `{}`: name cannot be quoted for BigQuery", id));
                statements.push_back(
                    fmt::format("-- step {} (source)\nCREATE OR REPLACE TEMP TABLE `{}` AS SELECT * FROM `{}`", shown, id, table));
            } else if (kind == "sql") {
                // A body of semicolons alone is an empty string here and is dropped, or the join
                // would put a bare semicolon into the script.
                if (auto sql = sql_statement(step); sql && !sql->empty())
                    statements.push_back(fmt::format("-- step {}\n{}", shown, *sql));
            }
        }
    }
    if (statements.empty()) return fail(std::string(kBigQueryNoStatement));
    // The join supplies the semicolons between statements and the format adds the last one, so the
    // pieces themselves must not end with one.
    return fmt::format("{};", fmt::join(statements, ";\n\n"));
}

CompiledPipelineScript compile_pyspark_script(const Json& spec, const Json& schedule, std::string_view target_kind) {
    CompiledPipelineScript out;
    out.language = "python";
    out.target_kind = std::string(target_kind);
    std::vector<std::string> blocks;
    blocks.push_back(fmt::format(
        "# Compiled for target: {}\n"
        "# Generated by Korvudb — edits made here are NOT persisted back into the DAG.\n"
        "# Contract for Python steps: assign the final DataFrame to `result`. It is registered as a\n"
        "# Spark temp view named after the step id so downstream SQL steps can reference it.\n",
        escape_comment_text(target_kind)));
    blocks.emplace_back(
        "from pyspark.sql import SparkSession\n\nspark = SparkSession.builder.appName(\"korvudb-pipeline\").getOrCreate()\n");
    const StepIndex index = step_index(spec);
    std::string rule;
    // The character takes several bytes in UTF-8, so the line is built by appending it 44 times
    // and not with the string's fill constructor.
    for (int i = 0; i < 44; ++i) rule += "─";
    bool counted = false;
    const auto levels = schedule_levels(schedule);
    for (std::size_t n = 0; n < levels.size(); ++n) {
        // Written before the steps are looked at, so a level whose steps are all skipped still
        // shows its heading.
        blocks.push_back(fmt::format("# ── level {} {}", n, rule));
        for (const auto& id : levels[n]) {
            auto it = index.find(id);
            if (it == index.end()) continue;
            const Json& step = *it->second;
            const std::string kind = step_kind(step);
            const std::string shown = escape_comment_text(id);
            // The id is needed in two forms: shown for comments, and this quoted literal for the
            // calls that name the view.
            const std::string view = python_string_literal(id);
            if (kind == "sql") {
                if (auto sql = sql_statement(step)) {
                    // The result is registered under the step's id, which is how SQL in later
                    // levels can select from it by name.
                    blocks.push_back(fmt::format("# step: {} (sql)\nspark.sql(\"\"\"\n{}\n\"\"\").createOrReplaceTempView({})",
                                                 shown, triple_quoted_body(*sql), view));
                    counted = true;
                } else {
                    out.warnings.push_back(fmt::format("step `{}`: sql kind with no sql body — skipped", id));
                }
            } else if (kind == "source") {
                if (std::string table = source_table(step); !table.empty()) {
                    blocks.push_back(fmt::format("# step: {} (source)\nspark.read.table({}).createOrReplaceTempView({})",
                                                 shown, python_string_literal(table), view));
                    counted = true;
                } else {
                    out.warnings.push_back(
                        fmt::format("step `{}`: source kind with no dataset_id or source_table — skipped", id));
                }
            } else if (kind == "python") {
                const std::string code = trimmed_text(step, "python");
                if (code.empty()) {
                    out.warnings.push_back(fmt::format("step `{}`: python kind with no python body — skipped", id));
                    continue;
                }
                std::vector<std::string> upstream;
                for (const auto& u : parse_spec_edges(spec, id)) upstream.push_back(escape_comment_text(u));
                // Only a hint for whoever reads the script. The views themselves were registered
                // by the blocks of the earlier steps.
                const std::string upstream_line = upstream.empty()
                                                      ? std::string("# (no upstream steps)")
                                                      : fmt::format("# upstream Spark temp views: {}", fmt::join(upstream, ", "));
                // The step's code goes in unchanged at top level and has to assign result. An
                // object with createOrReplaceTempView is registered directly; another value goes
                // through createDataFrame first. The closing del matters when there are several
                // Python steps: one that forgets to assign result then stops with a NameError,
                // where it would otherwise register the previous step's data under its own name.
                blocks.push_back(fmt::format(
                    "# step: {} (python)\n{}\n### BEGIN USER CODE ###\n{}\n### END USER CODE ###\n"
                    "# Auto-register `result` as temp view `{}` for downstream steps.\n"
                    "(result if hasattr(result, 'createOrReplaceTempView') else spark.createDataFrame(result))"
                    ".createOrReplaceTempView({})\ndel result",
                    shown, upstream_line, code, shown, view));
                counted = true;
            } else if (kind == "transform") {
                auto rendered = render_node_sql(step, spec);
                if (auto* failure = std::get_if<NodeSqlFailure>(&rendered)) {
                    out.warnings.push_back(failure->message);
                    blocks.push_back(fmt::format("# step: {} (transform, invalid column_map) — skipped", shown));
                } else if (auto* sql = std::get_if<std::string>(&rendered)) {
                    // The rendered SQL creates the view itself, so createOrReplaceTempView is not
                    // called on its result as it is for a sql step.
                    blocks.push_back(fmt::format("# step: {} (transform)\nspark.sql(\"\"\"\n{}\n\"\"\")", shown,
                                                 triple_quoted_body(*sql)));
                    counted = true;
                } else {
                    blocks.push_back(fmt::format("# step: {} (transform, no column_map) — skipped", shown));
                }
            } else {
                out.warnings.push_back(fmt::format(
                    "step `{}` ({}): skipped in the Spark script — handled by a separate subsystem", id, kind));
                // The kind is free text from the spec, so it is escaped like the id before it goes
                // into the comment.
                blocks.push_back(
                    fmt::format("# step: {} ({}) — skipped (no Spark mapping)", shown, escape_comment_text(kind)));
            }
        }
    }
    // Must stay after the loop over the levels, because no step can use the session once it is
    // stopped.
    blocks.emplace_back("spark.stop()\n");
    // The script is still returned, with its headings and placeholders, but the error makes
    // runnable false.
    if (!counted) out.errors.emplace_back(kSparkNoStep);
    out.script = fmt::format("{}", fmt::join(blocks, "\n\n"));
    out.runnable = out.errors.empty();
    return out;
}

Result<CompiledPipelineScript> compile_pipeline_script(std::string_view spec_json, std::string_view target_kind) {
    auto scheduled = schedule_pipeline_dag(spec_json);
    if (!scheduled) return std::unexpected(std::move(scheduled).error());
    // Both references point into scheduled, which lives until the return. The compilers build
    // their own strings, so nothing in the answer refers back to it.
    const Json& spec = scheduled->normalized.spec;
    const Json& schedule = scheduled->schedule;
    if (target_kind == "local_stub" || target_kind == "local_datafusion") return compile_local_script(spec, schedule);
    if (target_kind == "gcp_bigquery") return compile_bigquery_script(spec, schedule);
    // One compiler serves these three kinds. The kind is passed on because it appears in the
    // script's first line and in the answer's target_kind.
    if (target_kind == "aws_glue" || target_kind == "gcp_dataproc" || target_kind == "aws_emr_serverless")
        return compile_pyspark_script(spec, schedule, target_kind);
    // A new target kind needs its own branch above; until then it ends here as an error.
    return std::unexpected(msg::unsupported_run_target_kind(target_kind));
}

}  // namespace korvu
