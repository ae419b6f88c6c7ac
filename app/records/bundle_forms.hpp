/*
 * Plain structs carry the answer data, and each one's constexpr record_decl pairs key texts with
 * member pointers, which the record layer uses to write the value. A part that is itself a record
 * is written through its own declaration, so a change to it shows in every bundle that holds it.
 * Enums reach their texts through variants_of overloads, and one struct defined elsewhere gets its
 * declaration from a Declare specialization. The functions at the end turn the DAG report and the
 * semantic validation types into text by the same declarations.
 */
#pragma once
// Answers that bundle other records: the catalog and schema graph, the DAG
// check and dry-run report of a pipeline spec, and the loaded semantic
// workspace with its content roots. Keys are snake_case and always written
// (an absent value as null); each bundle fixes only where its parts stand.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/answer_forms.hpp"
#include "app/records/record.hpp"
#include "app/records/semantic_model.hpp"
#include "common/json.hpp"
#include "app/util/dry_run_estimates.hpp"

namespace korvu {

// A new kind also needs a row in variants_of below. Nothing ties the two lists together at compile
// time, so an enumerator without a row still compiles.
enum class GraphNodeKind { Table, Column, CatalogDataset, Pipeline, PipelineRun, DqRule, RunTarget, SinkProfile };
// The parameter has no name because only its type matters: it selects the overload for this enum.
// The size 8 is written by hand and must grow with the list, since a ninth row would not compile.
constexpr std::array<records::Variant<GraphNodeKind>, 8> variants_of(GraphNodeKind) {
    // The outer two braces open the std::array and the plain array inside it; the third opens the
    // first row.
    return {{{GraphNodeKind::Table, "table"},
             {GraphNodeKind::Column, "column"},
             {GraphNodeKind::CatalogDataset, "catalog_dataset"},
             {GraphNodeKind::Pipeline, "pipeline"},
             {GraphNodeKind::PipelineRun, "pipeline_run"},
             {GraphNodeKind::DqRule, "dq_rule"},
             {GraphNodeKind::RunTarget, "run_target"},
             {GraphNodeKind::SinkProfile, "sink_profile"}}};
}

// HasColumn comes first and is also the kind a default GraphEdge starts with, so an edge whose
// kind was never set reads as "has_column".
enum class GraphEdgeKind {
    HasColumn,
    DeclaredFk,
    SoftFk,
    StageLineage,
    ColumnLineage,
    PipelineProduces,
    PipelineConsumes,
    RunOfPipeline,
    RuleApplies
};
// This follows the same pattern as the node kinds, with 9 rows for 9 enumerators. The texts are
// what the reader of the graph sees, so changing one changes the answer even though the C++ name
// stays.
constexpr std::array<records::Variant<GraphEdgeKind>, 9> variants_of(GraphEdgeKind) {
    return {{{GraphEdgeKind::HasColumn, "has_column"},
             {GraphEdgeKind::DeclaredFk, "declared_fk"},
             {GraphEdgeKind::SoftFk, "soft_fk"},
             {GraphEdgeKind::StageLineage, "stage_lineage"},
             {GraphEdgeKind::ColumnLineage, "column_lineage"},
             {GraphEdgeKind::PipelineProduces, "pipeline_produces"},
             {GraphEdgeKind::PipelineConsumes, "pipeline_consumes"},
             {GraphEdgeKind::RunOfPipeline, "run_of_pipeline"},
             {GraphEdgeKind::RuleApplies, "rule_applies"}}};
}

//! The identity of a graph node.
struct GraphNodeRef {
    // Kind and id identify a node together, so the same id may stand under two kinds. A reference
    // left at its defaults is written as {"kind":"table","id":""}, which looks like a real table;
    // set both members.
    GraphNodeKind kind = GraphNodeKind::Table;
    std::string id;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<GraphNodeRef>("GraphNodeRef", field("kind", &GraphNodeRef::kind),
                                             field("id", &GraphNodeRef::id));
    }
};

// The reference stays a nested object and is not flattened: a column gives
// {"node":{"kind":"column","id":"c1"},"label":...,"attributes":...}.
struct LabelledNode {
    GraphNodeRef node;
    std::string label;  //!< the text shown for the node
    Json attributes;    //!< written unchanged

    static constexpr auto record_decl() {
        using records::field;
        return records::record<LabelledNode>("LabelledNode", field("node", &LabelledNode::node),
                                             field("label", &LabelledNode::label),
                                             field("attributes", &LabelledNode::attributes));
    }
};

struct GraphEdge {
    GraphEdgeKind kind = GraphEdgeKind::HasColumn;
    // Both ends are full copies of a kind and id, not positions in the node list. Nothing in these
    // types checks that a matching node exists, so the code that fills the view has to keep them
    // in step.
    GraphNodeRef from;
    GraphNodeRef to;
    float weight = 0.0f;  //!< null when not finite
    Json payload;         //!< written unchanged

    static constexpr auto record_decl() {
        using records::field;
        using R = GraphEdge;
        return records::record<R>("GraphEdge", field("kind", &R::kind), field("from", &R::from), field("to", &R::to),
                                  field("weight", &R::weight), field("payload", &R::payload));
    }
};

//! Answer of `get_catalog_graph` and `get_schema_graph`.
struct CatalogGraphView {
    std::vector<LabelledNode> nodes;
    std::vector<GraphEdge> edges;
    std::string summary;

    static constexpr auto record_decl() {
        using records::field;
        using R = CatalogGraphView;
        return records::record<R>("CatalogGraphView", field("nodes", &R::nodes), field("edges", &R::edges),
                                  field("summary", &R::summary));
    }
};

//! The DAG check of a pipeline spec; also the whole answer of `validate_pipeline_dag`.
struct DagValidationReport {
    // This is a stored flag, not one derived from the list. The default true fits an empty
    // `errors`; code that appends the first error must also set it to false. Entries in `warnings`
    // leave it true.
    bool valid = true;  //!< exactly when `errors` is empty
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::uint64_t node_count = 0;
    std::uint64_t edge_count = 0;
    std::uint64_t max_depth = 0;
    std::uint64_t level_count = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = DagValidationReport;
        return records::record<R>("DagValidationReport", field("valid", &R::valid), field("errors", &R::errors),
                                  field("warnings", &R::warnings), field("node_count", &R::node_count),
                                  field("edge_count", &R::edge_count), field("max_depth", &R::max_depth),
                                  field("level_count", &R::level_count));
    }
};

}  // namespace korvu

namespace korvu::records {

// The estimates struct is declared from outside, in the records namespace. The specialization must
// come before anything that would instantiate Declare for this type, which is why namespace korvu
// is closed here and reopened for DryRunReport.
template <>
struct Declare<DryRunEstimates> {
    static constexpr auto record_decl() {
        using R = DryRunEstimates;
        return record<R>("DryRunEstimates", field("duration_ms", &R::duration_ms), field("rows", &R::rows),
                         field("bytes", &R::bytes), field("confidence", &R::confidence));
    }
};

}  // namespace korvu::records

namespace korvu {

//! Answer of `dry_run_pipeline_spec` and `dry_run_pipeline`.
struct DryRunReport {
    // The same object that `validate_pipeline_dag` answers at top level sits here one level down,
    // so a reader finds the flag at validation.valid.
    DagValidationReport validation;
    DryRunEstimates estimates;
    // These are kept apart from validation.warnings, and neither list affects validation.valid.
    std::vector<std::string> policy_warnings;

    static constexpr auto record_decl() {
        using records::field;
        using R = DryRunReport;
        return records::record<R>("DryRunReport", field("validation", &R::validation),
                                  field("estimates", &R::estimates), field("policy_warnings", &R::policy_warnings));
    }
};

//! The content hash of one semantic-layer item, as 64 lower-case hex digits.
struct ItemHash {
    std::string name;
    // Each of the 32 bytes takes two digits, which gives the 64. The member is an ordinary string,
    // so length and letter case are up to the code that fills it.
    std::string hash;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<ItemHash>("ItemHash", field("name", &ItemHash::name), field("hash", &ItemHash::hash));
    }
};

//! The content roots of a workspace; every 32-byte value as 64 lower-case hex digits.
struct WorkspaceRootHashes {
    std::string semantic_root;
    std::string catalog_root;
    std::string index_meta;
    std::string root;
    // The record holds a plain vector and does no sorting, so the items have to be in name order
    // before they are put here.
    std::vector<ItemHash> entity_hashes;  //!< ascending by name, as are the two lists below
    std::vector<ItemHash> metric_hashes;
    std::vector<ItemHash> dimension_hashes;

    static constexpr auto record_decl() {
        using records::field;
        using R = WorkspaceRootHashes;
        return records::record<R>("WorkspaceRootHashes", field("semantic_root", &R::semantic_root),
                                  field("catalog_root", &R::catalog_root), field("index_meta", &R::index_meta),
                                  field("root", &R::root), field("entity_hashes", &R::entity_hashes),
                                  field("metric_hashes", &R::metric_hashes),
                                  field("dimension_hashes", &R::dimension_hashes));
    }
};

// The key "root" occurs at two depths: here it names the whole object of hashes, and inside that
// object it names a single hash. In the load answer that hash is therefore at snapshot.root.root.
struct SemanticWorkspaceSnapshot {
    WorkspaceSemanticLayerForm workspace;
    WorkspaceRootHashes root;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<SemanticWorkspaceSnapshot>("SemanticWorkspaceSnapshot",
                                                          field("workspace", &SemanticWorkspaceSnapshot::workspace),
                                                          field("root", &SemanticWorkspaceSnapshot::root));
    }
};

//! Answer of `load_semantic_workspace_yaml`.
struct SemanticWorkspaceLoad {
    SemanticWorkspaceSnapshot snapshot;
    // The findings stand beside the snapshot and do not replace it, so an answer that reports
    // errors still contains a snapshot object.
    SemanticValidationReport validation;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<SemanticWorkspaceLoad>("SemanticWorkspaceLoad",
                                                      field("snapshot", &SemanticWorkspaceLoad::snapshot),
                                                      field("validation", &SemanticWorkspaceLoad::validation));
    }
};

}  // namespace korvu

namespace korvu::records {

//! The compact text of the DAG report, appended to `out`.
inline void dag_validation_report_to_json(const DagValidationReport& report, std::string& out) {
    write_compact(out, report);
}

// All three go through to_text and so use the same declarations as the command answers: a report
// contains its issues, and an issue contains the severity text from variants_of.
inline std::string serialize_semantic_validation_report(const SemanticValidationReport& r) { return to_text(r); }
inline std::string serialize_semantic_validation_issue(const SemanticValidationIssue& i) { return to_text(i); }
inline std::string serialize_semantic_issue_severity(SemanticIssueSeverity s) { return to_text(s); }

}  // namespace korvu::records
