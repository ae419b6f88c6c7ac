#pragma once
// The one-time export of the semantic layer stored in the knowledge base into
// the workspace's YAML files: one file per entity and one per metric under
// <output>/<signature>/{entities,metrics}/. A marker in schema_meta records that
// it ran; later calls find it and do nothing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/records/semantic_model.hpp"
#include "common/result.hpp"

namespace korvu {

//! The schema_meta key of the done-marker.
inline constexpr std::string_view kLegacyYamlExportDoneKey = "index.legacy_yaml_export_done";

//! `name` with every character other than an ASCII letter, digit, "_", "-" or
//! "." replaced by one "_"; an empty name gives "_unnamed_".
std::string sanitize_name_or_unnamed(std::string_view name);

//! The file-name form of a stored name: sanitize_name_or_unnamed, then a run of
//! leading dots becomes one "_", so that no name can be ".", ".." or hidden.
std::string legacy_export_file_name(std::string_view name);

//! Exports every signature's layer under `output_dir` (created with its
//! parents). A signature that fails is reported as a warning and the others go
//! on; every written path is checked to lie under `output_dir`, with no link
//! followed out of it. Fails on database errors of the marker or of the
//! signature list, on a folder that cannot be created, and on a marker that
//! cannot be written.
Result<SemanticMigrationReport> export_legacy_semantic_yaml(const KnowledgeBase& kb,
                                                            const std::filesystem::path& output_dir);

//! Writes `text` to `<target minus extension>.yaml.tmp`, syncs it and renames it
//! over `target`, so a reader sees the old file or the whole new one. A link in
//! place of the temp file is removed, never written through.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view text);

//! Writes (or rewrites) the done-marker: {"version":1,"exported_at":<RFC 3339>}.
Result<void> mark_legacy_export_done(const KnowledgeBase& kb);

}  // namespace korvu
