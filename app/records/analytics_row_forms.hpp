#pragma once
// Glossary, logical-view, dashboard, saved-question and widget-cache rows: their JSON forms (see row_forms.hpp).
#include <array>
#include <string_view>

#include "app/memory/analytics/rows.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {

KORVU_ROW_FORM(LogicalViewRow, Snake)
KORVU_ROW_FORM(KnowledgeTermRow, Snake)
KORVU_ROW_FORM(DashboardRow, Snake)
KORVU_ROW_FORM(DashboardCollectionRow, Snake)
KORVU_ROW_FORM(SavedQuestionRow, Snake)
KORVU_ROW_FORM(LayoutSnapshotRow, Snake)
KORVU_ROW_FORM(SqlLabSavedQueryRow, Snake)

//! The cache entry's row number stays inside the store: the page addresses an
//! entry by its widget and hashes.
template <>
struct RowForm<::korvu::WidgetResultCacheRow> {
    static constexpr std::string_view name = "WidgetResultCacheRow";
    static constexpr KeyCase keys = KeyCase::Snake;
    static constexpr std::array<KeyOverride, 1> overrides{{{"id", ""}}};
};

}  // namespace korvu::records
