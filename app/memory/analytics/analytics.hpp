#pragma once
// Dashboard documents, layout snapshots read back, the widget result cache,
// notebooks, lineage events by artifact and the sign-in session's last-seen time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/analytics/rows.hpp"
#include "app/memory/semantic/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! The snapshot with exactly this identifier, or none. The identifier passes
//! the payload guard ("layout_snapshots.lookup_id") first.
Result<std::optional<LayoutSnapshotRow>> lookup_layout_snapshot(const KnowledgeBase& kb, std::string_view snapshot_id);

//! Every dashboard, newest first.
Result<std::vector<DashboardRow>> list_dashboards(const KnowledgeBase& kb);
Result<std::optional<DashboardRow>> get_dashboard(const KnowledgeBase& kb, std::int64_t id);
//! Stores the configuration text as given; the new dashboard's id.
Result<std::int64_t> insert_dashboard(const KnowledgeBase& kb, std::string_view name,
                                      const std::optional<std::string>& description, std::string_view configuration,
                                      std::string_view owner);
//! Replaces the name, description and configuration of dashboard `id`; its
//! creation time and owner stay. False when no dashboard has that id.
Result<bool> update_dashboard(const KnowledgeBase& kb, std::int64_t id, std::string_view name,
                              const std::optional<std::string>& description, std::string_view configuration);
//! Deleting an id that no dashboard has changes nothing and is no error.
Result<void> delete_dashboard(const KnowledgeBase& kb, std::int64_t id);

//! The unexpired entry under (widget, SQL hash, schema signature), its hit
//! counted (the answer carries the new count), or none. A hit moves
//! `updated_at` only: freshness is counted from `created_at`, which only a new
//! store restarts.
Result<std::optional<WidgetResultCacheRow>> take_dashboard_widget_result_cache(const KnowledgeBase& kb,
                                                                                std::string_view widget_id,
                                                                                std::string_view sql_hash,
                                                                                std::string_view schema_signature);
//! Removes the entries of one schema signature, or every entry without one.
Result<void> clear_dashboard_widget_result_cache(const KnowledgeBase& kb,
                                                 const std::optional<std::string>& schema_signature);

//! Stores a widget's result under (widget, SQL hash, schema signature); an
//! existing entry takes the new result and lifetime and restarts its clock,
//! keeping its id and hit count. `ttl_seconds` is clamped to 60..604800.
Result<void> upsert_dashboard_widget_result_cache(const KnowledgeBase& kb, std::string_view widget_id,
                                                  std::string_view sql_hash, std::string_view schema_signature,
                                                  std::string_view result_json, std::int64_t ttl_seconds);

//! Inserts a notebook (no id) or overwrites every field of notebook `id`; the
//! notebook's id. Overwriting an id that no notebook has fails with
//! "Notebook {id} not found" and writes nothing. `cells_json` passes the
//! payload guard ("byoc_notebooks.cells_json").
Result<std::int64_t> save_byoc_notebook(const KnowledgeBase& kb, std::optional<std::int64_t> id, std::string_view name,
                                        const std::optional<std::string>& description, std::string_view cells_json,
                                        const std::optional<std::string>& workspace_id);
//! Every notebook, most recently updated first.
Result<std::vector<ByocNotebookRow>> list_byoc_notebooks(const KnowledgeBase& kb);
Result<std::optional<ByocNotebookRow>> get_byoc_notebook(const KnowledgeBase& kb, std::int64_t id);
//! Deleting an id that no notebook has changes nothing and is no error.
Result<void> delete_byoc_notebook(const KnowledgeBase& kb, std::int64_t id);

//! The newest events of one artifact (exact, case-sensitive match);
//! `limit` clamped to 1..1000.
Result<std::vector<LineageEventRow>> list_lineage_events_for_artifact(const KnowledgeBase& kb,
                                                                      std::string_view artifact_type,
                                                                      std::string_view artifact_id,
                                                                      std::int64_t limit);

//! Sets the session's last_seen_at to `seen_at`.
Result<void> touch_identity_session(const KnowledgeBase& kb, std::string_view session_id, std::string_view seen_at);

}  // namespace korvu
