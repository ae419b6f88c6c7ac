// Analysis and audit commands: forecasts of result tables, cloud credential
// detection, the current sign-in session, lineage events of an artifact and
// the outcome audit export.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include <unistd.h>

#include <fmt/format.h>

#include "app/analytics/cloud_credentials.hpp"
#include "app/analytics/forecast.hpp"
#include "app/memory/sqlite/row_json.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/kb_time.hpp"
#include "app/memory/analytics/analytics.hpp"
#include "app/memory/workspaces/memory.hpp"
#include "app/memory/workspaces/workspaces.hpp"
#include "app/platform/paths.hpp"
#include "app/records/analysis_requests.hpp"
#include "app/records/record.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

// Fits a forecast to the sent result table. Only the exact lane ml_experimental goes to
// fit_arima_or_fallback; any other value, an unknown one included, goes to select_forecast_model.
Result<Json> run_advanced_forecast(Context&, const Args& args) {
    auto request = KORVU_TRY(args.required<AdvancedForecastRequest>("request"));
    // The 12 fills in a missing horizon for this log line only; the request below passes the
    // horizon on as it came. The line must stay above the moves, since rows.size() would no longer
    // be reliable after them.
    std::cout << fmt::format("[analytics] lane={} horizon={} rows={}\n", request.lane,
                             request.horizon.value_or(records::Usize{12}).value, request.rows.size())
              << std::flush;
    analytics::TimeseriesAnalysisRequest input{std::move(request.columns), std::move(request.rows), request.horizon,
                                               std::nullopt};
    auto forecast = request.lane == "ml_experimental" ? analytics::fit_arima_or_fallback(input)
                                                      : analytics::select_forecast_model(input);
    return analytics::forecast_to_json(forecast);
}

// Answers with the signed-in session or null, and extends it: each successful call sets the
// last-seen time to now, so the 24 hours run from the last use. Last seen 23 hours ago is returned
// and renewed, 25 hours ago gives null. The slot stays locked throughout, so reading and renewing
// act on the same base.
Result<Json> identity_current_session(Context& ctx, const Args&) {
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app));
    const KnowledgeBase& kb = **kb_slot;
    auto session_id = KORVU_TRY(get_current_oidc_session_id(kb));
    if (!session_id) return Json(nullptr);
    auto row = KORVU_TRY(get_identity_session(kb, *session_id));
    if (!row) {
        // The stored id points to a session row that is gone, so the pointer is cleared and the
        // next call stops at the missing id. An expired session or an unreadable time also gives
        // null but leaves the pointer as it is.
        KORVU_TRY_VOID(clear_current_oidc_session(kb));
        return Json(nullptr);
    }
    auto seen = parse_kb_timestamp(row->last_seen_at);
    if (!seen) return Json(nullptr);
    const auto now = std::chrono::system_clock::now();
    if (now - *seen > std::chrono::hours(24)) return Json(nullptr);
    KORVU_TRY_VOID(touch_identity_session(kb, row->session_id, rfc3339_utc(now)));
    // The row was read before the renewal, so the last_seen_at in the answer is the previous one.
    return rows_json::object(*row, false);
}

Result<Json> list_lineage_events(Context& ctx, const Args& args) {
    auto artifact_type = KORVU_TRY(args.required<std::string>("artifactType"));
    auto artifact_id = KORVU_TRY(args.required<std::string>("artifactId"));
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    auto rows = KORVU_TRY(list_lineage_events_for_artifact(**kb_slot, artifact_type, artifact_id, limit.value_or(100)));
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(rows_json::object(r, false));
    return out;
}

// Writes one record as one line of JSON and returns only when every byte is out or an error
// occurred. write may take less than it was given: if it takes 60 bytes of a 100-byte line, the
// loop goes on with the remaining 40.
Result<void> write_line(int fd, const Json& record) {
    std::string line = to_json_text(record);
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        // A signal that interrupts the call before any byte is written is no failure, so the same
        // bytes are tried again. This test has to come before the general one below.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        // A result of 0 makes no progress, and without this exit the loop would never end.
        if (n == 0) return fail("the file accepts no more bytes");
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<Json> export_outcome_audit_jsonl(Context& ctx, const Args& args) {
    auto target = KORVU_TRY(args.required<std::string>("targetPath"));
    auto kb_slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    const KnowledgeBase& kb = **kb_slot;

    // The knowledge base and its journals are never a target: truncating one
    // would lose every workspace.
    const auto& db = kb.pool()->path();
    // SQLite keeps its journals beside the database under the same name plus a suffix, so all
    // three names are derived from the open path.
    const std::filesystem::path protected_files[] = {db, db.string() + "-wal", db.string() + "-shm",
                                                     db.string() + "-journal"};
    std::uint64_t count = 0;
    // The callback returns an error as soon as a read or a write fails, and that error comes back
    // in written. The captured references are valid because the callback is used within this call.
    auto written = write_file_replacing(target, protected_files, [&](int fd) -> Result<void> {
        auto snapshots = KORVU_TRY(list_layout_snapshots(kb, 500));
        for (const auto& s : snapshots) {
            Json record = Json::object();
            record["kind"] = "layout_snapshot";
            record["snapshotId"] = s.snapshot_id;
            record["specHash"] = s.spec_hash;
            // Missing ids are written as null rather than left out, so every snapshot line has the
            // same keys.
            record["proposalId"] = s.proposal_id ? Json(*s.proposal_id) : Json(nullptr);
            record["dashboardId"] = s.dashboard_id ? Json(*s.dashboard_id) : Json(nullptr);
            record["createdAt"] = s.created_at;
            KORVU_TRY_VOID(write_line(fd, record));
            ++count;
        }
        auto workspace = KORVU_TRY(get_active_workspace_id(kb));
        auto facts = KORVU_TRY(list_workspace_memory_facts(kb, workspace, 500));
        for (const auto& f : facts) {
            // The limit of 500 applies to the facts as read, before this filter, so fewer may be
            // written. Readers tell the two record types apart by kind; snapshots use camelCase
            // keys and facts use snake_case.
            if (f.scope != "outcome_artifacts" && f.scope != "proposal_rejections") continue;
            Json record = Json::object();
            record["kind"] = "workspace_memory_fact";
            record["scope"] = f.scope;
            record["key"] = f.key;
            record["value_text"] = f.value_text;
            record["created_at"] = f.created_at;
            KORVU_TRY_VOID(write_line(fd, record));
            ++count;
        }
        return {};
    });
    if (!written) return fail(written.error().message());
    // Counts written lines, not rows read: 3 snapshots and 10 facts, of which 4 have a matching
    // scope, give 7.
    return Json(count);
}

}  // namespace

void register_analytics_commands(CommandTable& table) {
    table.add_async("run_advanced_forecast", run_advanced_forecast);
    table.add_async("detect_cloud_credentials", [](Context&, const Args& args) -> Result<Json> {
        auto connector = KORVU_TRY(args.optional<std::string>("connectorId"));
        return records::encode(analytics::detect_cloud_credentials(connector.value_or("")));
    });
    table.add_async("identity_current_session", identity_current_session);
    table.add_async("list_lineage_events", list_lineage_events);
    table.add_async("export_outcome_audit_jsonl", export_outcome_audit_jsonl);
}

}  // namespace korvu
