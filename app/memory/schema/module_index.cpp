// Tables of the workspace index: the semantic-layer manifest and the history
// of root hashes, the embedding documents with their tags, the evidence-pack
// cache, and the column sketches of the graph index.
#include "app/memory/schema/modules.hpp"

namespace korvu::schema {

namespace {
// Each table comes before its index, because run_statements goes in order and stops at the first
// failure. IF NOT EXISTS makes a repeat harmless but leaves an existing table as it is, so a
// column added to this text does not reach older files. The history is keyed by workspace and
// time, so two roots of one workspace with the same `computed_at` collide.
constexpr const char* kManifestStatements[] = {
    "CREATE TABLE IF NOT EXISTS semantic_layer_manifest ("
    "workspace_id TEXT NOT NULL, "
    "kind TEXT NOT NULL, "
    "name TEXT NOT NULL, "
    "yaml_path TEXT NOT NULL, "
    "source_hash BLOB NOT NULL, "
    "manifest_json TEXT NOT NULL, "
    "updated_at INTEGER NOT NULL, "
    "PRIMARY KEY (workspace_id, kind, name))",

    "CREATE INDEX IF NOT EXISTS idx_manifest_workspace_kind "
    "ON semantic_layer_manifest(workspace_id, kind)",

    "CREATE TABLE IF NOT EXISTS workspace_root_history ("
    "workspace_id TEXT NOT NULL, "
    "semantic_root BLOB NOT NULL, "
    "catalog_root BLOB NOT NULL, "
    "index_meta BLOB NOT NULL, "
    "root BLOB NOT NULL, "
    "computed_at INTEGER NOT NULL, "
    "PRIMARY KEY (workspace_id, computed_at))",

    "CREATE INDEX IF NOT EXISTS idx_root_history_workspace_time "
    "ON workspace_root_history(workspace_id, computed_at DESC)",
};

// A document's `id` is unique across all workspaces, while a tag's key includes the workspace, so
// the same document and tag may be stored once for each workspace. `embedding` may be NULL, which
// lets a document be stored before it has a vector.
constexpr const char* kStoreStatements[] = {
    "CREATE TABLE IF NOT EXISTS korvu_index_docs ("
    "id TEXT PRIMARY KEY, "
    "kind TEXT NOT NULL, "
    "workspace_id TEXT NOT NULL, "
    "ref_name TEXT NOT NULL, "
    "text TEXT NOT NULL, "
    "embedding BLOB, "
    "source_hash BLOB NOT NULL, "
    "updated_at INTEGER NOT NULL, "
    "is_pii INTEGER NOT NULL DEFAULT 0)",

    "CREATE INDEX IF NOT EXISTS idx_docs_ws_kind ON korvu_index_docs(workspace_id, kind)",

    // No foreign key to the documents: tags are keyed by the workspace given
    // when they are set and may name a document that is not stored.
    "CREATE TABLE IF NOT EXISTS korvu_index_doc_tags ("
    "workspace_id TEXT NOT NULL, "
    "doc_id TEXT NOT NULL, "
    "tag TEXT NOT NULL, "
    "PRIMARY KEY (workspace_id, doc_id, tag))",

    "CREATE INDEX IF NOT EXISTS idx_doc_tags_ws ON korvu_index_doc_tags(workspace_id)",
};

// `cache_key` alone identifies an entry and the workspace is not part of the key, so two
// workspaces can hold separate entries only if their keys differ. The descending time in the index
// lets the newest entries of a workspace be read first.
constexpr const char* kEvidenceStatements[] = {
    "CREATE TABLE IF NOT EXISTS evidence_pack_cache ("
    "cache_key TEXT PRIMARY KEY, "
    "workspace_id TEXT NOT NULL, "
    "query_text TEXT NOT NULL, "
    "hits_json TEXT NOT NULL, "
    "computed_at INTEGER NOT NULL)",

    "CREATE INDEX IF NOT EXISTS idx_evidence_cache_ws_time "
    "ON evidence_pack_cache(workspace_id, computed_at DESC)",
};

// `sketch_kind` belongs to the key, so one column can have several sketches side by side, one of
// each kind.
constexpr const char* kSketchStatements[] = {
    "CREATE TABLE IF NOT EXISTS column_sketches ("
    "workspace_id TEXT NOT NULL, "
    "dataset_id TEXT NOT NULL, "
    "column_name TEXT NOT NULL, "
    "data_type TEXT, "
    "sketch_kind TEXT NOT NULL, "
    "sketch_blob BLOB NOT NULL, "
    "ndv_estimate INTEGER NOT NULL, "
    "null_count INTEGER NOT NULL, "
    "total_count INTEGER NOT NULL, "
    "null_freq REAL NOT NULL, "
    "source_hash BLOB NOT NULL, "
    "updated_at INTEGER NOT NULL, "
    "PRIMARY KEY (workspace_id, dataset_id, column_name, sketch_kind))",

    "CREATE INDEX IF NOT EXISTS idx_column_sketches_ws_ds ON column_sketches(workspace_id, dataset_id)",
};
}  // namespace

// The four groups of this file have no foreign keys between them, so their functions can run in
// any order. After a failure the statements that already ran stay in place, unless a transaction
// of the caller undoes them.
Result<void> ensure_index_manifest_schema(sqlite3* db) { return detail::run_statements(db, kManifestStatements); }

Result<void> ensure_index_store_schema(sqlite3* db) { return detail::run_statements(db, kStoreStatements); }

Result<void> ensure_evidence_cache_schema(sqlite3* db) { return detail::run_statements(db, kEvidenceStatements); }

Result<void> ensure_column_sketches_schema(sqlite3* db) { return detail::run_statements(db, kSketchStatements); }

}  // namespace korvu::schema
