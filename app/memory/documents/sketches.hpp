#pragma once
// Small reads of the governed workspace: a suggested data-quality rule and the
// lineage coverage of published assets.
// The column-sketch table itself is created at opening and written by the
// sketch materialiser.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/semantic/rows.hpp"
#include "app/memory/documents/rows.hpp"
#include "common/result.hpp"

namespace korvu {

//! Whether the publication of one asset is recorded in the lineage.
struct LineageCoverageEntry {
    std::string asset_id;
    std::string dataset_id;
    bool has_publish_lineage = false;  //!< at least one lineage event of stage "publish" names the asset
};

//! The suggested rule with that identifier, or none.
Result<std::optional<DqRuleSuggestionRow>> get_dq_rule_suggestion(const KnowledgeBase& kb, std::string_view id);

//! One entry per published asset, newest first. A count that cannot be taken
//! fails the check: an asset is never reported uncovered for lack of an answer.
//! The reads run in one read transaction.
Result<std::vector<LineageCoverageEntry>> check_lineage_coverage(const KnowledgeBase& kb);
//! The same on a connection the caller holds (inside its own transaction).
Result<std::vector<LineageCoverageEntry>> check_lineage_coverage(sqlite::Connection& conn);

}  // namespace korvu
