// Column sketches: source hashes, the two upserts and the two reads.
#include "app/memory/documents/column_sketches.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/memory/sqlite/blob.hpp"

namespace korvu {
namespace {

// Stores two kinds of column statistics in one table, "hll" for distinct-count sketches and
// "count_min" for frequencies, and reads them back. The kind is part of the conflict key, so one
// column can hold a row of each. Both writers serialise their records and go through upsert_one
// inside one transaction. All list calls end in rows_of_kind, which fills the shared columns and
// leaves the blob to a decoder for that kind. Source hashes can be read on their own, without
// loading any blob.
constexpr std::string_view kUpsert =
    "INSERT INTO column_sketches (workspace_id, dataset_id, column_name, data_type, sketch_kind, sketch_blob, "
    "ndv_estimate, null_count, total_count, null_freq, source_hash, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
    "ON CONFLICT(workspace_id, dataset_id, column_name, sketch_kind) DO UPDATE SET "
    "data_type = excluded.data_type, sketch_blob = excluded.sketch_blob, ndv_estimate = excluded.ndv_estimate, "
    "null_count = excluded.null_count, total_count = excluded.total_count, null_freq = excluded.null_freq, "
    "source_hash = excluded.source_hash, updated_at = excluded.updated_at";

sqlite::Blob to_blob(std::string_view bytes) { return sqlite::Blob(bytes.begin(), bytes.end()); }
sqlite::Blob to_blob(const Blake3Digest& digest) { return sqlite::Blob(digest.begin(), digest.end()); }

// Accepts stored bytes of any length. For a 32-byte digest, 20 bytes are copied and the rest stays
// zero, while 40 are cut to 32. The min keeps copy_n inside both ranges.
Blake3Digest to_digest(std::string_view bytes) {
    Blake3Digest out{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
    return out;
}

// A column without rows gives 0.0 instead of 0/0, which would be NaN. The casts come before the
// division: 3 nulls of 12 give 0.25, where integer division would give 0.
double null_freq(std::uint64_t nulls, std::uint64_t total) {
    return total == 0 ? 0.0 : static_cast<double>(nulls) / static_cast<double>(total);
}

Result<void> upsert_one(sqlite::Connection& conn, const std::string& workspace_id, const std::string& dataset_id,
                        const std::string& column_name, const std::optional<std::string>& data_type,
                        std::string_view kind, const std::string& blob, std::int64_t ndv, std::uint64_t nulls,
                        std::uint64_t total, const Blake3Digest& hash, std::int64_t updated_at) {
    // The arguments follow ?1 to ?12 by position, so their order must match kUpsert. SQLite
    // integers are signed 64-bit, hence the casts of the counts. null_freq is derived here, so it
    // agrees with the two counts beside it.
    KORVU_TRY(conn.execute(kUpsert, workspace_id, dataset_id, column_name, data_type, kind, to_blob(blob), ndv,
                           static_cast<std::int64_t>(nulls), static_cast<std::int64_t>(total),
                           null_freq(nulls, total), to_blob(hash), updated_at));
    return {};
}

// The columns every read shares after the optional kind: blob, hash, time.
struct StoredTail {
    std::string blob;
    Blake3Digest hash{};
    std::int64_t updated_at = 0;
};

// Takes three neighbouring columns starting at first. With first = 4, as rows_of_kind calls it,
// these are 4 for the blob, 5 for the hash and 6 for the time.
Result<StoredTail> read_tail(const sqlite::RawStatement& stmt, int first) {
    StoredTail tail;
    tail.blob = KORVU_TRY(stmt.bytes(first));
    tail.hash = to_digest(KORVU_TRY(stmt.bytes(first + 1)));
    tail.updated_at = KORVU_TRY(stmt.integer(first + 2));
    return tail;
}

}  // namespace

Result<std::unordered_map<std::string, Blake3Digest>> column_sketch_source_hashes(const KnowledgeBase& kb,
                                                                                 std::string_view workspace_id,
                                                                                 std::string_view dataset_id,
                                                                                 std::string_view sketch_kind) {
    auto conn = KORVU_TRY(kb.connection());
    auto stmt = KORVU_TRY(sqlite::RawStatement::prepare(
        *conn,
        "SELECT column_name, source_hash FROM column_sketches WHERE workspace_id = ? AND dataset_id = ? AND "
        "sketch_kind = ?"));
    // Parameters are numbered from 1, but the result columns read below are numbered from 0.
    KORVU_TRY(stmt.bind_text(1, workspace_id));
    KORVU_TRY(stmt.bind_text(2, dataset_id));
    KORVU_TRY(stmt.bind_text(3, sketch_kind));
    std::vector<std::pair<std::string, Blake3Digest>> rows;
    while (KORVU_TRY(stmt.step())) {
        std::string name = KORVU_TRY(stmt.text(0));
        rows.emplace_back(std::move(name), to_digest(KORVU_TRY(stmt.bytes(1))));
    }
    // Collecting the rows first makes their number known, so the map starts with enough buckets
    // and need not rehash while it fills.
    std::unordered_map<std::string, Blake3Digest> out(rows.size());
    for (auto& [name, hash] : rows) out.insert_or_assign(std::move(name), hash);
    return out;
}

Result<void> upsert_column_sketches(const KnowledgeBase& kb, const std::vector<ColumnSketchRow>& rows) {
    auto conn = KORVU_TRY(kb.connection());
    // The return type is spelled out because the lambda returns both errors and {}. A failing row
    // leaves the lambda at once, so later rows are not tried and the error goes to transaction().
    return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        for (const ColumnSketchRow& row : rows) {
            std::string blob = records::serialize_column_sketch_blob(row.sketch);
            // The literal "hll" must be the same one the list calls ask for. The distinct estimate
            // is computed now and stored beside the blob, so SQL can use it without decoding.
            KORVU_TRY(upsert_one(c, row.workspace_id, row.dataset_id, row.column_name, row.data_type, "hll", blob,
                                 static_cast<std::int64_t>(row.sketch.estimate_distinct()), row.sketch.null_count,
                                 row.sketch.total_count, row.source_hash, row.updated_at));
        }
        return {};
    });
}

Result<void> upsert_column_freqs(const KnowledgeBase& kb, const std::vector<ColumnFreqRow>& rows) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<void> {
        for (const ColumnFreqRow& row : rows) {
            std::string blob = records::serialize_column_freq_blob(row.freq);
            // The 0 fills ndv_estimate, since a count-min sketch gives no distinct count; do not
            // read it as a measured value.
            KORVU_TRY(upsert_one(c, row.workspace_id, row.dataset_id, row.column_name, row.data_type, "count_min",
                                 blob, 0, row.freq.null_count, row.freq.total_count, row.source_hash,
                                 row.updated_at));
        }
        return {};
    });
}

namespace {

// The column order is fixed by the indexes in rows_of_kind. The estimate and count columns are not
// selected, because the decoded blob already supplies the sketch.
constexpr std::string_view kListOfKind =
    "SELECT workspace_id, dataset_id, column_name, data_type, sketch_blob, source_hash, updated_at "
    "FROM column_sketches WHERE workspace_id = ? AND dataset_id = ? AND sketch_kind = ?";

// The rows of one kind of one dataset through a prepared `kListOfKind`;
// `decode` reads the kind's blob into a row whose shared columns are already
// filled. The statement is reset first, so one serves dataset after dataset.
template <typename Row, typename Decode>
Result<std::vector<Row>> rows_of_kind(sqlite::RawStatement& stmt, std::string_view workspace_id,
                                      std::string_view dataset_id, std::string_view kind, Decode& decode) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this must
    // come before the binds.
    KORVU_TRY(stmt.reset());
    KORVU_TRY(stmt.bind_text(1, workspace_id));
    KORVU_TRY(stmt.bind_text(2, dataset_id));
    KORVU_TRY(stmt.bind_text(3, kind));
    std::vector<Row> out;
    while (KORVU_TRY(stmt.step())) {
        Row row;
        row.workspace_id = KORVU_TRY(stmt.text(0));
        row.dataset_id = KORVU_TRY(stmt.text(1));
        row.column_name = KORVU_TRY(stmt.text(2));
        row.data_type = KORVU_TRY(stmt.optional_text(3));
        StoredTail tail = KORVU_TRY(read_tail(stmt, 4));
        // Runs after column_name is set, because the decoders name the column in their error. One
        // blob that does not decode fails the whole list for this dataset.
        KORVU_TRY(decode(row, tail.blob));
        row.source_hash = tail.hash;
        row.updated_at = tail.updated_at;
        out.push_back(std::move(row));
    }
    return out;
}

template <typename Row, typename Decode>
Result<std::vector<Row>> list_of_kind(const KnowledgeBase& kb, std::string_view workspace_id,
                                      std::string_view dataset_id, std::string_view kind, Decode decode) {
    // Declared before stmt and so destroyed after it; the statement is gone before the connection
    // is let go.
    auto conn = KORVU_TRY(kb.connection());
    auto stmt = KORVU_TRY(sqlite::RawStatement::prepare(*conn, kListOfKind));
    return rows_of_kind<Row>(stmt, workspace_id, dataset_id, kind, decode);
}

// Returns one result for each dataset id, in the given order. If the second of three datasets has
// a bad blob, its entry is an error and the other two still hold their rows.
template <typename Row, typename Decode>
std::vector<Result<std::vector<Row>>> lists_of_kind(const KnowledgeBase& kb, std::string_view workspace_id,
                                                    const std::vector<std::string>& dataset_ids,
                                                    std::string_view kind, Decode decode) {
    std::vector<Result<std::vector<Row>>> out;
    out.reserve(dataset_ids.size());
    // Keeps the one-entry-per-id rule when nothing can be read at all: three ids give three copies
    // of the same error.
    auto failed_all = [&](const Error& error) {
        out.clear();
        for (std::size_t i = 0; i < dataset_ids.size(); ++i) out.push_back(std::unexpected(error));
        // out is captured by reference, so it is not moved implicitly; without std::move the
        // vector would be copied.
        return std::move(out);
    };
    if (dataset_ids.empty()) return out;
    // The function returns a vector and not a Result, so errors are checked by hand instead of
    // with KORVU_TRY.
    auto conn = kb.read_connection();
    if (!conn) return failed_all(conn.error());
    auto stmt = sqlite::RawStatement::prepare(**conn, kListOfKind);
    if (!stmt) return failed_all(stmt.error());
    // The Result is stored as it is, so an error stays with its own dataset. The next call resets
    // the shared statement.
    for (const std::string& id : dataset_ids) out.push_back(rows_of_kind<Row>(*stmt, workspace_id, id, kind, decode));
    return out;
}

auto decode_sketch = [](ColumnSketchRow& row, const std::string& blob) -> Result<void> {
    auto sketch = records::parse_column_sketch_blob(blob);
    if (!sketch) return fail(fmt::format("column sketch of {} does not decode: {}", row.column_name, sketch.error()));
    // Set here because the query filters on the kind but does not select it.
    row.sketch_kind = "hll";
    row.sketch = std::move(*sketch);
    return {};
};

// Differs from decode_sketch in the blob format and in setting no kind on the row.
auto decode_freq = [](ColumnFreqRow& row, const std::string& blob) -> Result<void> {
    auto freq = records::parse_column_freq_blob(blob);
    if (!freq) return fail(fmt::format("column freq of {} does not decode: {}", row.column_name, freq.error()));
    row.freq = std::move(*freq);
    return {};
};

}  // namespace

Result<std::vector<ColumnSketchRow>> list_column_sketches(const KnowledgeBase& kb, std::string_view workspace_id,
                                                          std::string_view dataset_id) {
    return list_of_kind<ColumnSketchRow>(kb, workspace_id, dataset_id, "hll", decode_sketch);
}

Result<std::vector<ColumnFreqRow>> list_column_freqs(const KnowledgeBase& kb, std::string_view workspace_id,
                                                     std::string_view dataset_id) {
    return list_of_kind<ColumnFreqRow>(kb, workspace_id, dataset_id, "count_min", decode_freq);
}

// Prefer this over repeated single calls for several datasets: it prepares the statement once and
// reports errors for each dataset.
std::vector<Result<std::vector<ColumnSketchRow>>> list_column_sketches_of(const KnowledgeBase& kb,
                                                                          std::string_view workspace_id,
                                                                          const std::vector<std::string>& dataset_ids) {
    return lists_of_kind<ColumnSketchRow>(kb, workspace_id, dataset_ids, "hll", decode_sketch);
}

std::vector<Result<std::vector<ColumnFreqRow>>> list_column_freqs_of(const KnowledgeBase& kb,
                                                                     std::string_view workspace_id,
                                                                     const std::vector<std::string>& dataset_ids) {
    return lists_of_kind<ColumnFreqRow>(kb, workspace_id, dataset_ids, "count_min", decode_freq);
}

}  // namespace korvu
