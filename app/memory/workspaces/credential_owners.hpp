#pragma once
// Who owns the credential entries of earlier namings, as the profile and
// workspace rows tell it.
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_entries.hpp"

namespace korvu {

//! The owners of earlier credential entries, read from the profile and
//! workspace rows. The knowledge base must outlive this.
class KnowledgeBaseEntryOwners final : public EntryOwners {
public:
    explicit KnowledgeBaseEntryOwners(const KnowledgeBase& kb) : kb_(kb) {}
    Result<std::vector<std::string>> workspaces_with_profile_key(std::string_view profile_key) override;
    Result<bool> workspace_exists(std::string_view workspace_id) override;

private:
    const KnowledgeBase& kb_;
};

}  // namespace korvu
