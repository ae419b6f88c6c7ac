#pragma once
// Monitor specs and the alert events their runs leave. The listing of specs
// lives with the operator plane (`list_monitor_specs`), which reads them too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/semantic/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! A monitor spec as the caller sends it; stored unchecked.
struct MonitorSpecInput {
    std::string monitor_id;
    std::string name;
    std::optional<std::string> dataset_id;
    std::string query_sql;
    std::string condition;
    double threshold = 0;
    std::int64_t window_hours = 24;
    bool enabled = true;
};

//! Inserts or replaces the spec (`created_at` and `last_fired_at` kept), then
//! reads it back: two statements, so a failed read-back leaves the write.
Result<MonitorSpecRow> upsert_monitor_spec(const KnowledgeBase& kb, const MonitorSpecInput& spec);
Result<void> delete_monitor_spec(const KnowledgeBase& kb, const std::string& monitor_id);
Result<void> toggle_monitor(const KnowledgeBase& kb, const std::string& monitor_id, bool enabled);

//! Stores one firing and stamps the monitor's `last_fired_at`, then reads the
//! event back. Three statements: a reader may see the event before the stamp.
Result<AlertEventRow> record_alert_event(const KnowledgeBase& kb, const std::string& alert_id,
                                         const std::string& monitor_id, double value, const std::string& message);

//! Newest first; `limit` is bound as given (negative: every row).
Result<std::vector<AlertEventRow>> list_alert_events(const KnowledgeBase& kb,
                                                     const std::optional<std::string>& monitor_id,
                                                     std::int64_t limit, bool include_acknowledged);
Result<void> acknowledge_alert(const KnowledgeBase& kb, const std::string& alert_id);

}  // namespace korvu
