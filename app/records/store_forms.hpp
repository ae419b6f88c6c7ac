#pragma once
// Answers built from records that the knowledge-base stores define: the
// stored semantic layer of a schema signature and the governance catalog
// export. Only the command layer, which links the stores, includes this.
#include <string>
#include <vector>

#include "app/memory/store_semantic.hpp"
#include "app/memory/store_sketches.hpp"
#include "app/records/record.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records {

//! Answer of `list_semantic_layer`: all five lists always written, [] when empty.
template <>
struct Declare<SemanticLayerSnapshot> {
    static constexpr auto record_decl() {
        using R = SemanticLayerSnapshot;
        return record<R>("SemanticLayerSnapshot", field("schema_signature", &R::schema_signature),
                         field("entities", &R::entities), field("metrics", &R::metrics), field("joins", &R::joins),
                         field("synonyms", &R::synonyms), field("policy_bindings", &R::policy_bindings));
    }
};

template <>
struct Declare<LineageCoverageEntry> {
    static constexpr auto record_decl() {
        using R = LineageCoverageEntry;
        return record<R>("LineageCoverageEntry", field("asset_id", &R::asset_id), field("dataset_id", &R::dataset_id),
                         field("has_publish_lineage", &R::has_publish_lineage));
    }
};

}  // namespace korvu::records

namespace korvu {

//! Answer of `export_governance_catalog`.
struct GovernanceCatalogExport {
    std::string captured_at;  //!< RFC 3339 UTC with "+00:00", taken after all reads
    std::vector<CatalogDatasetRow> datasets;  //!< camelCase row form
    std::vector<PolicyTagAssignmentRow> policy_tag_assignments;
    std::vector<MaskingTransformRow> masking_transforms;
    std::vector<AclGrantRow> acl_grants;
    std::vector<LineageCoverageEntry> lineage_coverage;

    static constexpr auto record_decl() {
        using records::field;
        using R = GovernanceCatalogExport;
        return records::record<R>("GovernanceCatalogExport", field("captured_at", &R::captured_at),
                                  field("datasets", &R::datasets),
                                  field("policy_tag_assignments", &R::policy_tag_assignments),
                                  field("masking_transforms", &R::masking_transforms),
                                  field("acl_grants", &R::acl_grants),
                                  field("lineage_coverage", &R::lineage_coverage));
    }
};

}  // namespace korvu
