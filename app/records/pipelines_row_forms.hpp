#pragma once
// Pipeline, run-target, dry-run, schema-change and sync rows: their JSON forms (see row_forms.hpp).
#include <string_view>

#include "app/memory/pipelines/rows.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {

KORVU_ROW_FORM(PipelineSpecRow, Snake)
KORVU_ROW_FORM(PipelineRunRow, Snake)
KORVU_ROW_FORM(PipelineRunLogRow, Snake)
KORVU_ROW_FORM(RunTargetRow, Snake)
KORVU_ROW_FORM(ScdTemplateRow, Snake)
KORVU_ROW_FORM(SchemaChangeRequestRow, Snake)
KORVU_ROW_FORM(DryRunWorkspacePolicyRow, Snake)
KORVU_ROW_FORM(DryRunTempArtifactRow, Snake)
KORVU_ROW_FORM(SyncRemoteOriginRow, Snake)
KORVU_ROW_FORM(SyncConflictRow, Snake)
KORVU_ROW_FORM(SyncAuditLogRow, Snake)

}  // namespace korvu::records
