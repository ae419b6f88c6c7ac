/*
 * Answers each ownership question with a single query on a connection taken for that call, so no
 * answer is cached between calls.
 */
#include "app/memory/workspaces/credential_owners.hpp"

namespace korvu {

Result<std::vector<std::string>> KnowledgeBaseEntryOwners::workspaces_with_profile_key(std::string_view profile_key) {
    auto conn = KORVU_TRY(kb_.connection());
    return conn->query<std::string>("SELECT workspace_id FROM connection_profiles WHERE profile_key = ?1",
                                    profile_key);
}

Result<bool> KnowledgeBaseEntryOwners::workspace_exists(std::string_view workspace_id) {
    auto conn = KORVU_TRY(kb_.connection());
    // COUNT(*) yields a row even when nothing matches, so an unknown workspace gives false.
    auto n = KORVU_TRY(conn->query_one<std::int64_t>("SELECT COUNT(*) FROM workspaces WHERE workspace_id = ?1",
                                                     workspace_id));
    return n > 0;
}

}  // namespace korvu
