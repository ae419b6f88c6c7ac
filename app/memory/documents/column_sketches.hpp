#pragma once
// The column sketches of a workspace: one "hll" row (distinct values) and one
// "count_min" row (frequent values) per dataset column, each with the source
// hash of the inputs it was built from so an unchanged column is not scanned
// again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/records/column_sketch.hpp"
#include "common/column_types.hpp"
#include "common/result.hpp"

namespace korvu {

//! The distinct-count row of one column.
struct ColumnSketchRow {
    std::string workspace_id;
    std::string dataset_id;
    std::string column_name;
    std::optional<std::string> data_type;
    std::string sketch_kind = "hll";
    records::ColumnSketch sketch;
    Blake3Digest source_hash{};
    std::int64_t updated_at = 0;  //!< Unix milliseconds
};

//! The frequency row of one column; always stored with the kind "count_min".
struct ColumnFreqRow {
    std::string workspace_id;
    std::string dataset_id;
    std::string column_name;
    std::optional<std::string> data_type;
    records::ColumnFreq freq;
    Blake3Digest source_hash{};
    std::int64_t updated_at = 0;  //!< Unix milliseconds
};

//! Column name -> stored source hash of one dataset and kind. A stored hash
//! shorter than 32 bytes is padded with zero bytes, a longer one cut.
Result<std::unordered_map<std::string, Blake3Digest>> column_sketch_source_hashes(const KnowledgeBase& kb,
                                                                                 std::string_view workspace_id,
                                                                                 std::string_view dataset_id,
                                                                                 std::string_view sketch_kind);

//! Inserts or replaces the "hll" rows in one transaction.
Result<void> upsert_column_sketches(const KnowledgeBase& kb, const std::vector<ColumnSketchRow>& rows);
//! Inserts or replaces the "count_min" rows in one transaction.
Result<void> upsert_column_freqs(const KnowledgeBase& kb, const std::vector<ColumnFreqRow>& rows);

//! The "hll" rows of one dataset, in no set order; a blob that does not decode
//! fails the whole read.
Result<std::vector<ColumnSketchRow>> list_column_sketches(const KnowledgeBase& kb, std::string_view workspace_id,
                                                          std::string_view dataset_id);
//! The "count_min" rows of one dataset, likewise.
Result<std::vector<ColumnFreqRow>> list_column_freqs(const KnowledgeBase& kb, std::string_view workspace_id,
                                                     std::string_view dataset_id);

//! The "hll" rows of each of `dataset_ids` in one workspace, in the order of
//! the ids, each as `list_column_sketches` answers it, all read through one
//! statement on one read-only connection. A caller that reads hundreds of
//! datasets at once borrows once: a borrow per dataset put every concurrent
//! reader in the pool's line hundreds of times per call.
std::vector<Result<std::vector<ColumnSketchRow>>> list_column_sketches_of(const KnowledgeBase& kb,
                                                                          std::string_view workspace_id,
                                                                          const std::vector<std::string>& dataset_ids);
//! The "count_min" rows likewise.
std::vector<Result<std::vector<ColumnFreqRow>>> list_column_freqs_of(const KnowledgeBase& kb,
                                                                     std::string_view workspace_id,
                                                                     const std::vector<std::string>& dataset_ids);

}  // namespace korvu
