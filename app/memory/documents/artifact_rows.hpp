#pragma once
// Unstructured documents and their chunks.
// One plain record per row shape; each reads its columns by name through
// the row rule of sqlite/row.hpp (from_row). Field order is the column order
// that the stores select.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"

namespace korvu {

//! A row of `unstructured_artifacts`.
struct UnstructuredArtifactRow {
    std::string artifact_id{};
    std::string title{};
    std::string mime_type{};
    std::string source_uri{};
    std::string sha256{};
    std::int64_t byte_length{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(UnstructuredArtifactRow, artifact_id),
            KORVU_FIELD(UnstructuredArtifactRow, title),
            KORVU_FIELD(UnstructuredArtifactRow, mime_type),
            KORVU_FIELD(UnstructuredArtifactRow, source_uri),
            KORVU_FIELD(UnstructuredArtifactRow, sha256),
            KORVU_FIELD(UnstructuredArtifactRow, byte_length),
            KORVU_FIELD(UnstructuredArtifactRow, created_at),
            KORVU_FIELD(UnstructuredArtifactRow, updated_at)
        };
    }
    static Result<UnstructuredArtifactRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<UnstructuredArtifactRow>(row); }
};

//! A row of `unstructured_chunks`.
struct UnstructuredChunkRow {
    std::string chunk_id{};
    std::string artifact_id{};
    std::int64_t chunk_index{};
    std::string text{};
    std::string embedding_json{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(UnstructuredChunkRow, chunk_id),
            KORVU_FIELD(UnstructuredChunkRow, artifact_id),
            KORVU_FIELD(UnstructuredChunkRow, chunk_index),
            KORVU_FIELD(UnstructuredChunkRow, text),
            KORVU_FIELD(UnstructuredChunkRow, embedding_json),
            KORVU_FIELD(UnstructuredChunkRow, created_at)
        };
    }
    static Result<UnstructuredChunkRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<UnstructuredChunkRow>(row); }
};

}  // namespace korvu
