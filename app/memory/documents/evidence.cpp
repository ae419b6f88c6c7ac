// The semantic-layer manifest of the workspace index.
#include "app/memory/sqlite/blob.hpp"
#include "app/memory/documents/evidence.hpp"

namespace korvu {

// Copies the semantic-layer manifest of one workspace out of the database, row by row, through a
// raw prepared statement. The column numbers read in the loop follow the order of the SELECT list,
// so the two must change together. A workspace without rows gives an empty vector, not an error.
Result<std::vector<SemanticManifestRow>> list_manifest_rows(const KnowledgeBase& kb, std::string_view workspace_id) {
    auto conn = KORVU_TRY(kb.connection());
    auto s = KORVU_TRY(sqlite::RawStatement::prepare(
        *conn,
        "SELECT workspace_id, kind, name, yaml_path, source_hash, manifest_json, updated_at "
        "FROM semantic_layer_manifest WHERE workspace_id = ?1 ORDER BY kind, name"));
    KORVU_TRY_VOID(s.bind_text(1, workspace_id));
    std::vector<SemanticManifestRow> out;
    while (KORVU_TRY(s.step())) {
        SemanticManifestRow row;
        row.workspace_id = KORVU_TRY(s.text(0));
        row.kind = KORVU_TRY(s.text(1));
        row.name = KORVU_TRY(s.text(2));
        row.yaml_path = KORVU_TRY(s.text(3));
        // Read as bytes because the hash is binary; a failed read here or on another column drops
        // the rows gathered so far.
        row.source_hash = KORVU_TRY(s.bytes(4));
        row.manifest_json = KORVU_TRY(s.text(5));
        row.updated_at = KORVU_TRY(s.integer(6));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace korvu
