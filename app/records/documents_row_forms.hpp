#pragma once
// Unstructured document and chunk rows: their JSON forms (see row_forms.hpp).
#include <string_view>

#include "app/memory/documents/artifact_rows.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {

KORVU_ROW_FORM(UnstructuredArtifactRow, Camel)
KORVU_ROW_FORM(UnstructuredChunkRow, Camel)

}  // namespace korvu::records
