#pragma once
// The schema evidence builder: for one question, the tables, catalog datasets
// and pipelines that matter, scored and explained, joined along inferred keys,
// cut to a node budget, with the pruned schema and a plain-text evidence
// section that prompts quote. Pure and synchronous; it cannot fail.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/evidence/evidence_records.hpp"
#include "app/evidence/fk_infer.hpp"
#include "app/records/schema_value.hpp"
#include "workspace_index/lineage.hpp"

namespace korvu {

//! One catalog dataset as the builder sees it.
struct CatalogEvidenceEntry {
    std::string dataset_id;
    std::string name;
    std::string layer;
    std::string sink_uri;
    std::optional<std::string> engine_table_binding;
};

struct PipelineEvidenceEntry {
    std::string pipeline_id;
    std::string name;
    std::optional<std::string> output_dataset_id;  //!< without one the pipeline is never a candidate
};

using PiiClassMap = std::map<std::string, std::map<std::string, std::string>>;

struct EvidenceRequest {
    std::string question;
    std::vector<CatalogEvidenceEntry> catalog_entries;
    std::vector<PipelineEvidenceEntry> pipelines;
    std::optional<std::string> schema_json;  //!< the JSON form of SchemaInfo
    SharedSchema schema;                     //!< the same read once by the caller; when set, `schema_json` is not read
    std::set<std::string> pinned_tables;     //!< compared ignoring ASCII case
    std::map<std::string, std::string> synonyms;
    std::size_t max_nodes = 0;                  //!< 0 means 48
    std::map<std::string, float> table_similarity;  //!< keyed by ASCII-lower table name
    ColumnSketchMap column_sketches;            //!< keyed by lower-case dataset name
    ColumnFreqMap column_freqs;
    //! What the PII scan tagged: ASCII-lower table name -> ASCII-lower column
    //! name -> personal-data class. A tagged column of a table node carries
    //! its class as `pii_class`.
    PiiClassMap pii_classes;
};

//! One join of an inferred-key chain; table names lower case.
struct LineageStep {
    std::string from;
    std::string to;
    std::string from_column;
    std::string to_column;
    std::uint8_t kind = 2;
};
using LineagePath = std::vector<LineageStep>;

EvidencePack build_schema_evidence(EvidenceRequest request);

//! The question's words: split at anything not a Unicode letter or number,
//! pieces of at least two bytes, ASCII lower case, in order, repeats kept.
std::vector<std::string> question_tokens(std::string_view question);

//! Whether a summary map entry belongs to a kept table: its key in ASCII
//! lower case is in `kept_lower`.
bool is_kept_table_entry(const std::set<std::string>& kept_lower, std::string_view table_name);

//! "a → b → c"; the empty text for an empty path.
std::string join_lineage_path(const LineagePath& path);
//! "a.x = b.y; b.z = c.w".
std::string join_with_semicolons(const LineagePath& path);

//! The inferred keys as a graph of ASCII-lower table names, each key an edge
//! both ways, with the join columns of every ordered pair of tables (the
//! last key between two tables decides).
struct LineageAdjacency {
    index::LineageGraph graph;
    struct JoinColumns {
        std::string first;   //!< column on the side of the pair's first table
        std::string second;
        std::uint8_t kind = 2;
    };
    std::map<std::pair<index::LineageNode, index::LineageNode>, JoinColumns> join_columns;
};

LineageAdjacency build_lineage_adjacency(const std::vector<FkCandidate>& keys);

//! A shortest chain of inferred keys from `start` to `end` of at most
//! `max_hops` joins, or none; names compare in ASCII lower case.
std::optional<LineagePath> lineage_neighbors_of_table(const LineageAdjacency& adjacency, std::string_view start,
                                                      std::string_view end, std::uint64_t max_hops);

}  // namespace korvu
