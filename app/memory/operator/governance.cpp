// Policy tags, assignments, masking transforms, access grants and the export reads.
#include "app/memory/operator/governance.hpp"

namespace korvu {

namespace {

// The write and the read-back of its row in one write transaction, so the
// answer is the row this write left. A row gone before the read-back (it
// cannot be, inside the transaction) would answer the row-not-found error.
template <class Row, class... P>
Result<Row> write_and_read_back(const KnowledgeBase& kb, std::string_view write_sql, std::string_view read_sql,
                                std::string_view id, const P&... params) {
    // The connection is taken before the transaction starts, so a failure to get one returns with
    // nothing written.
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<Row> {
        KORVU_TRY(c.execute(write_sql, params...));
        // `id` is bound here as ?1 of the read, while the write binds only `params`. Callers
        // therefore pass the key twice, once as `id` and once as the first of `params`.
        return c.query_one<Row>(read_sql, id);
    });
}

// The column list comes from the row type itself, so the SELECT and the row reader agree on the
// names. The table name is joined into the text because SQLite binds values, not identifiers; it
// has to stay a constant from this code and never a caller's input.
template <class Row>
std::string select_from(std::string_view table) {
    return "SELECT " + sqlite::column_list<Row>() + " FROM " + std::string(table);
}

// A function-local static is built once, on the first call, and C++ makes that initialization
// thread-safe. The reference stays valid for the rest of the program; callers copy the text when
// they append their WHERE or ORDER BY.
const std::string& tag_select() {
    static const std::string sql = select_from<PolicyTagRow>("governance_policy_tags");
    return sql;
}
const std::string& assignment_select() {
    static const std::string sql = select_from<PolicyTagAssignmentRow>("dataset_policy_tag_assignments");
    return sql;
}
const std::string& masking_select() {
    static const std::string sql = select_from<MaskingTransformRow>("masking_transforms");
    return sql;
}
const std::string& grant_select() {
    static const std::string sql = select_from<AclGrantRow>("acl_grants");
    return sql;
}

}  // namespace

Result<PolicyTagRow> upsert_policy_tag(const KnowledgeBase& kb, std::string_view tag_id, std::string_view name,
                                       const std::optional<std::string>& description) {
    static const std::string read = tag_select() + " WHERE tag_id = ?1";
    // After the two statements come the read key and then the write values, so ?1 is `tag_id`, ?2
    // `name` and ?3 `description` in the INSERT. A new placeholder has to follow this order.
    return write_and_read_back<PolicyTagRow>(
        kb,
        "INSERT INTO governance_policy_tags (tag_id, name, description) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(tag_id) DO UPDATE SET name = excluded.name, description = excluded.description",
        read, tag_id, tag_id, name, description);
}

Result<std::vector<PolicyTagRow>> list_policy_tags(const KnowledgeBase& kb, std::int64_t limit) {
    // Tags with equal `created_at` have no fixed order among themselves, so a limit that cuts
    // through such a group may keep any of them.
    static const std::string sql = tag_select() + " ORDER BY created_at DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<PolicyTagRow>(sql, limit);
}

// The column is compared with IS because `NULL = NULL` is not true in SQL. Assigning tag "t1" to
// dataset "d1" twice without a column stores one row: the second time the subquery finds the first
// row, the SELECT yields nothing and the INSERT adds nothing. With `=` each call would add another
// row.
Result<void> assign_dataset_policy_tag(const KnowledgeBase& kb, std::string_view dataset_id, std::string_view tag_id,
                                       const std::optional<std::string>& column_name) {
    auto conn = KORVU_TRY(kb.connection());
    // One statement, so two equal assignments side by side still store one row.
    KORVU_TRY(conn->execute(
        "INSERT OR IGNORE INTO dataset_policy_tag_assignments (dataset_id, tag_id, column_name) "
        "SELECT ?1, ?2, ?3 WHERE NOT EXISTS (SELECT 1 FROM dataset_policy_tag_assignments "
        "WHERE dataset_id = ?1 AND tag_id = ?2 AND column_name IS ?3)",
        dataset_id, tag_id, column_name));
    // The outcome of the statement is dropped, so the caller gets the same success whether a row
    // was added or an equal one was already there.
    return {};
}

Result<std::vector<PolicyTagAssignmentRow>> list_dataset_policy_tags(const KnowledgeBase& kb,
                                                                     std::string_view dataset_id) {
    // A dataset without assignments and an id that names no dataset both give an empty list, not
    // an error.
    static const std::string sql = assignment_select() + " WHERE dataset_id = ?1 ORDER BY created_at DESC";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<PolicyTagAssignmentRow>(sql, dataset_id);
}

Result<MaskingTransformRow> upsert_masking_transform(const KnowledgeBase& kb, const MaskingTransformWrite& w) {
    static const std::string read = masking_select() + " WHERE transform_id = ?1";
    // `created_at` is not in the SET list, so a transform written again keeps its place in the
    // newest-first listing. `config_json` goes in as text, without being parsed here.
    return write_and_read_back<MaskingTransformRow>(
        kb,
        "INSERT INTO masking_transforms (transform_id, name, technique, config_json, pipeline_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(transform_id) DO UPDATE SET name = excluded.name, "
        "technique = excluded.technique, config_json = excluded.config_json, pipeline_id = excluded.pipeline_id",
        read, w.transform_id, w.transform_id, w.name, w.technique, w.config_json, w.pipeline_id);
}

Result<std::vector<MaskingTransformRow>> list_masking_transforms(const KnowledgeBase& kb, std::int64_t limit) {
    static const std::string sql = masking_select() + " ORDER BY created_at DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<MaskingTransformRow>(sql, limit);
}

// The parameter is a whole row, but its `created_at` is not written. The returned row carries the
// stored time, which may differ from the one passed in.
Result<AclGrantRow> upsert_acl_grant(const KnowledgeBase& kb, const AclGrantRow& g) {
    static const std::string read = grant_select() + " WHERE grant_id = ?1";
    return write_and_read_back<AclGrantRow>(
        kb,
        "INSERT INTO acl_grants (grant_id, scope, scope_id, principal, level) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(grant_id) DO UPDATE SET scope = excluded.scope, scope_id = excluded.scope_id, "
        "principal = excluded.principal, level = excluded.level",
        read, g.grant_id, g.grant_id, g.scope, g.scope_id, g.principal, g.level);
}

Result<std::vector<AclGrantRow>> list_acl_grants(const KnowledgeBase& kb, const std::optional<std::string>& scope,
                                                 const std::optional<std::string>& scope_id) {
    auto conn = KORVU_TRY(kb.connection());
    // Only an absent optional widens the listing. An empty string counts as given: it is bound and
    // matches just the grants that store an empty scope.
    if (!scope) {
        static const std::string sql = grant_select() + " ORDER BY created_at DESC";
        return conn->query<AclGrantRow>(sql);
    }
    if (!scope_id) {
        static const std::string sql = grant_select() + " WHERE scope = ?1 ORDER BY created_at DESC";
        return conn->query<AclGrantRow>(sql, *scope);
    }
    static const std::string sql = grant_select() + " WHERE scope = ?1 AND scope_id = ?2 ORDER BY created_at DESC";
    return conn->query<AclGrantRow>(sql, *scope, *scope_id);
}

Result<GovernanceExportRows> read_governance_export(
    const KnowledgeBase& kb, Result<void> (*gate)(const std::vector<LineageCoverageEntry>& coverage)) {
    auto conn = KORVU_TRY(kb.read_connection());
    // All the queries have to go through `c`; one made on another connection would see a different
    // snapshot, and the parts of the export could disagree.
    return conn->read_transaction([&](sqlite::Connection& c) -> Result<GovernanceExportRows> {
        GovernanceExportRows out;
        out.coverage = KORVU_TRY(check_lineage_coverage(c));
        // The gate runs while the read transaction is open, so a slow gate holds the snapshot
        // longer. It is a plain function pointer, which means a lambda passed as the gate cannot
        // capture anything.
        KORVU_TRY_VOID(gate(out.coverage));
        // These statics are built on the first export that passes the gate and then reused by
        // later ones.
        static const std::string datasets = select_from<CatalogDatasetRow>("catalog_datasets") + " ORDER BY created_at DESC";
        static const std::string assignments = assignment_select() + " ORDER BY created_at DESC";
        static const std::string masking = masking_select() + " ORDER BY created_at DESC";
        static const std::string grants = grant_select() + " ORDER BY created_at DESC";
        out.datasets = KORVU_TRY(c.query<CatalogDatasetRow>(datasets));
        out.assignments = KORVU_TRY(c.query<PolicyTagAssignmentRow>(assignments));
        out.masking_transforms = KORVU_TRY(c.query<MaskingTransformRow>(masking));
        out.acl_grants = KORVU_TRY(c.query<AclGrantRow>(grants));
        return out;
    });
}

}  // namespace korvu
