// Reads of legacy and semantic contracts.
#include <algorithm>

#include <fmt/format.h>

#include "app/util/contract_terms.hpp"

#include "app/memory/semantic/contracts.hpp"

namespace korvu {

namespace {
// Stores and reads two generations of contracts: legacy rows in `data_contracts`, and versioned
// ones in `semantic_contracts` with their rule bindings. Each public function gets its connection
// from the knowledge base, and a failed step returns its error at once. Semantic writes that take
// several steps run inside one transaction, on the connection handed to the lambda, so their
// checks and writes see the same state. Binding also stamps the contract's id and version on the
// rule's row in `dq_rules`, so the binding table and that stamp have to change together.
constexpr std::string_view kDataContractColumns =
    "SELECT contract_id, dataset_id, name, owner, column_expectations_json, quality_thresholds_json, "
    "freshness_sla_minutes, status, last_check_result, last_checked_at, last_violations_json, created_at, "
    "updated_at FROM data_contracts";
// The text ends without a space, so each clause appended to it must begin with one. Reads inside
// and outside transactions share it and so return the same columns.
constexpr std::string_view kSemanticColumns =
    "SELECT id, dataset_id, version, status, name, odcs_json, created_by, created_at, updated_at "
    "FROM semantic_contracts";
}  // namespace

// The upsert's ON CONFLICT(contract_id) needs a unique index on that column, so at most one row
// can match.
Result<std::optional<DataContractRow>> get_data_contract(const KnowledgeBase& kb, std::string_view contract_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<DataContractRow>(std::string(kDataContractColumns) + " WHERE contract_id = ?1",
                                                 contract_id);
}

// Gets a connection of its own, so it suits callers outside a transaction; code inside one uses
// `contract_by_id` with the connection it already has.
Result<std::optional<SemanticContractRow>> get_semantic_contract(const KnowledgeBase& kb, std::string_view id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->query_optional<SemanticContractRow>(std::string(kSemanticColumns) + " WHERE id = ?1", id);
}

Result<std::vector<SemanticContractRow>> list_semantic_contracts(const KnowledgeBase& kb,
                                                                 const std::optional<std::string>& dataset_id,
                                                                 std::int64_t limit) {
    // A limit of 0 or -5 becomes 1, and 5000 becomes 1000. SQLite reads a negative LIMIT as no
    // limit at all, so without the lower bound such a value would return the whole table.
    const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 1000);
    auto conn = KORVU_TRY(kb.connection());
    // Only an absent `dataset_id` selects all datasets. The limit is parameter ?2 here and ?1
    // below, so the argument order differs between the branches.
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
        // The inner block gives this connection back before `get_data_contract` asks for its own,
        // so the function does not hold two at once.
        auto conn = KORVU_TRY(kb.connection());
        // The time is computed once in VALUES, and the update branch reuses it through `excluded`.
        // A column missing from the SET list, such as `last_check_result`, keeps its stored value
        // on conflict.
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
    // This read is outside the statement that wrote the row, so a delete by another writer can
    // come between them; the empty result then becomes an error.
    auto row = KORVU_TRY(get_data_contract(kb, r.contract_id));
    if (!row) return fail("contract not found after upsert");
    return std::move(*row);
}

Result<std::vector<DataContractRow>> list_data_contracts(const KnowledgeBase& kb,
                                                         const std::optional<std::string>& dataset_id) {
    auto conn = KORVU_TRY(kb.connection());
    // The upsert writes `updated_at` as fixed-width UTC text, so sorting those values as text
    // sorts them by time.
    if (dataset_id)
        return conn->query<DataContractRow>(
            std::string(kDataContractColumns) + " WHERE dataset_id = ?1 ORDER BY updated_at DESC", *dataset_id);
    return conn->query<DataContractRow>(std::string(kDataContractColumns) + " ORDER BY updated_at DESC LIMIT 500");
}

Result<void> delete_data_contract(const KnowledgeBase& kb, std::string_view contract_id) {
    auto conn = KORVU_TRY(kb.connection());
    // The count of deleted rows is dropped, so an unknown id also ends in success.
    KORVU_TRY(conn->execute("DELETE FROM data_contracts WHERE contract_id = ?1", contract_id));
    return {};
}

Result<void> record_data_contract_check(const KnowledgeBase& kb, std::string_view contract_id,
                                        std::string_view result, std::string_view violations_json) {
    auto conn = KORVU_TRY(kb.connection());
    // This is an update and no upsert: an unknown `contract_id` changes no row, creates none and
    // still returns success.
    KORVU_TRY(conn->execute("UPDATE data_contracts SET last_check_result = ?2, "
                            "last_checked_at = strftime('%Y-%m-%dT%H:%M:%SZ','now'), last_violations_json = ?3 "
                            "WHERE contract_id = ?1",
                            contract_id, result, violations_json));
    return {};
}

namespace {

constexpr std::string_view kBindingColumns = "SELECT contract_id, rule_id, bound_at FROM semantic_contract_bindings";

// Takes the caller's connection, so inside a transaction it sees that transaction's own
// uncommitted writes. The re-read after the upsert depends on this.
Result<std::optional<SemanticContractRow>> contract_by_id(sqlite::Connection& c, std::string_view id) {
    return c.query_optional<SemanticContractRow>(std::string(kSemanticColumns) + " WHERE id = ?1", id);
}

// The dataset's contract of another id with the greatest version that reads
// as a triple; `created_at` has one-second steps and cannot order versions.
Result<std::optional<std::pair<SemanticContractRow, std::array<std::uint32_t, 3>>>> greatest_other_version(
    sqlite::Connection& c, std::string_view dataset_id, std::string_view id) {
    // The order by id settles ties: the comparison below is strict, so of two contracts with equal
    // versions the one with the smaller id is kept.
    auto rows = KORVU_TRY(c.query<SemanticContractRow>(
        std::string(kSemanticColumns) + " WHERE dataset_id = ?1 AND id <> ?2 ORDER BY id", dataset_id, id));
    std::optional<std::pair<SemanticContractRow, std::array<std::uint32_t, 3>>> best;
    for (auto& row : rows) {
        auto triple = parse_semver_triple(row.version);
        // A version that does not read as a triple takes no part in the comparison, so the result
        // can be empty even when the dataset has other contracts.
        if (!triple) continue;
        // Arrays compare number by number from the left, so 1.10.0 beats 1.9.3, which a text
        // comparison would get wrong. The row may be moved because its triple has already been
        // extracted.
        if (!best || *triple > best->second) best.emplace(std::move(row), *triple);
    }
    return best;
}

}  // namespace

Result<SemanticContractRow> upsert_semantic_contract(const KnowledgeBase& kb, const SemanticContractWrite& w) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<SemanticContractRow> {
        // For a known id the version and dataset must match the stored text exactly. The
        // comparison with other contracts is then skipped, so an older contract can still be
        // edited after a newer one has been stored.
        if (auto existing = KORVU_TRY(contract_by_id(c, w.id)); existing) {
            if (existing->version != w.version || existing->dataset_id != w.dataset_id)
                return fail(fmt::format(
                    "contract {} is stored as v{} of {}; a new version or dataset needs a new contract id", w.id,
                    existing->version, existing->dataset_id));
        } else if (auto mine = parse_semver_triple(w.version); mine) {
            auto other = KORVU_TRY(greatest_other_version(c, w.dataset_id, w.id));
            // With 2.0.0 stored under another id, a new 1.9.0 fails while 2.0.0 or 2.1.0 passes. A
            // new version that is not a triple never gets here.
            if (other && other->second > *mine)
                return fail(fmt::format("contract {} v{} already governs {}; bump to v>{} or pick a new dataset",
                                        other->first.id, other->first.version, w.dataset_id, other->first.version));
        }
        // The SET list leaves out `dataset_id` and `version`, which the check above has proved
        // equal, and `created_by`, so a later writer does not replace the first one's name.
        auto written = c.execute(
            "INSERT INTO semantic_contracts (id, dataset_id, version, status, name, odcs_json, created_by, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, strftime('%Y-%m-%dT%H:%M:%SZ','now')) "
            "ON CONFLICT(id) DO UPDATE SET status = excluded.status, name = excluded.name, "
            "odcs_json = excluded.odcs_json, updated_at = strftime('%Y-%m-%dT%H:%M:%SZ','now')",
            w.id, w.dataset_id, w.version, w.status, w.name, w.odcs_json, w.created_by);
        if (!written) return fail(std::move(written).error().context("upsert semantic_contracts"));
        // Reading the row back picks up values that the caller did not supply, such as
        // `created_at`.
        auto row = KORVU_TRY(contract_by_id(c, w.id));
        if (!row) return fail(fmt::format("contract {} missing after upsert", w.id));
        return std::move(*row);
    });
}

Result<bool> delete_semantic_contract(const KnowledgeBase& kb, std::string_view id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<bool> {
        KORVU_TRY(c.execute("DELETE FROM semantic_contract_bindings WHERE contract_id = ?1", id));
        // The answer counts the contract row alone: if only bindings existed under this id, they
        // are removed and the result is still false.
        return KORVU_TRY(c.execute("DELETE FROM semantic_contracts WHERE id = ?1", id)) > 0;
    });
}

Result<SemanticContractBindingRow> bind_rule_to_semantic_contract(const KnowledgeBase& kb,
                                                                  std::string_view contract_id,
                                                                  std::string_view rule_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<SemanticContractBindingRow> {
        // The contract is looked up before anything is written, so a bind to no
        // contract leaves no binding behind.
        auto contract = KORVU_TRY(contract_by_id(c, contract_id));
        if (!contract) return fail(fmt::format("contract {} not found", contract_id));
        // Binding the same pair again is not an error: the insert does nothing, but the update
        // below still runs and refreshes the rule's stamp.
        auto inserted = c.execute("INSERT INTO semantic_contract_bindings (contract_id, rule_id) VALUES (?1, ?2) "
                                  "ON CONFLICT(contract_id, rule_id) DO NOTHING",
                                  contract_id, rule_id);
        if (!inserted) return fail(std::move(inserted).error().context("bind rule to semantic contract"));
        // The stamp holds one contract, while the binding table may hold several for a rule. After
        // binding to A and then to B, both bindings exist and the stamp names B.
        KORVU_TRY(c.execute("UPDATE dq_rules SET semantic_contract_id = ?1, semantic_contract_version = ?2 "
                            "WHERE rule_id = ?3",
                            contract_id, contract->version, rule_id));
        // The pair is present whether the insert added it or found it, so exactly one row is
        // expected here.
        return c.query_one<SemanticContractBindingRow>(
            std::string(kBindingColumns) + " WHERE contract_id = ?1 AND rule_id = ?2", contract_id, rule_id);
    });
}

Result<bool> unbind_rule_from_semantic_contract(const KnowledgeBase& kb, std::string_view contract_id,
                                                std::string_view rule_id) {
    auto conn = KORVU_TRY(kb.connection());
    return conn->transaction([&](sqlite::Connection& c) -> Result<bool> {
        const auto deleted = KORVU_TRY(c.execute(
            "DELETE FROM semantic_contract_bindings WHERE contract_id = ?1 AND rule_id = ?2", contract_id, rule_id));
        // The second condition protects a stamp set by another contract. With a rule bound to A
        // and then B, unbinding A deletes A's row but leaves the stamp on B.
        KORVU_TRY(c.execute("UPDATE dq_rules SET semantic_contract_id = NULL, semantic_contract_version = NULL "
                            "WHERE rule_id = ?1 AND semantic_contract_id = ?2",
                            rule_id, contract_id));
        return deleted > 0;
    });
}

Result<std::vector<SemanticContractBindingRow>> list_semantic_contract_bindings(const KnowledgeBase& kb,
                                                                               std::string_view contract_id) {
    auto conn = KORVU_TRY(kb.connection());
    // A contract without bindings, or an unknown id, gives an empty list and no error.
    return conn->query<SemanticContractBindingRow>(
        std::string(kBindingColumns) + " WHERE contract_id = ?1 ORDER BY bound_at DESC", contract_id);
}

Result<std::optional<SemanticContractBindingRow>> get_semantic_contract_binding_for_rule(const KnowledgeBase& kb,
                                                                                       std::string_view rule_id) {
    auto conn = KORVU_TRY(kb.connection());
    // A rule can be bound to several contracts, so the order and LIMIT 1 choose the most recent
    // binding.
    return conn->query_optional<SemanticContractBindingRow>(
        std::string(kBindingColumns) + " WHERE rule_id = ?1 ORDER BY bound_at DESC LIMIT 1", rule_id);
}

}  // namespace korvu
