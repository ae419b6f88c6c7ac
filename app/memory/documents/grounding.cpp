// Counts over a workspace's grounding stores.
#include "app/memory/documents/grounding.hpp"

#include <algorithm>

namespace korvu {

// Answers small questions about a workspace's grounding tables, empties its evidence cache and
// records its content roots. Each function borrows its own connection and runs a single statement,
// so two calls in a row may see different states of the database.
Result<std::int64_t> count_evidence_cache_entries(const KnowledgeBase& kb, std::string_view workspace_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_one<std::int64_t>("SELECT COUNT(*) FROM evidence_pack_cache WHERE workspace_id = ?1",
                                         workspace_id);
}

Result<std::uint64_t> clear_evidence_cache(const KnowledgeBase& kb, std::string_view workspace_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->execute("DELETE FROM evidence_pack_cache WHERE workspace_id = ?1", workspace_id);
}

// Takes the newest row by ordering instead of MAX, which would yield one NULL row for a workspace
// without history; here no row comes back and the optional stays empty.
Result<std::optional<std::int64_t>> last_root_computed_at(const KnowledgeBase& kb, std::string_view workspace_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<std::int64_t>(
        "SELECT computed_at FROM workspace_root_history WHERE workspace_id = ?1 ORDER BY computed_at DESC LIMIT 1",
        workspace_id);
}

Result<std::uint64_t> count_column_sketches(const KnowledgeBase& kb, std::string_view workspace_id) {
    auto conn = KORVU_TRY(kb.connection());
    const auto n = KORVU_TRY(
        conn->query_one<std::int64_t>("SELECT COUNT(*) FROM column_sketches WHERE workspace_id = ?1", workspace_id));
    // The floor at 0 keeps a negative number from wrapping to a huge unsigned one.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0));
}

Result<void> record_workspace_roots(const KnowledgeBase& kb, std::string_view workspace_id,
                                    const WorkspaceRootDigests& roots, std::int64_t computed_at) {
    auto conn = KORVU_TRY(kb.connection());
    // Replacement depends on the table's unique key, so a recomputation at a new time adds to the
    // history instead of overwriting it.
    KORVU_TRY(conn->execute("INSERT OR REPLACE INTO workspace_root_history "
                            "(workspace_id, semantic_root, catalog_root, index_meta, root, computed_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                            workspace_id, roots.semantic_root, roots.catalog_root, roots.index_meta, roots.root,
                            computed_at));
    return {};
}

}  // namespace korvu
