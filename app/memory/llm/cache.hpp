#pragma once
// The page's own documents: the application preferences, the named
// preferences of each workspace and the style profiles. The core stores them
// as opaque text within the size guard and never reads them. Also the count
// of cached embeddings per model.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/workspaces/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The one preferences document, none before the first update.
Result<std::optional<std::string>> get_app_preferences(const KnowledgeBase& kb);
//! Replaces the document whole ("app_preferences.payload" guards its size).
Result<void> update_app_preferences(const KnowledgeBase& kb, std::string_view payload);

//! Inserts the preference, or on an existing (workspace, name) replaces only its
//! payload (id, mark and creation time stay); answers the row's id, read back.
Result<std::int64_t> save_workspace_preference(const KnowledgeBase& kb, std::string_view workspace_id,
                                               std::string_view name, std::string_view payload);
//! Every preference of the workspace, oldest first.
Result<std::vector<WorkspacePreferenceRow>> list_workspace_preferences(const KnowledgeBase& kb,
                                                                       std::string_view workspace_id);
//! Deletes the preference only when it belongs to the workspace.
Result<void> delete_workspace_preference(const KnowledgeBase& kb, std::string_view workspace_id, std::int64_t id);
//! Moves the workspace's mark to `id` in one transaction: an id of no
//! preference of the workspace leaves none marked; a failure keeps the old mark.
Result<void> set_active_workspace_preference(const KnowledgeBase& kb, std::string_view workspace_id, std::int64_t id);

//! Every style profile, oldest first.
Result<std::vector<StyleProfileRow>> list_style_profiles(const KnowledgeBase& kb);
//! Inserts the profile, or on an existing name replaces only its payload;
//! answers the row's id, read back.
Result<std::int64_t> save_style_profile(const KnowledgeBase& kb, std::string_view name, std::string_view payload);
Result<void> delete_style_profile(const KnowledgeBase& kb, std::int64_t id);
//! Moves the one mark to `id` in one transaction, as for workspace preferences.
Result<void> set_active_style_profile(const KnowledgeBase& kb, std::int64_t id);

//! The number of cached embeddings of one model.
Result<std::int64_t> count_cached_embeddings(const KnowledgeBase& kb, std::string_view model_id);

}  // namespace korvu
