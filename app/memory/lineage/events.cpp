// Column lineage events, the comparison of two runs' lineage, and run lineage
// events.
#include <algorithm>
#include <unordered_set>

#include "app/memory/payload_guard.hpp"
#include "app/memory/lineage/events.hpp"
#include "app/records/semantic_row_forms.hpp"
#include "app/util/json_builders.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// One column list serves the SELECTs below, so their results keep the layout the row type is read
// with. It is built once, on first use.
const std::string& event_columns() {
    static const std::string cols = sqlite::column_list<ColumnLineageEventRow>();
    return cols;
}

// Identifies an edge by what it connects and how. The event id, run id and payload stay out, so
// the same edge recorded by two runs gets the same key, which column_lineage_diff relies on.
std::string edge_key(const ColumnLineageEventRow& e) {
    return column_lineage_edge_key(e.dataset_id, e.column_name, e.edge_kind, e.upstream_dataset_id,
                                   e.upstream_column, e.transform_kind);
}

}  // namespace

Result<ColumnLineageEventRow> record_column_lineage_event(
    const KnowledgeBase& kb, std::string_view event_id, std::string_view dataset_id, std::string_view column_name,
    std::string_view edge_kind, const std::optional<std::string>& upstream_dataset_id,
    const std::optional<std::string>& upstream_column, const std::optional<std::string>& transform_kind,
    const std::optional<std::string>& run_id, std::string_view payload_json) {
    // The size check comes before a connection is borrowed, so a refused payload costs no database
    // work.
    KORVU_TRY_VOID(check_kb_payload_size("column_lineage_events.payload_json", payload_json.size()));
    static const std::string read_back =
        "SELECT " + event_columns() + " FROM column_lineage_events WHERE event_id = ?1";
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO column_lineage_events (event_id, dataset_id, column_name, edge_kind, upstream_dataset_id, "
        "upstream_column, transform_kind, run_id, payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        event_id, dataset_id, column_name, edge_kind, upstream_dataset_id, upstream_column, transform_kind, run_id,
        payload_json));
    // The insert does not name created_at, so the row is read back to answer with what the table
    // holds.
    return conn->query_one<ColumnLineageEventRow>(read_back, event_id);
}

Result<std::vector<ColumnLineageEventRow>> list_column_lineage_events(const KnowledgeBase& kb,
                                                                      std::string_view dataset_id,
                                                                      const std::optional<std::string>& column_name,
                                                                      std::int64_t limit) {
    static const std::string by_column = "SELECT " + event_columns() +
                                         " FROM column_lineage_events WHERE dataset_id = ?1 AND column_name = ?2 "
                                         "ORDER BY datetime(created_at) DESC LIMIT ?3";
    static const std::string by_dataset = "SELECT " + event_columns() +
                                          " FROM column_lineage_events WHERE dataset_id = ?1 "
                                          "ORDER BY datetime(created_at) DESC LIMIT ?2";
    // Keeps the limit within 1 to 1000: 0 or -5 becomes 1, and 5000 becomes 1000. Without the
    // lower bound a negative value would lift the limit altogether, as SQLite reads a negative
    // LIMIT as none.
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 1000);
    auto conn = KORVU_TRY(kb.connection());
    // A blank column name counts as no filter and lists the whole dataset. The trim only serves
    // this test; the name is matched as it was passed.
    if (column_name && !trim_unicode_ws(*column_name).empty())
        return conn->query<ColumnLineageEventRow>(by_column, dataset_id, *column_name, clamped);
    return conn->query<ColumnLineageEventRow>(by_dataset, dataset_id, clamped);
}

Result<std::vector<ColumnLineageEventRow>> list_column_lineage_events_for_run(const KnowledgeBase& kb,
                                                                              std::string_view run_id,
                                                                              std::int64_t limit) {
    // datetime() brings the stored times to one form before sorting, in whole seconds, so events
    // of the same second come in no fixed order.
    static const std::string sql = "SELECT " + event_columns() +
                                   " FROM column_lineage_events WHERE run_id = ?1 "
                                   "ORDER BY datetime(created_at) DESC LIMIT ?2";
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 2000);
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<ColumnLineageEventRow>(sql, run_id, clamped);
}

Result<std::vector<ColumnLineageEventRow>> list_step_column_lineage(const KnowledgeBase& kb,
                                                                    std::string_view step_dataset_id,
                                                                    std::int64_t limit) {
    // Matches the step on either end of an edge, so the answer mixes edges that feed its columns
    // with edges that lead from it to others. An event whose two ends are both this dataset
    // appears once.
    static const std::string sql = "SELECT " + event_columns() +
                                   " FROM column_lineage_events WHERE dataset_id = ?1 OR upstream_dataset_id = ?1 "
                                   "ORDER BY datetime(created_at) DESC LIMIT ?2";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<ColumnLineageEventRow>(sql, step_dataset_id, std::clamp<std::int64_t>(limit, 1, 2000));
}

Result<Json> column_lineage_diff(const KnowledgeBase& kb, std::string_view before_run_id,
                                 std::string_view after_run_id, std::int64_t limit) {
    // The limit applies to each run separately, and the comparison sees only the events read: with
    // a limit of 100, a run of 150 events takes part with its newest 100.
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 2000);
    auto before = KORVU_TRY(list_column_lineage_events_for_run(kb, before_run_id, clamped));
    auto after = KORVU_TRY(list_column_lineage_events_for_run(kb, after_run_id, clamped));
    // Both key sets must be complete before either list is built, since each run's events are
    // tested against the other run's keys.
    std::unordered_set<std::string> before_keys;
    std::unordered_set<std::string> after_keys;
    for (const auto& e : before) before_keys.insert(edge_key(e));
    for (const auto& e : after) after_keys.insert(edge_key(e));
    Json removed = Json::array();
    // Walks the events, not the keys, so the newest-first order stays and an edge recorded twice
    // is listed twice. With A, A, B before and B, C after, removed holds A, A and added holds C.
    for (const auto& e : before)
        if (!after_keys.contains(edge_key(e))) removed.push_back(records::encode(e));
    Json added = Json::array();
    for (const auto& e : after)
        if (!before_keys.contains(edge_key(e))) added.push_back(records::encode(e));
    Json out = Json::object();
    out["before_run_id"] = std::string(before_run_id);
    out["after_run_id"] = std::string(after_run_id);
    // These count the events read, not distinct edges: 3 and 2 in the example of A, A, B against
    // B, C. They are also bounded by the limit.
    out["before_event_count"] = before.size();
    out["after_event_count"] = after.size();
    out["added"] = std::move(added);
    out["removed"] = std::move(removed);
    return out;
}

// Appends one event of a run's own lineage, which may point to a parent event; an absent parent or
// run is passed on as an empty optional. Unlike the column variant it does not read the row back,
// so the caller learns only whether the write succeeded.
Result<void> record_lineage_event(const KnowledgeBase& kb, std::string_view lineage_id,
                                  const std::optional<std::string>& parent_lineage_id,
                                  const std::optional<std::string>& run_id, std::string_view stage,
                                  std::string_view artifact_type, std::string_view artifact_id,
                                  std::string_view payload_json) {
    KORVU_TRY_VOID(check_kb_payload_size("lineage_events.payload_json", payload_json.size()));
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute(
        "INSERT INTO lineage_events (lineage_id, parent_lineage_id, run_id, stage, artifact_type, artifact_id, "
        "payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        lineage_id, parent_lineage_id, run_id, stage, artifact_type, artifact_id, payload_json));
    return {};
}

}  // namespace korvu
