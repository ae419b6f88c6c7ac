#pragma once
// Evidence-pack snapshots: what a SQL generation or pipeline draft was given,
// kept so that the evidence views can show it later.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/sqlite/row.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

//! A row of `evidence_pack_snapshots`; `pack_json` stays the stored text.
struct EvidencePackSnapshotRow {
    std::string snapshot_id{};
    std::string call_id{};
    std::string surface{};
    std::string query{};
    std::string pack_json{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(EvidencePackSnapshotRow, snapshot_id),
            KORVU_FIELD(EvidencePackSnapshotRow, call_id),
            KORVU_FIELD(EvidencePackSnapshotRow, surface),
            KORVU_FIELD(EvidencePackSnapshotRow, query),
            KORVU_FIELD(EvidencePackSnapshotRow, pack_json),
            KORVU_FIELD(EvidencePackSnapshotRow, created_at)
        };
    }
    static Result<EvidencePackSnapshotRow> from_row(const sqlite::Row& row) {
        return sqlite::read_fields<EvidencePackSnapshotRow>(row);
    }
};

//! Stores one pack (its JSON form, whose `query` member becomes the row's
//! `query`). A row with the same `snapshot_id` is replaced whole, with a fresh
//! `created_at`. The pack is stored as it is, without the payload size guard.
Result<void> insert_evidence_pack_snapshot(const KnowledgeBase& kb, std::string_view snapshot_id,
                                           std::string_view call_id, std::string_view surface, const Json& pack);

//! The snapshot with exactly this id (no trimming, case kept), or none.
Result<std::optional<EvidencePackSnapshotRow>> get_evidence_pack_snapshot(const KnowledgeBase& kb,
                                                                          std::string_view snapshot_id);

//! The newest snapshots, of one surface when given (the empty surface is a
//! surface); the limit defaults to 50 and is held to 1..500.
Result<std::vector<EvidencePackSnapshotRow>> list_evidence_pack_snapshots(const KnowledgeBase& kb,
                                                                          std::optional<std::int64_t> limit,
                                                                          const std::optional<std::string>& surface);

}  // namespace korvu
