// Approval of dashboard proposals into dashboards and layout snapshots.
#include <fmt/format.h>

#include "app/memory/payload_guard.hpp"
#include "app/memory/analytics/layout_snapshots.hpp"
#include "app/memory/agents/proposals.hpp"
#include "common/digest.hpp"
#include "app/util/random.hpp"
#include "common/text.hpp"

namespace korvu {

std::uint64_t dashboard_widget_count(const Json& document) {
    // The entries themselves are not looked at, so a null inside the array counts as a widget too:
    // [{}, null] gives 2.
    if (!document.is_object()) return 0;
    auto it = document.find("widgets");
    return (it != document.end() && it->is_array()) ? it->size() : 0;
}

namespace {

// The result points into the document and is valid only while the document lives unchanged. A key
// that holds JSON null still gives a non-null pointer, which is why the callers test is_string()
// as well.
const Json* meta_member(const Json& document, std::string_view key) {
    if (!document.is_object()) return nullptr;
    auto meta = document.find("meta");
    if (meta == document.end() || !meta->is_object()) return nullptr;
    auto it = meta->find(key);
    return it == meta->end() ? nullptr : &*it;
}

}  // namespace

std::string dashboard_name_of(const Json& document) {
    if (const Json* name = meta_member(document, "name"); name && name->is_string()) {
        // The trimmed view refers to the document's own string, so it is copied on return. "
        // Sales  " becomes "Sales", while "   " trims to nothing and falls through to the default
        // name.
        std::string_view trimmed = trim_unicode_ws(name->get_ref<const std::string&>());
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "Approved dashboard";
}

std::optional<std::string> dashboard_description_of(const Json& document) {
    // Unlike the name, the description is passed on untrimmed.
    if (const Json* d = meta_member(document, "description"); d && d->is_string()) return d->get<std::string>();
    return std::nullopt;
}

// The argument counts bytes, not digits: 16 bytes give 32 hex digits, so an identifier has 37
// characters with its prefix.
std::string new_layout_snapshot_id() { return "snap_" + random_hex(16); }

// The text in spec is what gets hashed and stored, while document only supplies the name,
// description and widget count. The caller must pass two forms of the same content, as they are
// not compared here.
Result<LayoutSnapshotApproval> record_layout_snapshot_approval(const KnowledgeBase& kb, std::int64_t proposal_id,
                                                               const UnifiedProposalRevisionRow& revision,
                                                               const std::optional<std::string>& decided_by,
                                                               std::string_view spec, const Json& document) {
    // The guards run before the transaction, so a refused document leaves the
    // proposal pending and untouched.
    KORVU_TRY_VOID(check_kb_payload_size("dashboards.configuration", spec.size()));
    // The hash covers exactly the bytes that both inserts store as configuration, so it can be
    // recomputed from a stored row. Changing the text between here and the inserts would break
    // that match.
    const std::string spec_hash = sha256_hex(spec);
    const std::uint64_t widget_count = dashboard_widget_count(document);
    const std::string name = dashboard_name_of(document);
    const std::optional<std::string> description = dashboard_description_of(document);
    const std::string snapshot_id = new_layout_snapshot_id();

    Json recipe = Json::object();
    recipe["proposalId"] = proposal_id;
    recipe["revisionIndex"] = revision.revision_index;
    recipe["specHash"] = spec_hash;
    recipe["widgetCount"] = widget_count;
    const std::string recipe_json = to_json_text(recipe);
    KORVU_TRY_VOID(check_kb_payload_size("layout_snapshots.recipe_json", recipe_json.size()));

    // Filled inside the transaction and read after it for the answer, so it has to outlive the
    // lambda.
    std::int64_t dashboard_id = 0;
    {
        // The block ends the life of this connection handle before get_unified_proposal does its
        // own read through kb.
        auto conn = KORVU_TRY(kb.connection());
        KORVU_TRY_VOID(conn->transaction([&](sqlite::Connection& c) -> Result<void> {
            // Conditional on "pending": of two approvals racing for one
            // proposal exactly one changes the row; the other writes nothing.
            auto changed = KORVU_TRY(c.execute(
                "UPDATE unified_proposals SET status = 'approved', decided_by = ?2, rejection_category = NULL, "
                "rejection_reason_text = NULL, updated_at = CURRENT_TIMESTAMP "
                "WHERE proposal_id = ?1 AND status = 'pending'",
                proposal_id, decided_by));
            // An unknown proposal and one already decided both end here, before either insert has
            // run.
            if (changed == 0) return fail("proposal_not_pending_or_missing");
            KORVU_TRY(c.execute("INSERT INTO dashboards (name, description, configuration) VALUES (?1, ?2, ?3)", name,
                                description, std::string(spec)));
            // Read this before the next insert, which would replace the value with the rowid of
            // the snapshot row.
            dashboard_id = c.last_insert_rowid();
            KORVU_TRY(c.execute(
                "INSERT INTO layout_snapshots (snapshot_id, spec_hash, configuration, recipe_json, proposal_id, "
                "dashboard_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                snapshot_id, spec_hash, std::string(spec), recipe_json, proposal_id, dashboard_id));
            return {};
        }));
    }
    // The approval is already committed here, so an error from this read does not undo it. Calling
    // again would then fail with "proposal_not_pending_or_missing".
    auto stored = KORVU_TRY(get_unified_proposal(kb, proposal_id));
    if (!stored) return fail("unified proposal missing after approval");
    return LayoutSnapshotApproval{std::move(*stored), dashboard_id, snapshot_id};
}

}  // namespace korvu
