// Reads of legacy and semantic contracts.
#include <algorithm>

#include "app/memory/semantic/contracts.hpp"

namespace korvu {

namespace {
constexpr std::string_view kSemanticColumns =
    "SELECT id, dataset_id, version, status, name, odcs_json, created_by, created_at, updated_at "
    "FROM semantic_contracts";
}  // namespace

Result<std::optional<DataContractRow>> get_data_contract(const KnowledgeBase& kb, std::string_view contract_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<DataContractRow>(
        "SELECT contract_id, dataset_id, name, owner, column_expectations_json, quality_thresholds_json, "
        "freshness_sla_minutes, status, last_check_result, last_checked_at, last_violations_json, created_at, "
        "updated_at FROM data_contracts WHERE contract_id = ?1",
        contract_id);
}

Result<std::optional<SemanticContractRow>> get_semantic_contract(const KnowledgeBase& kb, std::string_view id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<SemanticContractRow>(std::string(kSemanticColumns) + " WHERE id = ?1", id);
}

Result<std::vector<SemanticContractRow>> list_semantic_contracts(const KnowledgeBase& kb,
                                                                 const std::optional<std::string>& dataset_id,
                                                                 std::int64_t limit) {
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 1000);
    auto conn = KORVU_TRY(kb.connection());
    if (dataset_id) {
        return conn->query<SemanticContractRow>(
            std::string(kSemanticColumns) + " WHERE dataset_id = ?1 ORDER BY created_at DESC LIMIT ?2", *dataset_id,
            clamped);
    }
    return conn->query<SemanticContractRow>(std::string(kSemanticColumns) + " ORDER BY created_at DESC LIMIT ?1",
                                            clamped);
}

}  // namespace korvu
