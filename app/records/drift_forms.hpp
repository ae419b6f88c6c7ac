#pragma once
// One detected schema drift of a data source, as the drift detection writes it.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"
#include "app/util/prompt_lines.hpp"

namespace korvu {

constexpr std::array<records::Variant<SchemaDriftKind>, 5> variants_of(SchemaDriftKind) {
    return {{{SchemaDriftKind::AddedColumn, "added_column"},
             {SchemaDriftKind::DroppedColumn, "dropped_column"},
             {SchemaDriftKind::TypeChanged, "type_changed"},
             {SchemaDriftKind::AddedTable, "added_table"},
             {SchemaDriftKind::DroppedTable, "dropped_table"}}};
}

//! Dropped columns and tables and type changes break readers; additions do not.
constexpr bool is_breaking_drift(SchemaDriftKind kind) {
    return kind == SchemaDriftKind::DroppedColumn || kind == SchemaDriftKind::TypeChanged ||
           kind == SchemaDriftKind::DroppedTable;
}

struct ColumnDrift {
    std::string table;
    std::string column;  //!< "*" for a drift of a whole table
    SchemaDriftKind kind = SchemaDriftKind::AddedColumn;
    std::optional<std::string> old_type;
    std::optional<std::string> new_type;
    std::optional<std::string> suggestion;  //!< the detection's rename hint

    static constexpr auto record_decl() {
        using records::field;
        using R = ColumnDrift;
        return records::record<R>("ColumnDrift", field("table", &R::table), field("column", &R::column),
                                  field("kind", &R::kind), field("old_type", &R::old_type),
                                  field("new_type", &R::new_type), field("suggestion", &R::suggestion));
    }
};

//! Answer of `detect_schema_drift`.
struct SchemaDriftReport {
    std::string profile_key;
    std::string snapshot_id;  //!< "" when the profile has no snapshot
    bool has_breaking_changes = false;
    std::vector<ColumnDrift> drifts;

    static constexpr auto record_decl() {
        using records::field;
        using R = SchemaDriftReport;
        return records::record<R>("SchemaDriftReport", field("profile_key", &R::profile_key),
                                  field("snapshot_id", &R::snapshot_id),
                                  field("has_breaking_changes", &R::has_breaking_changes),
                                  field("drifts", &R::drifts));
    }
};

}  // namespace korvu
