#pragma once
// The semantic layer's entity, metric, join and synonym rows: their JSON forms (see row_forms.hpp).
#include <string_view>

#include "app/memory/semantic/layer_rows.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {

KORVU_ROW_FORM(SemanticEntityRow, Snake)
KORVU_ROW_FORM(SemanticMetricRow, Snake)
KORVU_ROW_FORM(SemanticJoinRow, Snake)
KORVU_ROW_FORM(SemanticSynonymRow, Snake)

}  // namespace korvu::records
