// Dashboard documents: the page's configuration text is stored and handed
// back verbatim; the core adds the id, the creation time and the owner.
#include "app/analytics/row_json.hpp"
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/store_workspaces.hpp"
#include "app/state/app_state.hpp"
#include "app/util/text.hpp"

namespace korvu {

namespace {

constexpr const char* kNotInitialized = "Database not initialized";

bool blank(const std::optional<std::string>& text) { return !text || trim_unicode_ws(*text).empty(); }

// A signed-in user is best known by the address the provider vouched for; a
// local user by the name they chose.
std::string owner_from_identity(const KnowledgeBase& kb) {
    auto identity = get_user_identity(kb);
    if (!identity) return "local-user";
    const bool signed_in = identity->mode == "oidc" && identity->session.has_value();
    const auto& first = signed_in ? identity->email : identity->display_name;
    const auto& second = signed_in ? identity->display_name : identity->email;
    if (!blank(first)) return *first;
    if (!blank(second)) return *second;
    return identity->user_id;
}

constexpr const char* kSelectDashboards = "SELECT id, name, description, configuration, created_at FROM dashboards";

Result<Json> get_dashboards(Context& ctx, const Args&) {
    auto kb_slot = ctx.app->kb->lock();
    if (!*kb_slot) return fail(kNotInitialized);
    auto conn = KORVU_TRY((*kb_slot)->connection());
    auto rows = KORVU_TRY(conn->query<DashboardRow>(std::string(kSelectDashboards) + " ORDER BY created_at DESC"));
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(analytics::row_json(row));
    return out;
}

Result<Json> get_dashboard_by_id(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("id"));
    auto kb_slot = ctx.app->kb->lock();
    if (!*kb_slot) return fail(kNotInitialized);
    auto conn = KORVU_TRY((*kb_slot)->connection());
    auto row = KORVU_TRY(conn->query_optional<DashboardRow>(std::string(kSelectDashboards) + " WHERE id = ?1", id));
    return row ? analytics::row_json(*row) : Json(nullptr);
}

Result<Json> save_dashboard(Context& ctx, const Args& args) {
    auto name = KORVU_TRY(args.required<std::string>("name"));
    auto description = KORVU_TRY(args.optional<std::string>("description"));
    auto configuration = KORVU_TRY(args.required<std::string>("configuration"));
    auto owner = KORVU_TRY(args.optional<std::string>("owner"));
    auto kb_slot = ctx.app->kb->lock();
    if (!*kb_slot) return fail(kNotInitialized);
    const KnowledgeBase& kb = **kb_slot;
    const std::string resolved = blank(owner) ? owner_from_identity(kb) : std::string(trim_unicode_ws(*owner));
    KORVU_TRY_VOID(check_kb_payload_size("dashboards.configuration", configuration.size()));
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("INSERT INTO dashboards (name, description, configuration, owner) VALUES (?1, ?2, ?3, ?4)",
                            name, description, configuration, resolved));
    return Json(conn->last_insert_rowid());
}

Result<Json> delete_dashboard(Context& ctx, const Args& args) {
    auto id = KORVU_TRY(args.required<std::int64_t>("id"));
    auto kb_slot = ctx.app->kb->lock();
    if (!*kb_slot) return fail(kNotInitialized);
    auto conn = KORVU_TRY((*kb_slot)->connection());
    KORVU_TRY(conn->execute("DELETE FROM dashboards WHERE id = ?1", id));
    return Json(nullptr);
}

}  // namespace

void register_dashboard_doc_commands(CommandTable& table) {
    table.add_async("get_dashboards", get_dashboards);
    table.add_async("get_dashboard_by_id", get_dashboard_by_id);
    table.add_async("save_dashboard", save_dashboard);
    table.add_async("delete_dashboard", delete_dashboard);
}

}  // namespace korvu
