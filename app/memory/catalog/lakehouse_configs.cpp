// Lakehouse catalog configurations and their credential-store secrets.
#include <fmt/format.h>

#include "app/memory/catalog/lakehouse_configs.hpp"
#include "common/error_messages.hpp"
#include "common/json.hpp"
#include "app/util/query_limits.hpp"
#include "app/util/random.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// The service name is built on first use and then kept, so reads, writes and removals all address
// the same one.
const std::string& lakehouse_service() {
    static const std::string service = credential_service(kLakehouseCatalogCredentialArea);
    return service;
}

// Opening an entry needs an account name; the stores address nothing by an
// empty one.
Result<void> open_entry(const std::string& secret_ref) {
    if (secret_ref.empty()) return fail(msg::keychain_entry_for(secret_ref, "empty account name"));
    return {};
}

}  // namespace

// Positions must match the column lists of both SELECTs that feed this reader: the one in
// get_lakehouse_catalog_config_by_name and kConfigSelect.
Result<LakehouseCatalogConfigRow> map_lakehouse_catalog_config_row(const sqlite::Row& row) {
    LakehouseCatalogConfigRow out;
    KORVU_TRY_VOID(row.read_at(0, out.config_id));
    KORVU_TRY_VOID(row.read_at(1, out.workspace_id));
    KORVU_TRY_VOID(row.read_at(2, out.name));
    KORVU_TRY_VOID(row.read_at(3, out.kind));
    KORVU_TRY_VOID(row.read_at(4, out.config_json));
    KORVU_TRY_VOID(row.read_at(5, out.secret_ref));
    KORVU_TRY_VOID(row.read_at(6, out.created_at_ms));
    KORVU_TRY_VOID(row.read_at(7, out.updated_at_ms));
    return out;
}

namespace {
// Adapter that lets the query templates reach the positional reader through from_row.
struct ConfigByPosition {
    LakehouseCatalogConfigRow row;
    static Result<ConfigByPosition> from_row(const sqlite::Row& r) {
        return ConfigByPosition{KORVU_TRY(map_lakehouse_catalog_config_row(r))};
    }
};
}  // namespace

// Returns the row with its secret_ref only; the secret itself has to be fetched with
// read_lakehouse_catalog_secret.
Result<std::optional<LakehouseCatalogConfigRow>> get_lakehouse_catalog_config_by_name(const KnowledgeBase& kb,
                                                                                       std::string_view workspace_id,
                                                                                       std::string_view name) {
    auto conn = KORVU_TRY(kb.connection());
    auto found = KORVU_TRY(conn->query_optional<ConfigByPosition>(
        "SELECT config_id, workspace_id, name, kind, config_json, secret_ref, created_at_ms, updated_at_ms "
        "FROM lakehouse_catalog_configs WHERE workspace_id = ? AND name = ? LIMIT 1",
        workspace_id, name));
    if (!found) return std::optional<LakehouseCatalogConfigRow>{};
    return std::optional<LakehouseCatalogConfigRow>(std::move(found->row));
}

namespace {

// Ends in a space so that a WHERE clause can be appended directly.
constexpr std::string_view kConfigSelect =
    "SELECT config_id, workspace_id, name, kind, config_json, secret_ref, created_at_ms, updated_at_ms "
    "FROM lakehouse_catalog_configs ";

// Names the members that must not stay in config_json. A kind that is not listed has none, so its
// text passes through split_out_secret unchanged.
std::vector<std::string_view> secret_members(std::string_view kind) {
    if (kind == "glue") return {"secret_access_key", "session_token"};
    if (kind == "unity") return {"pat"};
    if (kind == "biglake") return {"access_token"};
    return {};
}

struct SplitConfig {
    std::string config_json;           //!< what the row keeps
    std::optional<std::string> secret;  //!< what the credential store gets
};

// A token typed into the settings would otherwise sit in the knowledge base
// in plain text and reach every listing.
SplitConfig split_out_secret(std::string_view kind, const std::string& text, Json doc) {
    // Valid JSON that is not an object, such as an array, has no members to move and is kept as
    // typed.
    if (!doc.is_object()) return {text, std::nullopt};
    Json moved = Json::object();
    // Tracked apart from moved because a null member is removed without giving a secret: for
    // unity, {"pat": null, "host": "h"} keeps only host and yields no secret. Only top-level
    // members are looked at.
    bool found = false;
    for (auto member : secret_members(kind)) {
        auto it = doc.find(std::string(member));
        if (it == doc.end()) continue;
        found = true;
        // The copy has to come before the erase, which destroys the member the iterator points to.
        if (!it->is_null()) moved[std::string(member)] = *it;
        doc.erase(it);
    }
    // Without a secret member the original text is stored verbatim, with its spacing; it is
    // written anew only when something was taken out.
    if (!found) return {text, std::nullopt};
    SplitConfig out{to_json_text(doc), std::nullopt};
    if (moved.empty()) return out;
    // Glue can have two members, so its secret is a JSON object even when just one is present. The
    // other kinds have a single member, stored as the bare string; a pat given as the number 42 is
    // stored as the text 42.
    if (kind == "glue") out.secret = to_json_text(moved);
    else out.secret = moved.begin()->is_string() ? moved.begin()->get<std::string>() : to_json_text(*moved.begin());
    return out;
}

// What an upsert needs from an existing row: the identifier to keep and the credential account to
// reuse, which is empty when no secret was stored.
struct PriorConfig {
    std::string config_id;
    std::optional<std::string> secret_ref;
    static Result<PriorConfig> from_row(const sqlite::Row& r) {
        PriorConfig p;
        KORVU_TRY_VOID(r.read_at(0, p.config_id));
        KORVU_TRY_VOID(r.read_at(1, p.secret_ref));
        return p;
    }
};

}  // namespace

Result<std::vector<LakehouseCatalogConfigRow>> list_lakehouse_catalog_configs(const KnowledgeBase& kb,
                                                                              std::string_view workspace_id) {
    auto conn = KORVU_TRY(kb.connection());
    auto rows = KORVU_TRY(conn->query<ConfigByPosition>(
        std::string(kConfigSelect) + "WHERE workspace_id = ? ORDER BY name ASC", workspace_id));
    std::vector<LakehouseCatalogConfigRow> out;
    out.reserve(rows.size());
    for (auto& r : rows) out.push_back(std::move(r.row));
    return out;
}

Result<std::string> upsert_lakehouse_catalog_config(const KnowledgeBase& kb, CredentialStore& store,
                                                    const UpsertLakehouseCatalogConfigArgs& args) {
    // Trimming serves this check only. The name is stored and matched as given, so "a" and " a"
    // are two configurations.
    if (trim_unicode_ws(args.name).empty()) return fail(std::string("name must be non-empty"));
    // Checked before anything is written, so split_out_secret sees only kinds whose secret members
    // are known.
    if (args.kind != "glue" && args.kind != "unity" && args.kind != "biglake")
        return fail(fmt::format("kind must be one of glue|unity|biglake; got `{}`", args.kind));
    auto doc = parse_outside_json(args.config_json);
    if (!doc) return fail(fmt::format("config_json must be valid JSON: {}", doc.error().message()));
    const SplitConfig split = split_out_secret(args.kind, args.config_json, std::move(*doc));
    // An explicit payload wins even when it is empty. From here on there are three cases: no
    // payload leaves the stored secret alone, an empty one removes it, and other text creates or
    // replaces it.
    const std::optional<std::string>& payload = args.secret_payload ? args.secret_payload : split.secret;
    const std::int64_t now = now_unix_ms();

    auto conn = KORVU_TRY(kb.connection());
    // Lives outside the transaction so that it is still known after a failed commit.
    std::optional<std::string> new_entry;  // an entry this call created
    auto written = conn->transaction([&](sqlite::Connection& c) -> Result<std::string> {
        auto prior = KORVU_TRY(c.query_optional<PriorConfig>(
            "SELECT config_id, secret_ref FROM lakehouse_catalog_configs WHERE workspace_id = ? AND name = ? LIMIT 1",
            args.workspace_id, args.name));
        // An existing configuration keeps its identifier, and a new one gets a random one. Callers
        // holding a config_id can therefore go on using it after a replacement.
        const std::string id = prior ? prior->config_id : "lhc_" + random_uuid_v4();
        const std::optional<std::string> prior_ref = prior ? prior->secret_ref : std::nullopt;
        std::optional<std::string> ref = prior_ref;
        // An empty payload clears the reference. A first secret gets the account workspace/id, for
        // example "ws1/lhc_...", while a configuration that already has an account keeps it, so
        // its entry is overwritten instead of a second one appearing.
        if (payload && payload->empty()) ref.reset();
        else if (payload && !ref) ref = args.workspace_id + "/" + id;
        // The update leaves created_at_ms alone; the insert sets both times to the same instant.
        if (prior) {
            KORVU_TRY_VOID(c.execute(
                "UPDATE lakehouse_catalog_configs SET kind = ?, config_json = ?, secret_ref = ?, updated_at_ms = ? "
                "WHERE config_id = ?",
                args.kind, split.config_json, ref, now, id));
        } else {
            KORVU_TRY_VOID(c.execute(
                "INSERT INTO lakehouse_catalog_configs (config_id, workspace_id, name, kind, config_json, secret_ref, "
                "created_at_ms, updated_at_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(config_id) DO UPDATE SET "
                "kind = excluded.kind, config_json = excluded.config_json, secret_ref = excluded.secret_ref, "
                "updated_at_ms = excluded.updated_at_ms",
                id, args.workspace_id, args.name, args.kind, split.config_json, ref, now, now));
        }
        // The credential store goes last: when it refuses, the row rolls back
        // and no row points at a secret that is not there.
        if (payload && payload->empty()) {
            // Uses the earlier reference, since ref was already reset above. Without one there is
            // nothing to remove.
            if (prior_ref) KORVU_TRY_VOID(delete_lakehouse_catalog_secret(store, *prior_ref));
        } else if (payload) {
            // ref is set whenever the payload is non-empty, so dereferencing it is valid here.
            // Only an account that did not exist before is remembered for removal: a reused one is
            // still named by the row that a rollback restores.
            KORVU_TRY_VOID(store_lakehouse_catalog_secret(store, *ref, *payload));
            if (!prior_ref) new_entry = ref;
        }
        return id;
    });
    // The commit failed after the store took a new entry: no row names it.
    if (!written && new_entry) (void)delete_lakehouse_catalog_secret(store, *new_entry);
    return written;
}

Result<bool> delete_lakehouse_catalog_config(const KnowledgeBase& kb, CredentialStore& store,
                                             std::string_view workspace_id, std::string_view name) {
    auto conn = KORVU_TRY(kb.connection());
    // The row deletion and the secret removal succeed or fail as one result: an error from the
    // store leaves the lambda early and undoes the DELETE.
    return conn->transaction([&](sqlite::Connection& c) -> Result<bool> {
        // Two levels of optional: the outer is empty when no row matches, the inner when the row
        // has no secret. The reference must be read before the DELETE, after which it could no
        // longer be found.
        auto ref = KORVU_TRY(c.query_optional<std::optional<std::string>>(
            "SELECT secret_ref FROM lakehouse_catalog_configs WHERE workspace_id = ? AND name = ? LIMIT 1",
            workspace_id, name));
        const auto removed = KORVU_TRY(
            c.execute("DELETE FROM lakehouse_catalog_configs WHERE workspace_id = ? AND name = ?", workspace_id, name));
        // A secret the store cannot remove keeps its row, so it stays findable.
        if (ref && *ref) KORVU_TRY_VOID(delete_lakehouse_catalog_secret(store, **ref));
        return removed > 0;
    });
}

// Three outcomes are told apart: the store failing, the store answering that there is no entry,
// and a secret. The first two both become errors naming the reference.
Result<std::string> read_lakehouse_catalog_secret(CredentialStore& store, const std::string& secret_ref) {
    KORVU_TRY_VOID(open_entry(secret_ref));
    auto got = store.get(lakehouse_service(), secret_ref);
    if (!got) return fail(msg::keychain_get(secret_ref, got.error().message()));
    if (!*got) return fail(msg::keychain_get(secret_ref, "no entry in the credential store"));
    return std::move(**got);
}

// The store's own error is wrapped with the account name; the secret is left out of the message.
Result<void> store_lakehouse_catalog_secret(CredentialStore& store, const std::string& secret_ref,
                                            const std::string& secret) {
    KORVU_TRY_VOID(open_entry(secret_ref));
    auto set = store.set(lakehouse_service(), secret_ref, secret);
    if (!set) return fail(msg::keychain_set(secret_ref, set.error().message()));
    return {};
}

// Upsert and delete call this inside their transactions, where a failure rolls the row change
// back. The empty-name check comes first, so an empty reference is an error here too.
Result<void> delete_lakehouse_catalog_secret(CredentialStore& store, const std::string& secret_ref) {
    KORVU_TRY_VOID(open_entry(secret_ref));
    auto removed = store.remove(lakehouse_service(), secret_ref);
    if (!removed) return fail(fmt::format("keychain delete for `{}`: {}", secret_ref, removed.error().message()));
    return {};
}

// Glue gives none because its secret is a JSON object that may hold several members, not one value
// for one key. The names must agree with those in secret_members.
std::optional<std::string> lakehouse_catalog_secret_field(std::string_view kind) {
    if (kind == "biglake") return "access_token";
    if (kind == "unity") return "pat";
    return std::nullopt;
}

}  // namespace korvu
