/*
 * Binds the index functions to the callbacks of the workspace tasks and packs a loaded workspace
 * into its answer. The load and hash callbacks convert an `IndexLoadError` with `to_error()`;
 * validation has no error path and returns its findings as data.
 */
#include "workspace_index/semantic_workspace.hpp"

namespace korvu::index {

WorkspaceIndexOps semantic_workspace_index() {
    WorkspaceIndexOps ops;
    ops.load_semantic_layer = [](const std::string& root) -> Result<SemanticLayer> {
        auto layer = load_semantic_layer(root);
        if (!layer) return fail(layer.error().to_error());
        // `*layer` is an lvalue, so without the move the whole layer would be copied.
        return std::move(*layer);
    };
    ops.compute_workspace_roots = [](const SemanticLayer& layer, const WorkspaceDigest& catalog_root,
                                     const WorkspaceDigest& index_meta) -> Result<WorkspaceRootHashes> {
        auto roots = compute_workspace_roots(layer, catalog_root, index_meta);
        if (!roots) return fail(roots.error().to_error());
        return std::move(*roots);
    };
    ops.validate_semantic_layer = [](const SemanticLayer& layer) { return validate_semantic_layer(layer); };
    return ops;
}

SemanticWorkspaceLoad to_answer(LoadedWorkspace loaded) {
    SemanticWorkspaceLoad answer;
    answer.snapshot.workspace = std::move(loaded.layer);
    answer.snapshot.root = to_form(loaded.roots);
    answer.validation = std::move(loaded.validation);
    return answer;
}

}  // namespace korvu::index
