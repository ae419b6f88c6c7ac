#pragma once
// Proposal, operator-plane and governance-policy rows: their JSON forms (see row_forms.hpp).
#include <string_view>

#include "app/memory/operator/rows.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {

KORVU_ROW_FORM(UnifiedProposalRow, Camel)
KORVU_ROW_FORM(UnifiedProposalRevisionRow, Camel)
KORVU_ROW_FORM(OperatorPlaneProposalRow, Camel)
KORVU_ROW_FORM(OperatorPlaneSessionRow, Camel)
KORVU_ROW_FORM(SemanticPolicyBindingRow, Snake)
KORVU_ROW_FORM(PolicyTagRow, Snake)
KORVU_ROW_FORM(PolicyTagAssignmentRow, Snake)
KORVU_ROW_FORM(AclGrantRow, Snake)
KORVU_ROW_FORM(MaskingTransformRow, Snake)

}  // namespace korvu::records
