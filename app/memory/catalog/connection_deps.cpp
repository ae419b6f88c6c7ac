// Datasets that depend on a connection profile's storage.
#include "app/memory/catalog/connection_deps.hpp"

#include "app/util/connection_inputs.hpp"

namespace korvu {

namespace {

// Holds the two columns from which the storage prefix is derived. The members are named after the
// columns they receive, since read_fields works from the fields() list.
struct ProfileTarget {
    std::string provider;
    std::string public_config_json;
    static constexpr auto fields() {
        return std::tuple{KORVU_FIELD(ProfileTarget, provider), KORVU_FIELD(ProfileTarget, public_config_json)};
    }
    static Result<ProfileTarget> from_row(const sqlite::Row& row) { return sqlite::read_fields<ProfileTarget>(row); }
};

// A LIKE pattern that matches exactly the texts beginning with `prefix`: the
// pattern's own wildcards and the escape character are escaped.
std::string like_prefix_pattern(std::string_view prefix) {
    // For example, "lake_a/" becomes "lake\_a/%", so "lakeXa/" does not match. The extra 8 bytes
    // cover the closing '%' and up to seven escapes before the string has to grow.
    std::string out;
    out.reserve(prefix.size() + 8);
    for (char c : prefix) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

}  // namespace

Result<ConnectionDependencies> list_connection_dependent_datasets(const KnowledgeBase& kb,
                                                                  std::string_view workspace_id,
                                                                  std::string_view profile_key) {
    // The key and workspace are echoed back even when the list stays empty, so the early returns
    // below still give a complete answer.
    ConnectionDependencies out{std::string(profile_key), std::string(workspace_id), {}, 0};
    std::optional<ProfileTarget> profile;
    {
        // The inner scope drops this connection handle before the second one is requested below;
        // only the profile outlives it.
        auto conn = KORVU_TRY(kb.connection());
        profile = KORVU_TRY(conn->query_optional<ProfileTarget>(
            "SELECT provider, public_config_json FROM connection_profiles WHERE workspace_id = ?1 AND profile_key = ?2",
            workspace_id, profile_key));
    }
    if (!profile) return out;
    const std::string prefix = connection_profile_uri(profile->provider, profile->public_config_json);
    // An empty prefix would turn into the pattern "%", which matches every non-null sink_uri, so
    // it has to stop here.
    if (prefix.empty()) return out;

    auto conn = KORVU_TRY(kb.connection());
    // LIKE compares ASCII letters without case, which is the rule wanted here.
    out.dependent_datasets = KORVU_TRY(conn->query<CatalogDatasetRow>(
        "SELECT " + sqlite::column_list<CatalogDatasetRow>() +
            " FROM catalog_datasets WHERE sink_uri LIKE ?1 ESCAPE '\\' ORDER BY layer, name",
        like_prefix_pattern(prefix)));
    out.dataset_count = out.dependent_datasets.size();
    return out;
}

Result<ConnectionProfileDeletion> delete_connection_profile_with_datasets(const KnowledgeBase& kb,
                                                                          std::string_view workspace_id,
                                                                          std::string_view profile_key,
                                                                          const std::vector<CatalogDatasetRow>& datasets,
                                                                          bool cascade) {
    // Filled in by the transaction body, and returned only if the transaction succeeds; on failure
    // the caller gets the error and no partial counts.
    ConnectionProfileDeletion out;
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY_VOID(conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        // Rows are matched by dataset_id alone, so the workspace does not narrow this step. The
        // total adds up what each DELETE reports: three datasets of which one is already gone
        // count as 2.
        if (cascade)
            for (const auto& d : datasets)
                out.deleted_datasets += KORVU_TRY(c.execute("DELETE FROM catalog_datasets WHERE dataset_id = ?1", d.dataset_id));
        auto n = KORVU_TRY(c.execute("DELETE FROM connection_profiles WHERE workspace_id = ?1 AND profile_key = ?2",
                                     workspace_id, profile_key));
        // A profile that does not exist is no error: the flag stays false, and the dataset
        // deletions are still committed.
        out.deleted_profile = n > 0;
        return {};
    }));
    return out;
}

}  // namespace korvu
