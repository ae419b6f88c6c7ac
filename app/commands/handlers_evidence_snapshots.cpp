// The stored evidence packs, read back for the evidence views.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/documents/evidence_snapshots.hpp"
#include "app/records/row_forms.hpp"
#include "app/records/analytics_row_forms.hpp"
#include "app/state/app_state.hpp"

namespace korvu::records {
// The pack stays the stored JSON text inside a string.
template <>
struct RowForm<::korvu::EvidencePackSnapshotRow> {
    static constexpr std::string_view name = "EvidencePackSnapshotRow";
    // The answer's keys are in snake case, although the commands below take camel case arguments
    // such as snapshotId.
    static constexpr KeyCase keys = KeyCase::Snake;
};
}  // namespace korvu::records

namespace korvu {

namespace {


template <class T>
Result<Json> answer(Result<T> r) {
    // Only the message text of the error is carried over to the new failure; whatever else the
    // error holds is dropped.
    if (!r) return fail(r.error().message());
    return records::encode(*r);
}

Result<Json> get_pipeline_evidence_snapshot(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::string>("snapshotId"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    auto row = get_evidence_pack_snapshot(**slot, id);
    if (!row) return fail(row.error().message());
    // There are two layers here: a failed read is an error, while a successful read that finds no
    // such snapshot answers null. The page must handle null as a normal answer.
    return *row ? records::encode(**row) : Json(nullptr);
}

Result<Json> list_pipeline_evidence_snapshots(Context& ctx, const Args& args) {
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    auto surface = KORVU_TRY(args.optional<std::string>("surface"));
    auto slot = KORVU_TRY(lock_kb(*ctx.app, KbMissing::database));
    // The limit goes on exactly as sent, with no default or clamp here, so a missing one reaches
    // the store call as empty.
    return answer(list_evidence_pack_snapshots(**slot, limit, surface));
}

}  // namespace

void register_evidence_snapshot_commands(CommandTable& table) {
    table.add_async("get_pipeline_evidence_snapshot", get_pipeline_evidence_snapshot);
    table.add_async("list_pipeline_evidence_snapshots", list_pipeline_evidence_snapshots);
}

}  // namespace korvu
