#pragma once
// The workspace index's side of the two blocking workspace tasks
// (app/util/workspace_tasks.hpp): loading a workspace's semantic layer,
// hashing it, and checking its references as the validation report. With
// these, a command that loads or re-hashes a workspace is one task call.
#include <string>

#include "app/records/bundle_forms.hpp"
#include "app/util/workspace_tasks.hpp"
#include "workspace_index/loader.hpp"
#include "workspace_index/references.hpp"
#include "workspace_index/roots.hpp"

namespace korvu::index {

using WorkspaceIndexOps = SemanticWorkspaceIndex<SemanticLayer, WorkspaceRootHashes, SemanticValidationReport>;
using LoadedWorkspace = LoadedSemanticWorkspace<SemanticLayer, WorkspaceRootHashes, SemanticValidationReport>;

//! `load_semantic_layer`, `compute_workspace_roots` and the reference checks,
//! each failing with the display text of its `IndexLoadError`.
WorkspaceIndexOps semantic_workspace_index();

//! The answer of loading a workspace: the layer, its roots in hex and the findings.
SemanticWorkspaceLoad to_answer(LoadedWorkspace loaded);

}  // namespace korvu::index
