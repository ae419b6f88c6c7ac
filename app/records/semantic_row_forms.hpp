#pragma once
// Lineage, rule, monitor, contract and schema-snapshot rows: their JSON forms (see row_forms.hpp).
#include <string_view>

#include "app/memory/semantic/rows.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {

KORVU_ROW_FORM(LineageEventRow, Snake)
KORVU_ROW_FORM(ColumnLineageEventRow, Camel)
KORVU_ROW_FORM(DqRuleSuggestionRow, Snake)
KORVU_ROW_FORM(MonitorSpecRow, Snake)
KORVU_ROW_FORM(AlertEventRow, Snake)
KORVU_ROW_FORM(SemanticContractRow, Snake)
KORVU_ROW_FORM(SemanticContractBindingRow, Snake)
KORVU_ROW_FORM(SchemaSnapshotRow, Snake)
KORVU_ROW_FORM(DqRuleRow, Snake)
KORVU_ROW_FORM(DqRunReportRow, Snake)
KORVU_ROW_FORM(AnomalyAlertRow, Snake)

}  // namespace korvu::records
