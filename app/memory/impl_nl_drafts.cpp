// JSON form of NL artifact drafts.
#include "app/memory/rows_json.hpp"
#include "app/memory/rows_nl_drafts.hpp"

namespace korvu {

Json nl_artifact_draft_json(const NlArtifactDraftRow& row) { return rows_json::object(row, false); }

}  // namespace korvu
