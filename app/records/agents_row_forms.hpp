#pragma once
// Agent policy and trace rows: their JSON forms (see row_forms.hpp).
#include <string_view>

#include "app/memory/agents/rows.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {

KORVU_ROW_FORM(AgentPolicyRow, Camel)
KORVU_ROW_FORM(AgentTraceSpanRow, Snake)

}  // namespace korvu::records
