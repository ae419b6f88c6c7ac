#pragma once
// One line of prompt or display text per record: the facts that the pipeline
// drafter and the drift remediation prompt list, and short identifier labels.
// Models read these lines, so wording and punctuation are fixed.
#include <optional>
#include <string>
#include <string_view>

namespace korvu {

std::string format_run_target_dialect_line(std::string_view name, std::string_view kind);

std::string format_catalog_dataset_line(std::string_view name, std::string_view dataset_id, std::string_view layer,
                                        std::string_view sink_uri, const std::optional<std::string>& table_format,
                                        const std::optional<std::string>& engine_table_binding);

std::string format_sink_profile_line(std::string_view id, std::string_view kind,
                                     const std::optional<std::string>& note,
                                     const std::optional<std::string>& uri_prefix);

enum class SchemaDriftKind { AddedColumn, DroppedColumn, TypeChanged, AddedTable, DroppedTable };

std::string format_drift_line(SchemaDriftKind kind, std::string_view table, std::string_view column,
                              const std::optional<std::string>& old_type, const std::optional<std::string>& new_type,
                              const std::optional<std::string>& suggestion);

//! At most 12 bytes unchanged; longer ones keep 10 bytes (never cutting a
//! character) and end with "…".
std::string short_id_label(std::string_view id);

}  // namespace korvu
