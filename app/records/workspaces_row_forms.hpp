#pragma once
// Workspace, preference, style, identity and MCP allow-list rows: their JSON forms (see row_forms.hpp).
#include <string_view>

#include "app/memory/workspaces/rows.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {

KORVU_ROW_FORM(WorkspaceRow, Snake)
KORVU_ROW_FORM(WorkspacePreferenceRow, Snake)
KORVU_ROW_FORM(StyleProfileRow, Snake)
KORVU_ROW_FORM(IdentitySessionRow, Snake)
KORVU_ROW_FORM(McpAllowlistEntryRow, Snake)

}  // namespace korvu::records
