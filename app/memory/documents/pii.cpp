// Personal-data tags of columns.
#include "app/memory/documents/pii.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/util/time.hpp"

namespace korvu {

// Keeps one row per (profile, table, column) in `pii_column_tags`. A scan is written tag by tag on
// a single connection, each write followed by a read of the row it touched, so callers get what
// the table holds and not what they passed in. Listing and deletion are single statements over the
// same three columns.
Result<std::vector<PiiColumnTag>> list_pii_tags(const KnowledgeBase& kb, const std::optional<std::string>& profile_key) {
    auto conn = KORVU_TRY(kb.connection());
    if (profile_key) {
        return conn->query<PiiColumnTag>(
            "SELECT * FROM pii_column_tags WHERE profile_key=?1 ORDER BY table_name, column_name", *profile_key);
    }
    return conn->query<PiiColumnTag>("SELECT * FROM pii_column_tags ORDER BY profile_key, table_name, column_name");
}

Result<std::vector<PiiColumnTag>> save_pii_scan(const KnowledgeBase& kb, std::string_view profile_key,
                                                const std::vector<PiiColumnTag>& tags) {
    auto conn = KORVU_TRY(kb.connection());
    std::vector<PiiColumnTag> stored;
    stored.reserve(tags.size());
    for (const auto& tag : tags) {
        // The id matters only for a new row: on a conflict the update list leaves `tag_id` out.
        std::string tag_id = fmt::format("pii_{}_{}_{}_{}", profile_key, tag.table_name, tag.column_name,
                                         unix_millis_now());
        // Names may contain spaces: profile "p1", table "order items" and column "email" at time
        // 1700 give "pii_p1_order_items_email_1700".
        std::ranges::replace(tag_id, ' ', '_');
        KORVU_TRY(conn->execute(
            "INSERT INTO pii_column_tags (tag_id, profile_key, table_name, column_name, pii_class, signals, confidence) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(profile_key, table_name, column_name) DO UPDATE SET "
            "pii_class = excluded.pii_class, signals = excluded.signals, confidence = excluded.confidence, "
            "updated_at = strftime('%Y-%m-%dT%H:%M:%SZ','now')",
            tag_id, profile_key, tag.table_name, tag.column_name, tag.pii_class, tag.signals, tag.confidence));
        // The conflict target is the same three columns, so this finds the row just written. If
        // `tags` names a column twice, the result has two entries, the first with the values
        // before the second write.
        stored.push_back(KORVU_TRY(conn->query_one<PiiColumnTag>(
            "SELECT * FROM pii_column_tags WHERE profile_key=?1 AND table_name=?2 AND column_name=?3", profile_key,
            tag.table_name, tag.column_name)));
    }
    return stored;
}

Result<void> delete_pii_tag(const KnowledgeBase& kb, std::string_view profile_key, std::string_view table_name,
                            std::string_view column_name) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM pii_column_tags WHERE profile_key=?1 AND table_name=?2 AND column_name=?3",
                            profile_key, table_name, column_name));
    return {};
}

}  // namespace korvu
