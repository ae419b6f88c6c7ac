// Unstructured document artifacts, their chunks and index jobs, and the
// literal chunk search.
#include <openssl/evp.h>

#include <algorithm>

#include "app/memory/payload_guard.hpp"
#include "common/digest.hpp"
#include "common/json.hpp"
#include "app/memory/documents/documents.hpp"
#include "common/text.hpp"
#include "app/util/text_chunks.hpp"

namespace korvu {

namespace {

// The stub embedding of a chunk: marks it indexed without a vector.
std::string stub_embedding(std::string_view text) {
    // The digest comes from the chunk's text alone, so equal texts give equal records whichever
    // artifact they belong to.
    Json record = Json::object();
    record["kind"] = "sha256_stub";
    record["digest"] = sha256_hex(text);
    return to_json_text(record);
}

// The query as a LIKE pattern that matches it literally, with "\" as escape.
std::string literal_like_pattern(std::string_view query) {
    std::string out = "%";
    for (char c : query) {
        // The backslash needs escaping along with the two wildcards, or a query ending in one
        // would escape the closing "%". The query 50%_a becomes %50\%\_a%.
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

}  // namespace


namespace {

// Checks the fields in turn and answers the first failure. Callers run it before they borrow a
// connection, so an oversized title costs no database work.
Result<void> check_artifact_sizes(std::string_view title, std::string_view mime_type, std::string_view source_uri) {
    KORVU_TRY_VOID(check_kb_payload_size("unstructured_artifacts.title", title.size()));
    KORVU_TRY_VOID(check_kb_payload_size("unstructured_artifacts.mime_type", mime_type.size()));
    return check_kb_payload_size("unstructured_artifacts.source_uri", source_uri.size());
}

// Writes the row, then reads it back on the same connection, so the answer is what the table holds
// rather than a copy built from the arguments. It opens no transaction itself; the ingest path
// already runs it inside one.
Result<UnstructuredArtifactRow> write_artifact(sqlite::Connection& conn, std::string_view artifact_id,
                                               std::string_view title, std::string_view mime_type,
                                               std::string_view source_uri, std::string_view content) {
    const std::string digest = sha256_hex(content);
    // Counts bytes, not characters: a UTF-8 "é" adds 2.
    const auto length = static_cast<std::int64_t>(content.size());
    static const std::string read_back = "SELECT " + sqlite::column_list<UnstructuredArtifactRow>() +
                                         " FROM unstructured_artifacts WHERE artifact_id = ?1";
    // Updating in place leaves the columns not named here alone, which is what preserves the
    // creation time; INSERT OR REPLACE would delete the old row and start afresh.
    KORVU_TRY(conn.execute(
        "INSERT INTO unstructured_artifacts (artifact_id, title, mime_type, source_uri, sha256, byte_length) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(artifact_id) DO UPDATE SET title = excluded.title, "
        "mime_type = excluded.mime_type, source_uri = excluded.source_uri, sha256 = excluded.sha256, "
        "byte_length = excluded.byte_length, updated_at = CURRENT_TIMESTAMP",
        artifact_id, title, mime_type, source_uri, digest, length));
    return conn.query_one<UnstructuredArtifactRow>(read_back, artifact_id);
}

// Runs inside the caller's transaction.
Result<void> write_chunks(sqlite::Connection& c, std::string_view artifact_id,
                          const std::vector<std::pair<std::int64_t, std::string>>& chunks) {
    // The old chunks go first because the new set may be smaller: going from chunks 0..4 to 0..2
    // would otherwise leave 3 and 4 behind, still found by the search.
    KORVU_TRY(c.execute("DELETE FROM unstructured_chunks WHERE artifact_id = ?1", artifact_id));
    std::string chunk_id(artifact_id);
    chunk_id += '#';
    // One string serves every id, and cutting it back to this length drops the former index. For
    // artifact "a1" the prefix "a1#" is 3 long, and the ids run "a1#0", "a1#1".
    const std::size_t prefix = chunk_id.size();
    for (const auto& [index, text] : chunks) {
        // An oversized chunk is met only after the delete and perhaps some inserts, so it is the
        // surrounding transaction that brings the old chunks back.
        KORVU_TRY_VOID(check_kb_payload_size("unstructured_chunks.text", text.size()));
        chunk_id.resize(prefix);
        chunk_id += std::to_string(index);
        KORVU_TRY(c.execute(
            "INSERT INTO unstructured_chunks (chunk_id, artifact_id, chunk_index, text, embedding_json) "
            "VALUES (?1, ?2, ?3, ?4, ?5)",
            chunk_id, artifact_id, index, text, stub_embedding(text)));
    }
    // The job id is derived from the artifact id, so an artifact has one job row that later runs
    // update. An empty chunk list also ends here as "completed".
    KORVU_TRY(c.execute(
        "INSERT INTO unstructured_index_jobs (job_id, artifact_id, status, detail_json) "
        "VALUES (?1, ?2, 'completed', '{\"indexed\":true}') ON CONFLICT(job_id) DO UPDATE SET "
        "status = excluded.status, detail_json = excluded.detail_json, updated_at = CURRENT_TIMESTAMP",
        "job_" + std::string(artifact_id), artifact_id));
    return {};
}

}  // namespace

// Keeps the indexes that chunk_text assigned instead of counting again; they become both
// `chunk_index` and the tail of the chunk id.
std::vector<std::pair<std::int64_t, std::string>> unstructured_chunks_of(std::string_view text,
                                                                         std::uint64_t max_chars) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (auto& c : chunk_text(text, max_chars)) out.emplace_back(static_cast<std::int64_t>(c.index), std::move(c.text));
    return out;
}

// Writes the artifact row only: chunks stored earlier under the id stay until
// replace_unstructured_chunks is called, even when the digest changes. The ingest functions change
// both together.
Result<UnstructuredArtifactRow> upsert_unstructured_artifact(const KnowledgeBase& kb, std::string_view artifact_id,
                                                             std::string_view title, std::string_view mime_type,
                                                             std::string_view source_uri, std::string_view content) {
    KORVU_TRY_VOID(check_artifact_sizes(title, mime_type, source_uri));
    auto conn = KORVU_TRY(kb.connection());
    return write_artifact(*conn, artifact_id, title, mime_type, source_uri, content);
}

Result<void> replace_unstructured_chunks(const KnowledgeBase& kb, std::string_view artifact_id,
                                         const std::vector<std::pair<std::int64_t, std::string>>& chunks) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) { return write_chunks(c, artifact_id, chunks); });
}

namespace {

// The guards, then one transaction in which `choose_id` names the artifact
// before anything is written.
template <class ChooseId>
Result<UnstructuredArtifactRow> ingest_in_one_transaction(const KnowledgeBase& kb, ChooseId&& choose_id,
                                                          std::string_view title, std::string_view mime_type,
                                                          std::string_view source_uri, std::string_view content,
                                                          const std::vector<std::pair<std::int64_t, std::string>>& chunks) {
    KORVU_TRY_VOID(check_artifact_sizes(title, mime_type, source_uri));
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<UnstructuredArtifactRow> {
        // The id is chosen on the connection and in the transaction that do the writing, so a
        // failed lookup ends the ingestion before any row is touched.
        const std::string id = KORVU_TRY(choose_id(c));
        auto row = KORVU_TRY(write_artifact(c, id, title, mime_type, source_uri, content));
        KORVU_TRY_VOID(write_chunks(c, id, chunks));
        return row;
    });
}

}  // namespace

Result<UnstructuredArtifactRow> ingest_unstructured_artifact(
    const KnowledgeBase& kb, std::string_view artifact_id, std::string_view title, std::string_view mime_type,
    std::string_view source_uri, std::string_view content,
    const std::vector<std::pair<std::int64_t, std::string>>& chunks) {
    // The id is already settled here, so the chooser ignores the connection and cannot fail on a
    // lookup.
    return ingest_in_one_transaction(
        kb, [&](sqlite::Connection&) -> Result<std::string> { return std::string(artifact_id); }, title, mime_type,
        source_uri, content, chunks);
}

Result<UnstructuredArtifactRow> ingest_file_artifact(const KnowledgeBase& kb, std::string_view stem_id,
                                                     std::string_view title, std::string_view mime_type,
                                                     std::string_view source_uri, std::string_view content,
                                                     const std::vector<std::pair<std::int64_t, std::string>>& chunks) {
    auto choose = [&](sqlite::Connection& c) -> Result<std::string> {
        auto holder = KORVU_TRY(c.query_optional<std::string>(
            "SELECT source_uri FROM unstructured_artifacts WHERE artifact_id = ?1", stem_id));
        std::string id(stem_id);
        // If "notes" is held by /a/notes.txt, a file from /b/notes.txt gets "notes_" plus 8 hex
        // digits. The suffix depends on the source alone, so ingesting /b/notes.txt again picks
        // the same id and updates that row, while /a/notes.txt keeps the plain one.
        if (holder && *holder != source_uri) id += "_" + sha256_hex(source_uri).substr(0, 8);
        return id;
    };
    return ingest_in_one_transaction(kb, choose, title, mime_type, source_uri, content, chunks);
}

Result<std::vector<UnstructuredArtifactRow>> list_unstructured_artifacts(const KnowledgeBase& kb, std::int64_t limit) {
    static const std::string sql = "SELECT " + sqlite::column_list<UnstructuredArtifactRow>() +
                                   " FROM unstructured_artifacts ORDER BY datetime(updated_at) DESC LIMIT ?1";
    auto conn = KORVU_TRY(kb.connection());
    // SQLite reads a negative LIMIT as no limit, so the clamp also keeps -1 from returning the
    // whole table; 0 becomes 1.
    return conn->query<UnstructuredArtifactRow>(sql, std::clamp<std::int64_t>(limit, 1, 500));
}

Result<std::vector<UnstructuredChunkRow>> search_unstructured_chunks(const KnowledgeBase& kb, std::string_view query,
                                                                     std::int64_t limit) {
    const std::string_view trimmed = trim_unicode_ws(query);
    // An empty query would become the pattern "%%", which matches any text.
    if (trimmed.empty()) return fail("query cannot be empty");
    // The order is by position within an artifact, not by artifact or relevance: chunk 0 of every
    // match comes before any chunk 1, and the limit cuts off the later positions.
    static const std::string sql = "SELECT " + sqlite::column_list<UnstructuredChunkRow>() +
                                   " FROM unstructured_chunks WHERE text LIKE ?1 ESCAPE '\\' "
                                   "ORDER BY chunk_index ASC LIMIT ?2";
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 200);
    auto conn = KORVU_TRY(kb.connection());
    return conn->query<UnstructuredChunkRow>(sql, literal_like_pattern(trimmed), clamped);
}

}  // namespace korvu
