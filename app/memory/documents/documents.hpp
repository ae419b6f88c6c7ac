#pragma once
// Documents that are not tables (text files, notes, pasted text), kept as an
// artifact row with its content's digest and length, and the artifact's text
// cut into chunks by the caller. The content itself is not stored.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/documents/artifact_rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! Creates or updates the artifact (keeping its creation time) with the
//! SHA-256 digest and byte length of `content`; answers the stored row.
Result<UnstructuredArtifactRow> upsert_unstructured_artifact(const KnowledgeBase& kb, std::string_view artifact_id,
                                                             std::string_view title, std::string_view mime_type,
                                                             std::string_view source_uri, std::string_view content);

//! Replaces every chunk of the artifact with `chunks` (index, text) and marks
//! its index job "completed", all in one transaction: on any failure the
//! artifact keeps the chunks it had.
Result<void> replace_unstructured_chunks(const KnowledgeBase& kb, std::string_view artifact_id,
                                         const std::vector<std::pair<std::int64_t, std::string>>& chunks);

//! The artifact row, its chunks and its completed index job in one
//! transaction: a failure anywhere leaves the artifact as it was.
Result<UnstructuredArtifactRow> ingest_unstructured_artifact(
    const KnowledgeBase& kb, std::string_view artifact_id, std::string_view title, std::string_view mime_type,
    std::string_view source_uri, std::string_view content,
    const std::vector<std::pair<std::int64_t, std::string>>& chunks);

//! `text` cut by `chunk_text`, as (index, text) pairs for the writes above.
std::vector<std::pair<std::int64_t, std::string>> unstructured_chunks_of(std::string_view text,
                                                                         std::uint64_t max_chars);

//! The ingestion of a file: under `stem_id` when no artifact has it or the
//! one that has it came from the same `source_uri`; otherwise under
//! "{stem_id}_{first 8 hex digits of the SHA-256 of source_uri}", so that a
//! file of the same stem elsewhere never replaces another file's artifact.
Result<UnstructuredArtifactRow> ingest_file_artifact(const KnowledgeBase& kb, std::string_view stem_id,
                                                     std::string_view title, std::string_view mime_type,
                                                     std::string_view source_uri, std::string_view content,
                                                     const std::vector<std::pair<std::int64_t, std::string>>& chunks);

//! Most recently updated first; `limit` clamped to 1..500.
Result<std::vector<UnstructuredArtifactRow>> list_unstructured_artifacts(const KnowledgeBase& kb, std::int64_t limit);

//! Chunks whose text holds the trimmed query as a literal substring ("%", "_"
//! and "\" stand for themselves; ASCII letters match either case), by chunk
//! index; `limit` clamped to 1..200. A blank query fails with
//! "query cannot be empty".
Result<std::vector<UnstructuredChunkRow>> search_unstructured_chunks(const KnowledgeBase& kb, std::string_view query,
                                                                     std::int64_t limit);


}  // namespace korvu
