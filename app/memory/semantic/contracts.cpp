// Reads of legacy and semantic contracts.
#include <algorithm>

#include "app/memory/semantic/contracts.hpp"

namespace korvu {

namespace {
constexpr std::string_view kDataContractColumns =
    "SELECT contract_id, dataset_id, name, owner, column_expectations_json, quality_thresholds_json, "
    "freshness_sla_minutes, status, last_check_result, last_checked_at, last_violations_json, created_at, "
    "updated_at FROM data_contracts";
constexpr std::string_view kSemanticColumns =
    "SELECT id, dataset_id, version, status, name, odcs_json, created_by, created_at, updated_at "
    "FROM semantic_contracts";
}  // namespace

Result<std::optional<DataContractRow>> get_data_contract(const KnowledgeBase& kb, std::string_view contract_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<DataContractRow>(std::string(kDataContractColumns) + " WHERE contract_id = ?1",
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

Result<DataContractRow> upsert_data_contract(const KnowledgeBase& kb, const DataContractRow& r) {
    {
        auto conn = KORVU_TRY(kb.connection());
        KORVU_TRY(conn->execute(
            "INSERT INTO data_contracts (contract_id, dataset_id, name, owner, column_expectations_json, "
            "quality_thresholds_json, freshness_sla_minutes, status, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, strftime('%Y-%m-%dT%H:%M:%SZ','now')) "
            "ON CONFLICT(contract_id) DO UPDATE SET dataset_id = excluded.dataset_id, name = excluded.name, "
            "owner = excluded.owner, column_expectations_json = excluded.column_expectations_json, "
            "quality_thresholds_json = excluded.quality_thresholds_json, "
            "freshness_sla_minutes = excluded.freshness_sla_minutes, status = excluded.status, "
            "updated_at = excluded.updated_at",
            r.contract_id, r.dataset_id, r.name, r.owner, r.column_expectations_json, r.quality_thresholds_json,
            r.freshness_sla_minutes, r.status));
    }
    auto row = KORVU_TRY(get_data_contract(kb, r.contract_id));
    if (!row) return fail("contract not found after upsert");
    return std::move(*row);
}

Result<std::vector<DataContractRow>> list_data_contracts(const KnowledgeBase& kb,
                                                         const std::optional<std::string>& dataset_id) {
    auto conn = KORVU_TRY(kb.connection());
    if (dataset_id)
        return conn->query<DataContractRow>(
            std::string(kDataContractColumns) + " WHERE dataset_id = ?1 ORDER BY updated_at DESC", *dataset_id);
    return conn->query<DataContractRow>(std::string(kDataContractColumns) + " ORDER BY updated_at DESC LIMIT 500");
}

Result<void> delete_data_contract(const KnowledgeBase& kb, std::string_view contract_id) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("DELETE FROM data_contracts WHERE contract_id = ?1", contract_id));
    return {};
}

Result<void> record_data_contract_check(const KnowledgeBase& kb, std::string_view contract_id,
                                        std::string_view result, std::string_view violations_json) {
    auto conn = KORVU_TRY(kb.connection());
    KORVU_TRY(conn->execute("UPDATE data_contracts SET last_check_result = ?2, "
                            "last_checked_at = strftime('%Y-%m-%dT%H:%M:%SZ','now'), last_violations_json = ?3 "
                            "WHERE contract_id = ?1",
                            contract_id, result, violations_json));
    return {};
}

}  // namespace korvu
