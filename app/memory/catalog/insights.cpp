// Question runs and insight specs: their vocabularies and row readers.
#include "app/memory/catalog/insights.hpp"

#include <fmt/format.h>

namespace korvu {

std::string_view question_run_status_text(QuestionRunStatus status) { return records::variant_name(status); }

// Reverses question_run_status_text by searching the same variant names. The comparison is exact,
// so text in another letter case, or empty text, matches nothing and reads as Failed rather than
// making the row unreadable.
QuestionRunStatus parse_question_run_status(std::string_view text) {
    for (const auto& v : variants_of(QuestionRunStatus{}))
        if (text == v.name) return v.value;
    return QuestionRunStatus::Failed;
}

std::string_view insight_generated_by_text(InsightGeneratedBy by) { return records::variant_name(by); }

// The two words are spelled out here, whereas insight_generated_by_text takes its text from the
// variant names; a rename there needs the same change here, or stored rows would read back as
// Recommender. Any other text also gives Recommender.
InsightGeneratedBy parse_insight_generated_by(std::string_view text) {
    if (text == "agent") return InsightGeneratedBy::Agent;
    if (text == "user") return InsightGeneratedBy::User;
    return InsightGeneratedBy::Recommender;
}

// The indexes follow kRunColumns, so a column added or moved there must be added or moved here as
// well. The first failing read returns its error at once.
Result<QuestionRunRow> map_question_run_row(const sqlite::Row& row) {
    QuestionRunRow out;
    std::string status;
    KORVU_TRY_VOID(row.read_at(0, out.question_run_id));
    KORVU_TRY_VOID(row.read_at(1, out.workspace_id));
    KORVU_TRY_VOID(row.read_at(2, out.agent_run_id));
    KORVU_TRY_VOID(row.read_at(3, out.question));
    KORVU_TRY_VOID(row.read_at(4, out.sql_text));
    KORVU_TRY_VOID(row.read_at(5, out.evidence_pack_snapshot_id));
    KORVU_TRY_VOID(row.read_at(6, out.estimated_bytes));
    KORVU_TRY_VOID(row.read_at(7, out.bytes_scanned));
    // The status arrives as text and is converted once all the columns have been read.
    KORVU_TRY_VOID(row.read_at(8, status));
    KORVU_TRY_VOID(row.read_at(9, out.error));
    KORVU_TRY_VOID(row.read_at(10, out.started_at_ms));
    KORVU_TRY_VOID(row.read_at(11, out.finished_at_ms));
    out.status = parse_question_run_status(status);
    return out;
}

// Follows the order of kSpecColumns in the same way; generated_by is read as text first because it
// needs parsing into its enum.
Result<InsightSpecRow> map_insight_spec_row(const sqlite::Row& row) {
    InsightSpecRow out;
    std::string generated_by;
    KORVU_TRY_VOID(row.read_at(0, out.insight_spec_id));
    KORVU_TRY_VOID(row.read_at(1, out.question_run_id));
    KORVU_TRY_VOID(row.read_at(2, out.workspace_id));
    KORVU_TRY_VOID(row.read_at(3, out.chart_kind));
    KORVU_TRY_VOID(row.read_at(4, out.echarts_option_json));
    KORVU_TRY_VOID(row.read_at(5, generated_by));
    KORVU_TRY_VOID(row.read_at(6, out.created_at_ms));
    out.generated_by = parse_insight_generated_by(generated_by);
    return out;
}

}  // namespace korvu

namespace korvu {

namespace {

// Shared by the INSERT and both SELECTs on question_runs. Its order fixes both the reader's
// indexes and the placement of values in record_question_run.
constexpr const char* kRunColumns =
    "question_run_id, workspace_id, agent_run_id, question, sql_text, evidence_pack_snapshot_id, estimated_bytes, "
    "bytes_scanned, status, error, started_at_ms, finished_at_ms";
// Shared by the INSERT and the SELECTs on insight_specs; attach_insight_spec binds its values in
// exactly this order.
constexpr const char* kSpecColumns =
    "insight_spec_id, question_run_id, workspace_id, chart_kind, echarts_option_json, generated_by, created_at_ms";

// The readers go by position, so the statements list the columns themselves.
struct RunAt {
    // Wraps the record because the query templates build their results through a static from_row,
    // which here forwards to the positional reader.
    QuestionRunRow row;
    static Result<RunAt> from_row(const sqlite::Row& r) { return RunAt{KORVU_TRY(map_question_run_row(r))}; }
};
struct SpecAt {
    InsightSpecRow row;
    static Result<SpecAt> from_row(const sqlite::Row& r) { return SpecAt{KORVU_TRY(map_insight_spec_row(r))}; }
};

// Strips the wrapper from each result, moving the records out and keeping the query's order. Out
// is named by the caller, as it cannot be deduced from the argument.
template <class Out, class In>
std::vector<Out> unwrap(std::vector<In> in) {
    std::vector<Out> out;
    out.reserve(in.size());
    for (auto& i : in) out.push_back(std::move(i.row));
    return out;
}

template <class Out, class In>
std::optional<Out> unwrap(std::optional<In> in) {
    if (!in) return std::nullopt;
    return std::move(in->row);
}

}  // namespace

// Twelve columns take nine bound values and three NULLs: the eighth column, bytes_scanned, is
// NULL, so status, the ninth column, is ?8, and started_at_ms, the eleventh, is ?9. Values set in
// run for the three NULL columns are not written.
Result<void> record_question_run(const KnowledgeBase& kb, const QuestionRunRow& run) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        fmt::format("INSERT INTO question_runs ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, NULL, ?9, NULL)",
                    kRunColumns),
        run.question_run_id, run.workspace_id, run.agent_run_id, run.question, run.sql_text,
        run.evidence_pack_snapshot_id, run.estimated_bytes, question_run_status_text(run.status), run.started_at_ms));
    return {};
}

Result<void> finalize_question_run(const KnowledgeBase& kb, std::string_view question_run_id, QuestionRunStatus status,
                                   std::optional<std::int64_t> bytes_scanned, const std::optional<std::string>& error,
                                   std::int64_t finished_at_ms) {
    auto conn = KORVU_TRY(kb.connection());
    // COALESCE takes the new value unless it is NULL. With 500 bytes stored, an absent argument
    // leaves 500 while an explicit 0 replaces it; this also means that a stored error cannot be
    // cleared through this call. Status and finish time are overwritten each time.
    KORVU_TRY(conn->execute("UPDATE question_runs SET status = ?, bytes_scanned = COALESCE(?, bytes_scanned), "
                            "error = COALESCE(?, error), finished_at_ms = ? WHERE question_run_id = ?",
                            question_run_status_text(status), bytes_scanned, error, finished_at_ms, question_run_id));
    return {};
}

// The limit goes straight into SQLite's LIMIT, where 0 returns no rows and a negative number means
// no upper bound. Runs with the same start time have no defined order among themselves.
Result<std::vector<QuestionRunRow>> list_question_runs(const KnowledgeBase& kb, std::string_view workspace_id,
                                                       std::int64_t limit) {
    auto conn = KORVU_TRY(kb.connection());
    auto rows = KORVU_TRY(conn->query<RunAt>(
        fmt::format("SELECT {} FROM question_runs WHERE workspace_id = ? ORDER BY started_at_ms DESC LIMIT ?",
                    kRunColumns),
        workspace_id, limit));
    return unwrap<QuestionRunRow>(std::move(rows));
}

// Looks up by identifier alone, without a workspace check; an unknown identifier gives an empty
// optional, not an error.
Result<std::optional<QuestionRunRow>> get_question_run(const KnowledgeBase& kb, std::string_view question_run_id) {
    auto conn = KORVU_TRY(kb.connection());
    auto row = KORVU_TRY(conn->query_optional<RunAt>(
        fmt::format("SELECT {} FROM question_runs WHERE question_run_id = ? LIMIT 1", kRunColumns), question_run_id));
    return unwrap<QuestionRunRow>(std::move(row));
}

// A plain INSERT without conflict handling, so a constraint violation comes back as an error and
// an existing spec is not replaced.
Result<void> attach_insight_spec(const KnowledgeBase& kb, const InsightSpecRow& spec) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(fmt::format("INSERT INTO insight_specs ({}) VALUES (?, ?, ?, ?, ?, ?, ?)", kSpecColumns),
                            spec.insight_spec_id, spec.question_run_id, spec.workspace_id, spec.chart_kind,
                            spec.echarts_option_json, insight_generated_by_text(spec.generated_by),
                            spec.created_at_ms));
    return {};
}

// Like get_question_run, returns an empty optional for an unknown identifier and keeps errors for
// failed queries or reads.
Result<std::optional<InsightSpecRow>> get_insight_spec(const KnowledgeBase& kb, std::string_view insight_spec_id) {
    auto conn = KORVU_TRY(kb.connection());
    auto row = KORVU_TRY(conn->query_optional<SpecAt>(
        fmt::format("SELECT {} FROM insight_specs WHERE insight_spec_id = ? LIMIT 1", kSpecColumns), insight_spec_id));
    return unwrap<InsightSpecRow>(std::move(row));
}

// A run without specs, or an unknown run, gives an empty vector. No limit is applied.
Result<std::vector<InsightSpecRow>> list_insight_specs_for_question_run(const KnowledgeBase& kb,
                                                                        std::string_view question_run_id) {
    auto conn = KORVU_TRY(kb.connection());
    auto rows = KORVU_TRY(conn->query<SpecAt>(
        fmt::format("SELECT {} FROM insight_specs WHERE question_run_id = ? ORDER BY created_at_ms DESC", kSpecColumns),
        question_run_id));
    return unwrap<InsightSpecRow>(std::move(rows));
}

}  // namespace korvu
