// Workspaces, identity and the key/value table.
#include <fmt/format.h>

#include "app/memory/workspaces/workspaces.hpp"
#include "app/util/random.hpp"
#include "app/util/time.hpp"

namespace korvu {

namespace {

// Built on first call and kept for the whole run, so the reference stays valid. Being a function,
// it is also ready whenever another static SQL text is built from it.
const std::string& workspace_columns() {
    static const std::string cols = sqlite::column_list<WorkspaceRow>();
    return cols;
}

std::string new_local_user_id() { return new_prefixed_id("user"); }

// --- time texts ------------------------------------------------------------

struct Cursor {
    // A view, not a copy: the parsed text must outlive the cursor.
    std::string_view s;
    // Never passes s.size(), because lit and digits check the remaining length before they
    // advance. The subtraction in digits relies on this, as an unsigned underflow would let it
    // read past the end.
    std::size_t i = 0;
    bool done() const { return i == s.size(); }
    // Consumes the character only on a match, so callers can chain alternatives with || and each
    // one tests the same position.
    bool lit(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    //! Exactly `n` ASCII digits.
    std::optional<int> digits(std::size_t n) {
        if (s.size() - i < n) return std::nullopt;
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        // Reached only when all n characters were digits; "2x" read with n = 2 gives none and
        // leaves the position alone.
        i += n;
        return v;
    }
};

// Holds unchecked numbers; date_and_time does the range checks, and to_point relies on them having
// passed.
struct Civil {
    int year, month, day, hour, minute, second;
};

// Reads the part both time forms share and stops right after the seconds, leaving the caller to
// judge what follows. `rfc` widens the accepted separators and admits second 60.
std::optional<Civil> date_and_time(Cursor& c, bool rfc) {
    Civil t{};
    auto y = c.digits(4);
    if (!y || !c.lit('-')) return std::nullopt;
    auto mo = c.digits(2);
    if (!mo || !c.lit('-')) return std::nullopt;
    auto d = c.digits(2);
    if (!d) return std::nullopt;
    if (rfc) {
        if (!(c.lit('T') || c.lit('t') || c.lit(' '))) return std::nullopt;
    } else if (!c.lit(' ')) {
        return std::nullopt;
    }
    auto h = c.digits(2);
    if (!h || !c.lit(':')) return std::nullopt;
    auto mi = c.digits(2);
    if (!mi || !c.lit(':')) return std::nullopt;
    auto se = c.digits(2);
    if (!se) return std::nullopt;
    t = {*y, *mo, *d, *h, *mi, *se};
    using namespace std::chrono;
    // Two digits can still spell month 13 or 30 February; ok() checks the day against the month
    // and leap year, so 2024-02-29 passes and 2023-02-29 does not.
    if (!year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}}.ok())
        return std::nullopt;
    // 60 is a leap second, which RFC 3339 allows.
    if (t.hour > 23 || t.minute > 59 || t.second > (rfc ? 60 : 59)) return std::nullopt;
    return t;
}

// Plain addition carries a leap second over: 23:59:60 becomes 00:00:00 of the next day.
KbTimePoint to_point(const Civil& t) {
    using namespace std::chrono;
    sys_days day_point{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}};
    return KbTimePoint{day_point} + hours{t.hour} + minutes{t.minute} + seconds{t.second};
}

std::optional<KbTimePoint> parse_rfc3339(std::string_view text) {
    Cursor c{text};
    auto t = date_and_time(c, true);
    if (!t) return std::nullopt;
    std::chrono::nanoseconds fraction{0};
    if (c.lit('.')) {
        std::size_t start = c.i;
        // `scale` is the weight of the next digit in nanoseconds: ".25" adds 2 * 100000000 and 5 *
        // 10000000, giving 250000000.
        std::int64_t ns = 0, scale = 100'000'000;
        while (!c.done() && c.s[c.i] >= '0' && c.s[c.i] <= '9') {
            ns += (c.s[c.i] - '0') * scale;  // digits past the ninth add nothing
            scale /= 10;
            ++c.i;
        }
        // A point with no digit after it is refused.
        if (c.i == start) return std::nullopt;
        fraction = std::chrono::nanoseconds{ns};
    }
    std::chrono::minutes offset{0};
    // The branch is empty because lit has already consumed the letter and the offset is zero.
    if (c.lit('Z') || c.lit('z')) {
    } else if (c.done()) {
        // A text without an offset is not RFC 3339; failing here lets parse_kb_timestamp try the
        // plain form.
        return std::nullopt;
    } else {
        int sign = c.lit('+') ? 1 : (c.lit('-') ? -1 : 0);
        if (sign == 0) return std::nullopt;
        auto oh = c.digits(2);
        if (!oh || !c.lit(':')) return std::nullopt;
        auto om = c.digits(2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // The sign covers hours and minutes together: "-05:30" gives -330 minutes.
        offset = std::chrono::minutes{sign * (*oh * 60 + *om)};
    }
    if (!c.done()) return std::nullopt;
    // Local time is UTC plus the offset, so the offset is subtracted: 12:00+02:00 becomes 10:00
    // UTC.
    return to_point(*t) + fraction - offset;
}

}  // namespace

std::optional<KbTimePoint> parse_kb_timestamp(std::string_view text) {
    if (auto p = parse_rfc3339(text)) return p;
    // Starts again from the beginning, since the first attempt moved its own cursor. This form
    // takes no fraction, and c.done() refuses any trailing text.
    Cursor c{text};
    auto t = date_and_time(c, false);
    if (!t || !c.done()) return std::nullopt;
    return to_point(*t);
}

Result<std::optional<WorkspaceRow>> get_workspace(const KnowledgeBase& kb, std::string_view workspace_id) {
    static const std::string sql = "SELECT " + workspace_columns() + " FROM workspaces WHERE workspace_id = ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<WorkspaceRow>(sql, workspace_id);
}

Result<std::vector<WorkspaceRow>> list_workspaces(const KnowledgeBase& kb) {
    // datetime() brings different spellings of a time to one form, so rows sort by time and not by
    // their text.
    static const std::string sql =
        "SELECT " + workspace_columns() + " FROM workspaces ORDER BY is_default DESC, datetime(created_at) ASC";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<WorkspaceRow>(sql);
}

Result<std::string> get_active_workspace_id(const KnowledgeBase& kb) {
    if (auto stored = KORVU_TRY(get_schema_meta(kb, kMetaActiveWorkspaceId))) {
        // The stored id may name a workspace that is gone, as delete_workspace_row does not touch
        // schema_meta; such an id falls through to the fallback.
        if (KORVU_TRY(get_workspace(kb, *stored))) return std::move(*stored);
    }
    std::optional<std::string> fallback;
    {
        // The inner block ends this connection's scope before set_schema_meta asks for its own.
        auto conn = KORVU_TRY(kb.connection());
        fallback = KORVU_TRY(conn->query_optional<std::string>(
            "SELECT workspace_id FROM workspaces ORDER BY is_default DESC, datetime(created_at) ASC LIMIT 1"));
    }
    if (!fallback) return fail("no workspaces exist");
    // Makes this lookup a write too: later calls then find the id stored and keep the same choice.
    KORVU_TRY_VOID(set_schema_meta(kb, kMetaActiveWorkspaceId, *fallback));
    return std::move(*fallback);
}

Result<std::vector<ConnectionProfileRow>> list_connection_profiles(const KnowledgeBase& kb,
                                                                   std::string_view workspace_id) {
    // COALESCE puts a never-used profile in the order by its last update, so one updated today
    // precedes one last used yesterday.
    static const std::string sql = "SELECT " + sqlite::column_list<ConnectionProfileRow>() +
                                   " FROM connection_profiles WHERE workspace_id = ?1 "
                                   "ORDER BY datetime(COALESCE(last_used_at, updated_at)) DESC";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<ConnectionProfileRow>(sql, workspace_id);
}

Result<std::optional<std::string>> get_schema_meta(const KnowledgeBase& kb, std::string_view key) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<std::string>("SELECT value FROM schema_meta WHERE key = ?1", key);
}

Result<void> set_schema_meta(const KnowledgeBase& kb, std::string_view key, std::string_view value) {
    auto conn = KORVU_TRY(kb.connection());
    // One statement covers both new and existing keys; `excluded.value` is the value this insert
    // tried to store.
    KORVU_TRY(conn->execute(
        "INSERT INTO schema_meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value));
    return {};
}

Result<std::optional<std::string>> get_current_oidc_session_id(const KnowledgeBase& kb) {
    return get_schema_meta(kb, kMetaOidcCurrentSession);
}

// Forgets which session is current but leaves its row and the stored mode, so get_user_identity
// then answers with the local user.
Result<void> clear_current_oidc_session(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM schema_meta WHERE key = ?1", kMetaOidcCurrentSession));
    return {};
}

Result<std::optional<IdentitySessionRow>> get_identity_session(const KnowledgeBase& kb, std::string_view session_id) {
    static const std::string sql =
        "SELECT " + sqlite::column_list<IdentitySessionRow>() + " FROM identity_sessions WHERE session_id = ?1";
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<IdentitySessionRow>(sql, session_id);
}

// Tries the session first when the mode is "oidc". If the key or the session row is missing, the
// local user is answered while `mode` still says "oidc".
Result<UserIdentity> get_user_identity(const KnowledgeBase& kb) {
    UserIdentity out;
    auto mode = KORVU_TRY(get_schema_meta(kb, kMetaIdentityMode));
    out.mode = mode ? *mode : "local";
    if (out.mode == "oidc") {
        if (auto session_id = KORVU_TRY(get_current_oidc_session_id(kb))) {
            if (auto session = KORVU_TRY(get_identity_session(kb, *session_id))) {
                out.user_id = session->user_id;
                out.display_name = session->display_name;
                out.email = session->email;
                // Must come after the copies above, because the move empties the session they read
                // from.
                out.session = std::move(*session);
            }
        }
    }
    if (!out.session) {
        auto user_id = KORVU_TRY(get_schema_meta(kb, kMetaIdentityUserId));
        if (!user_id) {
            // Two first calls may race here: the insert keeps whichever
            // identifier landed first and both read that one back.
            auto conn = KORVU_TRY(kb.connection());
            KORVU_TRY(conn->execute("INSERT INTO schema_meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING",
                                    kMetaIdentityUserId, new_local_user_id()));
            user_id = KORVU_TRY(conn->query_one<std::string>("SELECT value FROM schema_meta WHERE key = ?1",
                                                             kMetaIdentityUserId));
        }
        out.user_id = std::move(*user_id);
        out.display_name = KORVU_TRY(get_schema_meta(kb, kMetaIdentityDisplayName));
        out.email = KORVU_TRY(get_schema_meta(kb, kMetaIdentityEmail));
    }
    out.active_workspace_id = KORVU_TRY(get_schema_meta(kb, kMetaActiveWorkspaceId));
    return out;
}

Result<void> insert_workspace(const KnowledgeBase& kb, std::string_view workspace_id, std::string_view name,
                              const std::optional<std::string>& color_hex,
                              const std::optional<std::string>& environment_label) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        KORVU_TRY(c.execute("INSERT INTO workspaces (workspace_id, name, color_hex, environment_label, is_default) "
                            "VALUES (?1, ?2, ?3, ?4, 0)",
                            workspace_id, name, color_hex, environment_label));
        // OR IGNORE keeps a settings row that already exists for this id instead of failing the
        // whole transaction.
        KORVU_TRY(c.execute("INSERT OR IGNORE INTO workspace_llm_settings (workspace_id) VALUES (?1)", workspace_id));
        return {};
    });
}

Result<void> update_workspace(const KnowledgeBase& kb, std::string_view workspace_id, std::string_view name,
                              const std::optional<std::string>& color_hex,
                              const std::optional<std::string>& environment_label) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        // Every column is assigned, so an absent colour or label replaces the stored one; callers
        // must pass the values they want kept.
        KORVU_TRY(c.execute("UPDATE workspaces SET name = ?2, color_hex = ?3, environment_label = ?4, "
                            "updated_at = CURRENT_TIMESTAMP WHERE workspace_id = ?1",
                            workspace_id, name, color_hex, environment_label));
        return {};
    });
}

Result<std::int64_t> count_workspaces(const KnowledgeBase& kb) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_one<std::int64_t>("SELECT COUNT(*) FROM workspaces");
}

// A stored active id that names this workspace stays behind until get_active_workspace_id next
// replaces it.
Result<void> delete_workspace_row(const KnowledgeBase& kb, std::string_view workspace_id) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM workspaces WHERE workspace_id = ?1", workspace_id));
    return {};
}

// Leaves the current-session key alone; if it named this session, get_user_identity finds no row
// and falls back to the local user.
Result<std::int64_t> delete_identity_session(const KnowledgeBase& kb, std::string_view session_id) {
    auto conn = KORVU_TRY(kb.connection());
    auto deleted = KORVU_TRY(conn->execute("DELETE FROM identity_sessions WHERE session_id = ?1", session_id));
    return static_cast<std::int64_t>(deleted);
}

}  // namespace korvu
